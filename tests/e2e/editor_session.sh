#!/bin/sh
# A real session with the editor under Xvfb: real key events through xdotool, the real X clipboard
# read back with xclip. Usage: editor_session.sh VELQUOR_BINARY
set -u
velquor=$1
for tool in Xvfb xdotool xclip; do
    command -v $tool >/dev/null 2>&1 || { echo "SKIP: $tool missing"; exit 77; }
done

work=$(mktemp -d)
display=":$(( 90 + $$ % 100 ))"
Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb=$!
cleanup() { kill "$app" 2>/dev/null; kill "$xvfb" 2>/dev/null; rm -rf "$work"; }
app=
trap cleanup EXIT
export DISPLAY="$display"
unset QT_QPA_PLATFORM
for _ in $(seq 50); do xdotool getmouselocation >/dev/null 2>&1 && break; sleep 0.1; done

fail() { echo "FAIL: $*"; exit 1; }
# Under load the program may answer late: poll for a condition, up to 10 s.
eventually() {
    for _ in $(seq 100); do
        eval "$1" && return 0
        sleep 0.1
    done
    return 1
}

printf 'CLK=~_~_\r\nD=-[A*B]-' >"$work/doc.vqd"
"$velquor" "$work/doc.vqd" >"$work/app.log" 2>&1 &
app=$!
win=
for _ in $(seq 100); do
    win=$(xdotool search --name "Velquor : waveform editor" 2>/dev/null | head -n 1)
    [ -n "$win" ] && break
    sleep 0.1
done
[ -n "$win" ] || fail "the window did not open"
xdotool windowfocus --sync "$win" 2>/dev/null || true
# The window has painted its diagram once it can be grabbed; give it that moment.
sleep 1

# Type at the end of the document: the text gets the key, the status bar "Modified".
xdotool key --window "$win" ctrl+End
xdotool type --delay 30 "~~"
sleep 0.3

# Diagram > Copy image, by access keys.
xdotool key --delay 100 alt+d Return
eventually 'xclip -selection clipboard -t TARGETS -o 2>/dev/null | grep -q "^image/svg+xml$"' ||
    fail "no SVG on the clipboard"
targets=$(xclip -selection clipboard -t TARGETS -o 2>/dev/null)
echo "$targets" | grep -q '^image/png$' || fail "no image on the clipboard: $targets"
echo "$targets" | grep -q '^image/svg+xml$' || fail "no SVG on the clipboard: $targets"
xclip -selection clipboard -t image/png -o >"$work/clip.png"
head -c 8 "$work/clip.png" | od -An -tx1 | grep -q '89 50 4e 47' || fail "clipboard PNG unreadable"
xclip -selection clipboard -t image/svg+xml -o | grep -q '<svg' || fail "clipboard SVG unreadable"

# File > Save writes the typed characters with CR LF kept.
xdotool key --delay 100 alt+f s
printf 'CLK=~_~_\r\nD=-[A*B]-~~' >"$work/expected"
eventually 'cmp -s "$work/expected" "$work/doc.vqd"' ||
    fail "saved file differs: $(od -c "$work/doc.vqd" | head -n 3)"

# File > Exit closes without a question, since the document is saved.
xdotool key --delay 100 alt+f x
eventually '! kill -0 "$app" 2>/dev/null' || fail "the window did not close"
app=
echo "1 passed, 0 failed"
