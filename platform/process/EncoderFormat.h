#pragma once
// The encoder "ffmpeg" picks an output's format from its file name's
// extension. Told to write into an open file ("/proc/self/fd/N", a name with
// no extension), it must be told that format ("-f").

#include <QString>

namespace platform {

// The name of the output format the encoder picks for FileName by itself,
// as given to its "-f"; empty when no format goes by that name's extension.
QString encoderFormatForName(const QString &FileName);

} // namespace platform
