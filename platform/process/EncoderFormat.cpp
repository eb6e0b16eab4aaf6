#include "EncoderFormat.h"

#include <QFile>

extern "C" {
#include <libavformat/avformat.h>
}

namespace platform {

QString encoderFormatForName(const QString &FileName) {
  // The encoder's own choice, made by the same library: a name with a
  // number pattern goes to the picture-sequence format, any other by its
  // extension.
  const AVOutputFormat *format = av_guess_format(nullptr, QFile::encodeName(FileName).constData(), nullptr);
  return format ? QString::fromLatin1(format->name) : QString();
}

} // namespace platform
