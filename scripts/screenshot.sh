#!/bin/sh
# Takes a screenshot of the editor window under Xvfb: scripts/screenshot.sh OUT.png [FILE.vqd]
# Needs ImageMagick (import) besides the packages of install-deps.sh.
set -eu
out=$1
shift
cd "$(dirname "$0")/.."
display=:97
Xvfb $display -screen 0 1024x768x24 >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null' EXIT
sleep 1
DISPLAY=$display build/editor/velquor "$@" &
app=$!
sleep 2
DISPLAY=$display import -window root -crop 640x480+192+144 "$out" 2>/dev/null || DISPLAY=$display import -window root "$out"
kill $app 2>/dev/null || true
