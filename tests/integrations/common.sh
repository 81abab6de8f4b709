# Shared by the integration tests: a work folder, a velquor-render that logs its batch runs, and
# checks on the pictures. Sourced with RENDER set to the velquor-render under test.
set -u
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
export XDG_RUNTIME_DIR="$work"
export PYTHONDONTWRITEBYTECODE=1

# Each drawing run is one line of the log: the number of documents it drew; its arguments go to
# $log.args. The --describe runs go to $log.describe, any other run to $log.other.
log="$work/renders.log"
: >"$log"
wrapper="$work/velquor-render"
cat >"$wrapper" <<WRAP
#!/bin/sh
case " \$* " in
*" --out-dir "*)
    n=0; for a in "\$@"; do case "\$a" in *.vqd|*.txt) n=\$((n + 1));; esac; done
    echo "\$n" >>"$log"; echo "\$*" >>"$log.args";;
*" --describe "*) echo "\$*" >>"$log.describe";;
*) echo "\$*" >>"$log.other";;
esac
exec "$RENDER" "\$@"
WRAP
chmod +x "$wrapper"

runs() { wc -l <"$log" | tr -d ' '; }
drawn() { awk '{ s += $1 } END { print s + 0 }' "$log"; }
reset_log() { : >"$log"; rm -f "$log.other" "$log.args" "$log.describe"; }
described() { [ -e "$log.describe" ] && wc -l <"$log.describe" | tr -d ' ' || echo 0; }
# An unchanged rebuild draws nothing and asks for no version: velquor-render only describes the
# diagrams, once per option set (given as $1).
none_drawn() { [ "$(runs)" = 0 ] && [ ! -e "$log.other" ] && [ "$(described)" = "$1" ]; }

# The pictures in a folder reopen as documents; prints each document's bytes as hex, sorted.
documents_of() {
    for p in "$1"/*.svg "$1"/*.png; do
        [ -f "$p" ] || continue
        "$RENDER" --extract "$p" -o "$work/extracted.vqd" || fail "extract $p"
        od -An -tx1 "$work/extracted.vqd" | tr -d ' \n'
        echo
    done | sort
}
hex_of() { printf "$1" | od -An -tx1 | tr -d ' \n'; echo; }
