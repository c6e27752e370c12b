#!/usr/bin/env bash
# Installs everything Korvane needs to build, run and test on Debian 12.
# Idempotent: when every package is present it only checks and returns.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

# It runs before every `make run`: when everything was in place at the last
# run and nothing it looks at has changed since (the installed packages, the
# lock files, these scripts), it returns at once, without starting a process.
STAMP="$ROOT/build/.setup-done"
setup_current() {
  [[ -f "$STAMP" ]] || return 1
  local input
  for input in "${BASH_SOURCE[0]}" "$ROOT/scripts/build-whisper.sh" /var/lib/dpkg/status \
      "$ROOT/ui/package-lock.json" "$ROOT/tests/e2e/package-lock.json"; do
    [[ ! -e "$input" || "$STAMP" -nt "$input" ]] || return 1
  done
  [[ -d "$ROOT/ui/node_modules" && -d "$ROOT/tests/e2e/node_modules" && -x "$ROOT/build/binaries/whisper-cli" ]]
}
if setup_current; then
  exit 0
fi

APT_PACKAGES=(
  # toolchain and host libraries
  build-essential cmake ninja-build pkg-config git ca-certificates
  libsqlite3-dev sqlite3 nlohmann-json3-dev libsimdjson-dev libbrotli-dev libssl-dev
  # decodes animated WebP pictures, which ffmpeg's reader cannot
  libwebp-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  # shell: GTK 3 + WebKitGTK 4.1 + libsoup 3, GStreamer for media in the web view
  libgtk-3-dev libwebkit2gtk-4.1-dev libsoup-3.0-dev
  gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-libav gstreamer1.0-gl
  # media tools
  ffmpeg
  # page and window tests
  nodejs npm chromium xvfb xauth openbox imagemagick dbus dbus-x11 webkit2gtk-driver
  # closes the real window through the window manager in its quit test
  wmctrl
  # types into the file chooser in the journeys through the real window
  xdotool
  # test speech audio
  espeak-ng
  # the CPU hog the real-window benchmarks run beside them with `busy`
  stress-ng
)

# One query for the whole list (it runs on every `make run`); a package not
# known to dpkg is missing too.
declare -A installed=()
while read -r name status; do
  [[ "$status" == ii ]] && installed[${name%%:*}]=1
done < <(dpkg-query -W -f='${Package} ${db:Status-Abbrev}\n' "${APT_PACKAGES[@]}" 2>/dev/null)
missing=()
for p in "${APT_PACKAGES[@]}"; do
  [[ -n "${installed[$p]:-}" ]] || missing+=("$p")
done
# node/npm may come from the machine image rather than Debian's packages
if command -v node >/dev/null && command -v npm >/dev/null; then
  filtered=()
  for p in "${missing[@]}"; do [[ "$p" == nodejs || "$p" == npm ]] || filtered+=("$p"); done
  missing=("${filtered[@]+"${filtered[@]}"}")
fi
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  SUDO=""; [[ $(id -u) -eq 0 ]] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# page dependencies (committed lock file)
if [[ -f "$ROOT/ui/package-lock.json" ]]; then
  stamp="$ROOT/ui/node_modules/.korvane-lock.sha"
  want="$(sha256sum "$ROOT/ui/package-lock.json" | cut -d' ' -f1)"
  if [[ ! -f "$stamp" || "$(cat "$stamp")" != "$want" ]]; then
    (cd "$ROOT/ui" && npm ci --no-audit --no-fund --loglevel=error)
    echo "$want" > "$stamp"
  fi
fi
if [[ -f "$ROOT/tests/e2e/package-lock.json" ]]; then
  stamp="$ROOT/tests/e2e/node_modules/.korvane-lock.sha"
  want="$(sha256sum "$ROOT/tests/e2e/package-lock.json" | cut -d' ' -f1)"
  if [[ ! -f "$stamp" || "$(cat "$stamp")" != "$want" ]]; then
    (cd "$ROOT/tests/e2e" && npm ci --no-audit --no-fund --loglevel=error)
    echo "$want" > "$stamp"
  fi
fi

# the speech tool, built once from source and cached outside the clone
if [[ -x "$ROOT/scripts/build-whisper.sh" ]]; then
  "$ROOT/scripts/build-whisper.sh"
fi
mkdir -p "$ROOT/build" && touch "$STAMP"
echo "setup: ready"
