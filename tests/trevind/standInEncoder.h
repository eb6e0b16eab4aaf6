#pragma once
// The stand-in for the encoder "ffmpeg" in the window tests' temporary
// program folders. Like the real one it refuses to replace an existing output
// file unless told "-y". The input's name says what it does: "fail" exits 1,
// "hold" waits for the file "go" in the program folder, "slow" writes part
// of the output, leaves its process id in the file "encoder" of the program
// folder and waits for a stop (on SIGTERM it tidies up, leaving the file
// "tidied" there); anything else writes the output file
// (the last argument) and exits 0, or 1 when it cannot.

#include "processProbe.h"

#include <QString>

namespace standInEncoder {

// The argument scan both stand-ins start with: $in is the input, $last the
// output; like the real encoder, an existing output file is replaced only
// when "-y" is given. An input given open ("/proc/self/fd/N"), or named in a
// folder given open ("/proc/self/fd/N/name"), is told by its path; $given is
// the input as given.
inline const QByteArray kArguments = R"SH(overwrite=; prev=
for last; do
  [ "$last" = -y ] && overwrite=1
  [ "$prev" = -i ] && in=$last
  prev=$last
done
given=$in
case "$in" in /proc/self/fd/*)
  case ${in#/proc/self/fd/} in
    *?/?*) in=$(readlink "$(dirname "$in")")/$(basename "$in") ;;
    *) in=$(readlink "$in") ;;
  esac ;;
esac
if [ -z "$overwrite" ] && [ -e "$last" ]; then echo "File '$last' already exists. Exiting." >&2; exit 1; fi
)SH";

inline const QByteArray kScript = "#!/bin/sh\ndir=$(dirname \"$0\")\n" + kArguments + R"(case "$in" in
  *fail*) echo "cannot read input" >&2; exit 1 ;;
  *hold*) while [ ! -e "$dir/go" ]; do sleep 0.05; done ;;
  *slow*) trap 'touch "$dir/tidied"; exit 143' TERM; echo $$ > "$dir/encoder"; echo partial > "$last"; sleep 60 & wait; exit 0 ;;
esac
echo converted > "$last" || exit 1
exit 0
)";

// Writes it as programFolder + "ffmpeg".
inline bool install(const QString &programFolder) {
  return processProbe::writeScript(programFolder + QStringLiteral("/ffmpeg"), kScript);
}

} // namespace standInEncoder
