#!/bin/sh
# ./run.sh as a user calls it from another folder: the document named on its command line is the
# one in the caller's folder. Runs a copy of run.sh beside stand-ins for the dependency script,
# cmake and the built programs, which report what they were given.
# Usage: run_script.sh SOURCE_DIR
set -u
src=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

tree="$work/tree"
mkdir -p "$tree/scripts" "$tree/build/editor" "$work/bin" "$work/caller/docs"
cp "$src/run.sh" "$tree/run.sh"
printf '#!/bin/sh\n' >"$tree/scripts/install-deps.sh"
printf '#!/bin/sh\n' >"$work/bin/cmake"
printf '#!/bin/sh\nprintf "%%s\\n" "$@" >"%s/args"\n' "$work" >"$tree/build/editor/velquor"
chmod +x "$tree/scripts/install-deps.sh" "$work/bin/cmake" "$tree/build/editor/velquor"

# Each row: the argument as typed in $work/caller, and what the editor must be given.
while read -r typed expected; do
    rm -f "$work/args"
    (cd "$work/caller" && PATH="$work/bin:$PATH" sh "$tree/run.sh" "$typed" --extra) \
        || fail "run.sh $typed ended with an error"
    got=$(head -n 1 "$work/args")
    [ "$got" = "$expected" ] || fail "run.sh $typed gave the editor '$got', not '$expected'"
    [ "$(sed -n 2p "$work/args")" = "--extra" ] || fail "run.sh $typed lost the further arguments"
done <<ROWS
d.vqd $work/caller/d.vqd
docs/d.vqd $work/caller/docs/d.vqd
../d.vqd $work/caller/../d.vqd
/abs/d.vqd /abs/d.vqd
--help --help
ROWS
echo "run.sh passes the caller's paths"
