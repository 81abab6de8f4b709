#!/bin/sh
# Installs what is missing, builds, and opens the editor (./run.sh [FILE.vqd]).
set -eu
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
