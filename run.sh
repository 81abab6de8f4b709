#!/bin/sh
# Installs what is missing, builds, and opens the editor (./run.sh [FILE.vqd]).
set -eu
# The document is named from the caller's folder; the build runs in the source tree.
if [ $# -gt 0 ]; then
    case $1 in
    /* | -*) ;;
    *) first="$PWD/$1"; shift; set -- "$first" "$@" ;;
    esac
fi
cd "$(dirname "$0")"
scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j2
if [ -x build/editor/velquor ]; then
    exec build/editor/velquor "$@"
fi
input=${1:-examples/timing.vqd}
out="build/$(basename "${input%.*}").png"
build/render/velquor-render "$input" -o "$out"
echo "$out"
