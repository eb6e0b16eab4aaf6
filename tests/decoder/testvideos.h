#pragma once
// Test videos made with the ffmpeg program. Each picture carries its own
// frame number as a row of black and white blocks across its top, so a test
// can tell exactly which frame a decoder delivered.

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>

namespace testvideos {

struct Recipe {
  QStringList codec;                      // e.g. {"-c:v", "flv1"}
  QString rate = QStringLiteral("25");    // frames per second, as ffmpeg takes it
  QString size = QStringLiteral("320x240");
  double seconds = 3;
  QStringList extra;                      // further output options
  QStringList inputs;                     // further inputs, e.g. a sound
};

// Runs a program; true when it ran and exited with 0.
bool run(const QString &program, const QStringList &args, QByteArray *output = nullptr);

// Makes the video file path (its extension picks the container); true on success.
bool make(const QString &path, const Recipe &recipe);

// The frame number carried by a picture of width pixels (blue, green, red,
// fourth byte; top row first).
int frameNumber(const uint8_t *pixels, int width);

// The showing times of the file's video frames in milliseconds from the
// stream's start, in showing order, as the ffmpeg tools see them.
QList<double> frameTimes(const QString &path);

// The index of the frame shown at position ms: the last one that starts at
// or before it, the first one for positions before the first frame.
int frameShownAt(const QList<double> &times, double ms);

} // namespace testvideos
