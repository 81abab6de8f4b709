#!/bin/sh
# Formats the C++ sources with .clang-format; with --check, lists the files that differ and exits 1.
set -eu
cd "$(dirname "$0")/.."
CLANG_FORMAT=${CLANG_FORMAT:-clang-format}
files=$(git ls-files '*.cpp' '*.h')
if [ "${1:-}" = "--check" ]; then
    status=0
    for f in $files; do
        if ! "$CLANG_FORMAT" "$f" | cmp -s - "$f"; then
            echo "$f"
            status=1
        fi
    done
    exit $status
fi
# shellcheck disable=SC2086
"$CLANG_FORMAT" -i $files
