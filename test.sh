#!/bin/sh
# Installs what is missing, builds, and runs every test: the release build, then the same suite
# under AddressSanitizer and UndefinedBehaviorSanitizer, then each fuzz target for a short while.
# Arguments go to the release build's ctest.
set -eu
cd "$(dirname "$0")"
scripts/install-deps.sh

cmake --preset release >/dev/null
cmake --build --preset release
ctest --preset release "$@"

cmake --preset sanitize >/dev/null
cmake --build --preset sanitize
ctest --preset sanitize

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
ctest --preset fuzz
