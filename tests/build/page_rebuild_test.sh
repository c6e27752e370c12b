#!/usr/bin/env bash
# The page's build steps (src/shell/embed/page.cmake) on a small page of their
# own, built with the real page script and embedding tool: nothing changed,
# nothing is rebuilt; a touched source, lock file or build configuration builds
# the page again but, as the built page is the same, embeds and links nothing;
# a changed page file reaches the program; an added or removed file counts.
#
#   tests/build/page_rebuild_test.sh <source root>
set -euo pipefail
ROOT="$(cd "$1" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
ui="$work/ui"
mkdir -p "$ui/src"
ln -s "$ROOT/ui/node_modules" "$ui/node_modules"
cat > "$ui/package.json" <<'JSON'
{ "name": "probe-page", "private": true, "type": "module", "scripts": { "build": "vite build" } }
JSON
echo '{ "lockfileVersion": 3 }' > "$ui/package-lock.json"
echo '{}' > "$ui/tsconfig.json"
echo 'export default { build: { cssCodeSplit: false } };' > "$ui/vite.config.ts"
echo '<!doctype html><title>probe</title><script type="module" src="/src/main.ts"></script>' > "$ui/index.html"
echo 'body { color: red; }' > "$ui/src/style.css"
printf 'import "./style.css";\ndocument.title = "one";\n' > "$ui/src/main.ts"

mkdir -p "$work/project"
cat > "$work/project/probe.cpp" <<'CPP'
#include <cstdio>
#include "embedded_files.h"
int main() { std::puts(korvane::shell::kGlobalScriptHashes[0]); }
CPP
cat > "$work/project/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(page_rebuild_probe CXX)
set(CMAKE_CXX_STANDARD 20)
include($ROOT/src/shell/embed/page.cmake)
korvane_embedded_page(probe_page $ui \${CMAKE_BINARY_DIR}/embedded.cpp)
add_executable(probe probe.cpp \${CMAKE_BINARY_DIR}/embedded.cpp)
target_include_directories(probe PRIVATE $ROOT/src/shell/channel)
CMAKE

fail() { echo "FAIL: $*"; echo "--- build output:"; cat "$work/out"; exit 1; }
build() { cmake --build "$work/build" -j 2 > "$work/out" 2>&1 || fail "build failed"; }
did() { grep -q "$1" "$work/out"; }

cmake -S "$work/project" -B "$work/build" -G Ninja > /dev/null
build
did "Building the page" && did "Embedding the page" && did "Linking CXX executable probe" || fail "first build"
first="$("$work/build/probe")"

build
grep -qx "ninja: no work to do." "$work/out" || fail "a build with nothing changed did work"

for input in src/main.ts index.html package-lock.json package.json vite.config.ts tsconfig.json; do
  touch "$ui/$input"
  build
  did "Building the page" || fail "touching $input did not build the page again"
  ! did "Embedding the page" && ! did "Linking" || fail "touching $input embedded or linked an unchanged page"
  build
  grep -qx "ninja: no work to do." "$work/out" || fail "the build after touching $input did work"
done

printf 'import "./style.css";\ndocument.title = "two";\n' > "$ui/src/main.ts"
build
did "Embedding the page" && did "Linking CXX executable probe" || fail "a changed page file did not reach the program"
second="$("$work/build/probe")"
[[ "$second" != "$first" ]] || fail "the program still has the old page"

# A file added to or removed from the page's folder counts as a change too.
for step in add remove; do
  if [[ $step == add ]]; then echo 'export const unused = 1;' > "$ui/src/extra.ts"; else rm "$ui/src/extra.ts"; fi
  build
  did "Building the page" || fail "a file $step did not build the page again"
done
echo "page rebuild rule: ok"
