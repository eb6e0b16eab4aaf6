// velmora, the video sharing server: splash, main window, message loop.
#include "mainForm.h"

int main(int argc, char **argv) { return velmora::Run(argc, argv); }
