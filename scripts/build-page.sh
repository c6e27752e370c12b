#!/usr/bin/env bash
# Builds the page (<ui folder> -> <ui folder>/dist) and records a digest of the
# built files. The digest file is rewritten only when they differ from the last
# build's, so the build tool (which looks at it again after this step) embeds
# the page again and relinks the programs only when the page itself changed.
#
#   scripts/build-page.sh <ui folder> <digest file>
set -euo pipefail
ui="$1"
digest_file="$2"

cd "$ui"
npm run --silent build -- --logLevel warn

digest="$(cd dist && find . -type f -print0 | LC_ALL=C sort -z | xargs -0 sha256sum | sha256sum | cut -d' ' -f1)"
if [[ ! -f "$digest_file" || "$(cat "$digest_file")" != "$digest" ]]; then
  mkdir -p "$(dirname "$digest_file")"
  echo "$digest" > "$digest_file.tmp"
  mv -f "$digest_file.tmp" "$digest_file"
fi
