#pragma once
// Media files for the player's tests and benchmark, made with the ffmpeg
// program from its built-in test sources.

#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

namespace mediafiles {

// The ffmpeg arguments that follow "-y" and precede the output name.
inline QStringList testPattern(const QString &size, int seconds) {
  return {"-f", "lavfi", "-i", QStringLiteral("testsrc=size=%1:rate=25").arg(size),
          "-t", QString::number(seconds)};
}
inline QStringList solidColour(const QString &colour, const QString &size, int seconds) {
  return {"-f", "lavfi", "-i", QStringLiteral("color=c=%1:size=%2:rate=25").arg(colour, size),
          "-t", QString::number(seconds)};
}
inline QStringList sine(int seconds) {
  return {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100", "-t", QString::number(seconds)};
}

// Codec arguments as in the converter's "H.264 in FLV (AAC sound)" preset.
inline QStringList h264Aac() {
  return {"-c:v", "libx264", "-preset", "fast", "-crf", "23", "-pix_fmt", "yuv420p",
          "-c:a", "aac", "-ar", "44100", "-b:a", "128k", "-ac", "2"};
}

// Runs ffmpeg with the inputs and codec arguments given; true when the file
// was written.
inline bool make(const QString &path, const QStringList &arguments, QString *error = nullptr) {
  const QString ffmpeg = QStandardPaths::findExecutable("ffmpeg");
  if (ffmpeg.isEmpty()) {
    if (error)
      *error = "ffmpeg not found";
    return false;
  }
  QProcess p;
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(ffmpeg, QStringList{"-hide_banner", "-loglevel", "error", "-y"} + arguments + QStringList{path});
  if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
    if (error)
      *error = QString::fromLocal8Bit(p.readAll());
    return false;
  }
  return true;
}

} // namespace mediafiles
