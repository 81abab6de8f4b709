#!/bin/sh
# The open document rewritten by a second program while the editor runs under Xvfb with real keys:
# replaced as git and editors do, it is reloaded, so Ctrl+S saves the new text with the typed key;
# rewritten while the editor holds edits, the window says so without taking a key, and the user
# reloads or keeps the text. Usage:
# editor_diskchange.sh VELQUOR_BINARY
set -u
velquor=$1
for tool in Xvfb xdotool; do
    command -v $tool >/dev/null 2>&1 || { echo "SKIP: $tool missing"; exit 77; }
done

work=$(mktemp -d)
# Xvfb takes a free display and names it, so that runs side by side never share one.
Xvfb -displayfd 3 -noreset -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
display=":$(cat "$work/display")"
app=
cleanup() { [ -n "$app" ] && kill -9 "$app" 2>/dev/null; kill "$xvfb" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
export DISPLAY="$display" HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_RUNTIME_DIR="$work/run"
unset QT_QPA_PLATFORM
mkdir -p "$HOME" && mkdir -m 700 "$XDG_RUNTIME_DIR"
for _ in $(seq 50); do xdotool getmouselocation >/dev/null 2>&1 && break; sleep 0.1; done

fail() { echo "FAIL: $*"; [ -f "$work/app.log" ] && cat "$work/app.log"; exit 1; }
eventually() {
    for _ in $(seq 150); do
        eval "$1" && return 0
        sleep 0.1
    done
    return 1
}
window() { xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1; }
focus_main() { xdotool windowfocus --sync "$win" 2>/dev/null || true; }

printf 'CLK=~_~_\r\n' >"$work/doc.vqd"
"$velquor" "$work/doc.vqd" >"$work/app.log" 2>&1 &
app=$!
eventually '[ -n "$(window "Velquor : waveform editor")" ]' || fail "the window did not open"
win=$(window "Velquor : waveform editor")
focus_main
sleep 1

# 1. The second writer replaces the file (a new file renamed over it); nothing is asked.
printf 'NEW=~~__\r\n' >"$work/doc.tmp" && mv "$work/doc.tmp" "$work/doc.vqd"
sleep 1.5
[ -z "$(window "^Velquor$")" ] || fail "a question came though nothing was edited"
focus_main
xdotool key --delay 100 ctrl+End
xdotool type --delay 30 'X=~'
xdotool key --delay 100 ctrl+s
printf 'NEW=~~__\r\nX=~' >"$work/expected"
eventually 'cmp -s "$work/expected" "$work/doc.vqd"' ||
    fail "not reloaded before the save: $(od -c "$work/doc.vqd" | head -n 3)"

# 2. With an edit held, the second writer writes in place: the window tells without a question
# box, so the keys that would have answered one ("y", a space) are text; Alt+R reloads.
sleep 0.5
xdotool type --delay 30 'Y'
printf 'THIRD=_~_~\r\n' >"$work/doc.vqd"
sleep 2.5 # the notice comes about 150 ms after the write; a loaded machine takes longer
[ -z "$(window "^Velquor$")" ] || fail "a question box took the keyboard"
xdotool type --delay 30 'y '
xdotool key --delay 100 alt+r
focus_main
xdotool key --delay 100 ctrl+End
xdotool type --delay 30 'Z=_'
xdotool key --delay 100 ctrl+s
printf 'THIRD=_~_~\r\nZ=_' >"$work/expected"
eventually 'cmp -s "$work/expected" "$work/doc.vqd"' ||
    fail "Reload did not take the file: $(od -c "$work/doc.vqd" | head -n 3)"

# 2b. Ten rewrites in a second while the user types: not one key is lost. Alt+K keeps the text,
# and Save asks before it writes over the other program's file (Return: Yes).
sleep 0.5
keys='SIGNAL=~~__~~__~~__~~__~~__~~__~~__~~__~~__~~__~~__~~__~~_'
# The typing starts first: a file rewritten while the text holds no edit is reloaded, rightly.
xdotool key --delay 50 ctrl+End Return
sleep 1
( for i in 1 2 3 4 5 6 7 8 9 10; do printf 'OTHER%s=~_\r\n' "$i" >"$work/doc.vqd"; sleep 0.1; done ) &
writer=$!
xdotool type --delay 20 "$keys"
wait "$writer"
sleep 0.5
[ -z "$(window "^Velquor$")" ] || fail "a question box came while typing"
xdotool key --delay 100 alt+k
xdotool key --delay 100 ctrl+s
eventually '[ -n "$(window "^Velquor$")" ]' || fail "Save did not ask before writing over the changed file"
xdotool windowfocus --sync "$(window "^Velquor$")" 2>/dev/null || true
xdotool key Return
printf 'THIRD=_~_~\r\nZ=_\r\n%s' "$keys" >"$work/expected"
eventually 'cmp -s "$work/expected" "$work/doc.vqd"' ||
    fail "keys were lost while the file changed: $(od -c "$work/doc.vqd" | tail -n 5)"

# 3. Ctrl+Q ends the saved editor without a question.
focus_main
xdotool key --delay 100 ctrl+q
eventually '! kill -0 "$app" 2>/dev/null' || fail "Ctrl+Q did not end the editor"
wait "$app"
status=$?
app=
[ "$status" -eq 0 ] || fail "the editor ended with status $status"
! grep -q -e 'Sanitizer' -e 'runtime error:' "$work/app.log" || fail "sanitizer report"
echo "3 passed, 0 failed"
