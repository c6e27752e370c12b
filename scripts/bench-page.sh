#!/usr/bin/env bash
# Runs every page benchmark in bench/page (picked by name, so a new one is
# included): each in its default mode, and again with `window` where its header
# documents that argument. All run from tests/e2e, whose packages they use,
# under their own Xvfb with a D-Bus session and openbox, which the real-window
# ones need and the Chromium ones do not mind. Long runs are kept modest unless
# the environment says otherwise. Exits non-zero if any benchmark failed.
#
#   scripts/bench-page.sh [file name ...]   (default: every bench/page/*.bench.mjs)
set -uo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT/tests/e2e"
export KORVANE_BUILD_DIR="${KORVANE_BUILD_DIR:-build}"
export GST_PLUGIN_FEATURE_RANK="${GST_PLUGIN_FEATURE_RANK:-fakeaudiosink:MAX}"
export KORVANE_EDIT_MINUTES="${KORVANE_EDIT_MINUTES:-1}"
# A hung benchmark fails instead of blocking the rest.
LIMIT="${KORVANE_BENCH_LIMIT:-1800}"

run() {
  echo "== bench/page/$*"
  xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" dbus-run-session -- ./lib/with_openbox.sh \
    timeout --kill-after=10 "$LIMIT" node "../../bench/page/$@"
}

failed=()
files=("$ROOT"/bench/page/*.bench.mjs)
(($#)) && files=("${@/#/$ROOT/bench/page/}")
for file in "${files[@]}"; do
  name="$(basename "$file")"
  run "$name" || failed+=("$name")
  if head -n 40 "$file" | grep -q "^//.*$name window"; then
    run "$name" window || failed+=("$name window")
  fi
done
if ((${#failed[@]})); then
  echo "bench: failed: ${failed[*]}" >&2
  exit 1
fi
