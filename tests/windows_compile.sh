#!/usr/bin/env bash
# Compiles the game's Windows sources with mingw-w64, as far as a compiler
# goes without Windows' SDL to link with: every file, warnings as errors,
# against a copy of the SDL 1.2 headers alone (nothing else of this
# system's include folders).
#   windows_compile.sh SDL_HEADER_FOLDER SRC_FOLDER FILE...
set -euo pipefail
sdl=$1 src=$2; shift 2
cxx=x86_64-w64-mingw32-g++-posix
command -v "$cxx" >/dev/null || { echo "$cxx is missing (g++-mingw-w64-x86-64-posix)" >&2; exit 1; }
headers=$(mktemp -d)
trap 'rm -rf "$headers"' EXIT
cp -r "$sdl" "$headers/SDL"
for file in "$@"; do
  "$cxx" -std=c++17 -Wall -Wextra -Werror -fsyntax-only -I"$src" -I"$headers/SDL" "$file"
  echo "compiled for Windows: ${file#"$src"/}"
done
