#!/bin/sh
# The editor meeting a crash and a full disk, under Xvfb with real keys: text typed before a
# kill -9 is offered at the next start, byte for byte; under a file-size limit a save reports
# "Stream write error" and the program lives on. Usage: editor_crash.sh VELQUOR_BINARY
set -u
velquor=$1
for tool in Xvfb xdotool; do
    command -v $tool >/dev/null 2>&1 || { echo "SKIP: $tool missing"; exit 77; }
done

work=$(mktemp -d)
# -noreset: when its last client goes (the killed editor), Xvfb would otherwise reset and refuse
# the next start for a moment.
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
# Under load the program may answer late: poll for a condition, up to 15 s.
eventually() {
    for _ in $(seq 150); do
        eval "$1" && return 0
        sleep 0.1
    done
    return 1
}
window() { xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1; }
clean_log() {
    ! grep -q -e 'Sanitizer' -e 'runtime error:' "$work/app.log" || fail "sanitizer report"
}

# 1. kill -9 after typing: the recovery file holds the typed text, the next start offers it.
printf 'CLK=~_~_\r\n' >"$work/doc.vqd"
"$velquor" "$work/doc.vqd" >"$work/app.log" 2>&1 &
app=$!
eventually '[ -n "$(window "Velquor : waveform editor")" ]' || fail "the window did not open"
win=$(window "Velquor : waveform editor")
xdotool windowfocus --sync "$win" 2>/dev/null || true
sleep 1
xdotool key --window "$win" ctrl+End
xdotool type --delay 30 'D=[A*B]-'
printf 'CLK=~_~_\r\nD=[A*B]-' >"$work/expected"
recovery() { ls "$XDG_DATA_HOME"/Velquor/recovery/*.vqd 2>/dev/null | head -n 1; }
eventually '[ -n "$(recovery)" ] && cmp -s "$(recovery)" "$work/expected"' ||
    fail "no recovery file with the typed text: $(recovery)"
kill -9 "$app"
wait "$app" 2>/dev/null
app=
printf 'CLK=~_~_\r\n' >"$work/old"
cmp -s "$work/doc.vqd" "$work/old" || fail "the document changed without a save"

"$velquor" "$work/doc.vqd" >"$work/app.log" 2>&1 &
app=$!
# The question comes before the main window takes input; Yes is its default button.
eventually '[ -n "$(window "^Velquor$")" ]' || fail "no recovery question"
[ -z "$(window "Velquor : waveform editor")" ] ||
    fail "the main window was shown before the question"
xdotool windowfocus --sync "$(window "^Velquor$")" 2>/dev/null || true
xdotool key Return
eventually '[ -n "$(window "Velquor : waveform editor")" ]' ||
    fail "the window did not open after the question"
win=$(window "Velquor : waveform editor")
xdotool windowfocus --sync "$win" 2>/dev/null || true
sleep 0.5
xdotool key --delay 100 alt+f s
eventually 'cmp -s "$work/expected" "$work/doc.vqd"' ||
    fail "recovered text differs: $(od -c "$work/doc.vqd" | head -n 3)"
eventually '[ -z "$(recovery)" ]' || fail "the recovery file outlived the save"
clean_log
kill -9 "$app"
wait "$app" 2>/dev/null
app=

# 2. A save beyond the file-size limit reports a write error instead of killing the program.
: >"$work/big.vqd"
for _ in $(seq 40); do printf 'SIGNAL=~~~~____~~~~____~~~~____\r\n' >>"$work/big.vqd"; done
cp "$work/big.vqd" "$work/big.old"
sh -c 'ulimit -f 1 && exec "$0" "$1"' "$velquor" "$work/big.vqd" >"$work/app.log" 2>&1 &
app=$!
eventually '[ -n "$(window "Velquor : waveform editor")" ]' || fail "the window did not open (limited)"
win=$(window "Velquor : waveform editor")
xdotool windowfocus --sync "$win" 2>/dev/null || true
sleep 1
xdotool key --window "$win" ctrl+End
xdotool type --delay 30 'X=~'
xdotool key --delay 100 alt+f s
eventually '[ -n "$(window "^Velquor$")" ]' || fail "no error box for the failed save"
kill -0 "$app" 2>/dev/null || fail "the editor died on the file-size limit"
cmp -s "$work/big.vqd" "$work/big.old" || fail "the old file was not kept whole"
clean_log
echo "2 passed, 0 failed"
