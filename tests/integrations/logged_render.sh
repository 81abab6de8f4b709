# Shared by the Asciidoctor and pandoc tests: a work folder, and a velquor-render at
# $work/bin/velquor-render that logs each run's arguments, one line a run, to $work/runs.log.
# Sourced with render set to the velquor-render under test.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

mkdir "$work/bin"
cat >"$work/bin/velquor-render" <<EOF
#!/bin/sh
printf '%s\n' "\$*" >>"$work/runs.log"
exec "$render" "\$@"
EOF
chmod +x "$work/bin/velquor-render"
: >"$work/runs.log"
runs() { wc -l <"$work/runs.log"; }
renders() { grep -c -- '--out-dir' "$work/runs.log"; }
