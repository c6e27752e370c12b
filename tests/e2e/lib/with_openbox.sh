#!/usr/bin/env bash
# Runs a command with openbox managing the display (maximize and minimize
# need a window manager), then stops openbox.
set -uo pipefail
openbox >/dev/null 2>&1 &
wm=$!
for _ in $(seq 50); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
  sleep 0.1
done
"$@"
status=$?
kill "$wm" 2>/dev/null
wait "$wm" 2>/dev/null
exit $status
