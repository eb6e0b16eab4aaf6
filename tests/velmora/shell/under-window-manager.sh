#!/bin/sh
# Runs the program given on a new X display managed by a window manager;
# exits 77 (skipped) where the display or the window manager is missing.
command -v xvfb-run >/dev/null 2>&1 && command -v openbox >/dev/null 2>&1 || exit 77
exec xvfb-run -a sh -c 'openbox >/dev/null 2>&1 & exec "$@"' window-manager "$@"
