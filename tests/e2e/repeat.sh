#!/usr/bin/env bash
# Runs one e2e test file N times in a row, in the same environment as run.sh (a file under
# window/ or named window.test.mjs gets its own Xvfb, openbox and D-Bus session per run), and
# stops at the first failure. Prints how many runs passed.
#   tests/e2e/repeat.sh N FILE [node --test options...]
# Example, on two busy cores:
#   taskset -c 0,1 stress-ng --cpu 2 & taskset -c 0,1 tests/e2e/repeat.sh 20 window/preview.test.mjs
set -uo pipefail
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
cd "$HERE"
if [[ $# -lt 2 || ! "$1" =~ ^[0-9]+$ ]]; then
  echo "usage: $0 N FILE [node --test options...]" >&2
  exit 2
fi
runs="$1"
file="$2"
shift 2
[[ -f "$file" ]] || { echo "no such test file: $file" >&2; exit 2; }
export KORVANE_BUILD_DIR="${KORVANE_BUILD_DIR:-build}"
export GST_PLUGIN_FEATURE_RANK="fakeaudiosink:MAX"
# shellcheck source=lib/limits.sh
source "$HERE/lib/limits.sh"

node_test=(node --test --test-concurrency=1 --test-reporter=spec --test-timeout="$TEST_TIMEOUT_MS" "$@" "$file")
case "$file" in
  window/* | window.test.mjs)
    command=(xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" dbus-run-session -- "$HERE/lib/with_openbox.sh" timeout --kill-after=10 "$RUN_TIMEOUT" "${node_test[@]}") ;;
  *)
    command=(timeout --kill-after=10 "$RUN_TIMEOUT" "${node_test[@]}") ;;
esac

log="$(mktemp -t korvane-repeat.XXXXXX)"
trap 'rm -f "$log"' EXIT
for ((i = 1; i <= runs; i++)); do
  if ! "${command[@]}" >"$log" 2>&1; then
    cat "$log"
    echo "repeat: $file passed $((i - 1)) of $runs runs; run $i failed"
    exit 1
  fi
  echo "repeat: run $i of $runs passed"
done
echo "repeat: $file passed $runs of $runs runs"
