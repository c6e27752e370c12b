#!/usr/bin/env bash
# End-to-end checks: the page in Chromium against build/korvane-harness, then
# the real window (build/korvane) under its own Xvfb with openbox and a D-Bus
# session. KORVANE_BUILD_DIR picks another build folder (default: build).
set -euo pipefail
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
cd "$HERE"
if [[ ! -d node_modules ]]; then
  npm ci --no-audit --no-fund --loglevel=error
fi
export KORVANE_BUILD_DIR="${KORVANE_BUILD_DIR:-build}"
# Quiet, device-free audio in the web view.
export GST_PLUGIN_FEATURE_RANK="fakeaudiosink:MAX"

shopt -s nullglob
# Chromium checks: harness.test.mjs and every file under page/; real-window checks:
# window.test.mjs and every file under window/.
page_tests=(harness.test.mjs page/*.test.mjs)
window_tests=(window.test.mjs window/*.test.mjs)

# shellcheck source=lib/limits.sh
source "$HERE/lib/limits.sh"

echo "e2e: page in Chromium against the harness"
timeout --kill-after=10 "$RUN_TIMEOUT" \
  node --test --test-concurrency=1 --test-reporter=spec --test-timeout="$TEST_TIMEOUT_MS" "${page_tests[@]}"

echo "e2e: the real window under Xvfb"
xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" \
  dbus-run-session -- "$HERE/lib/with_openbox.sh" timeout --kill-after=10 "$RUN_TIMEOUT" \
  node --test --test-concurrency=1 --test-reporter=spec --test-timeout="$TEST_TIMEOUT_MS" "${window_tests[@]}"
