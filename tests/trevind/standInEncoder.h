#pragma once
// The stand-in for the encoder "ffmpeg" in the window tests' temporary
// program folders. The input's name says what it does: "fail" exits 1,
// "hold" waits for the file "go" in the program folder, "slow" writes part
// of the output and waits for a stop (on SIGTERM it tidies up, leaving the
// file "tidied" in the program folder); anything else writes the output file
// (the last argument) and exits 0, or 1 when it cannot.

#include "processProbe.h"

#include <QString>

namespace standInEncoder {

inline const QByteArray kScript = R"(#!/bin/sh
dir=$(dirname "$0")
for last; do :; done
case "$2" in
  *fail*) echo "cannot read input" >&2; exit 1 ;;
  *hold*) while [ ! -e "$dir/go" ]; do sleep 0.05; done ;;
  *slow*) trap 'touch "$dir/tidied"; exit 143' TERM; echo partial > "$last"; sleep 60 & wait; exit 0 ;;
esac
touch -- "$last" || exit 1
exit 0
)";

// Writes it as programFolder + "ffmpeg".
inline bool install(const QString &programFolder) {
  return processProbe::writeScript(programFolder + QStringLiteral("/ffmpeg"), kScript);
}

} // namespace standInEncoder
