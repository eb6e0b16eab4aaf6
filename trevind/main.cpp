// trevind, the video converter: splash, main window, message loop.
#include "mainForm.h"

int main(int argc, char **argv) { return trevind::Run(argc, argv); }
