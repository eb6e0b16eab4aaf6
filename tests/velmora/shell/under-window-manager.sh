#!/bin/sh
# Runs the program given on a new X display managed by a window manager;
# exits 77 (skipped) where the display or the window manager is missing.
# The program starts once the window manager manages the display (openbox
# runs its start-up command then): a window mapped while it still starts may
# wait long for its frame on a busy machine.
command -v xvfb-run >/dev/null 2>&1 && command -v openbox >/dev/null 2>&1 || exit 77
exec xvfb-run -a sh -c '
  ready=$(mktemp -d) || exit 1
  openbox --startup "touch $ready/managing" >/dev/null 2>&1 &
  for i in $(seq 1200); do
    [ -e "$ready/managing" ] && break
    sleep 0.05
  done
  managing=no
  [ -e "$ready/managing" ] && managing=yes
  rm -rf "$ready"
  [ $managing = yes ] || { echo "the window manager did not start" >&2; exit 1; }
  exec "$@"' window-manager "$@"
