// Creates two decoders on the library in argv[1] and prints the private copy
// the second one loaded: run by the tests in surroundings they cannot make
// inside their own process.
#include "decoder.h"

#include <cstdio>

int main(int argc, char **argv) {
  if (argc < 2)
    return 2;
  try {
    TDecoder first(QString::fromLocal8Bit(argv[1]));
    TDecoder second(QString::fromLocal8Bit(argv[1]));
    std::printf("%s\n", second.TempFile().toLocal8Bit().constData());
  } catch (const std::exception &e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return gDecoderCount.load() == 0 ? 0 : 3;
}
