#!/bin/sh
# Real sessions with the editor under Xvfb: real key events through xdotool, the real X clipboard
# read back with xclip, the screen's font dpi set through the X resource Xft.dpi, and the exit
# status of every session checked. Usage: editor_session.sh VELQUOR_BINARY CLOSEREQUEST_BINARY
set -u
velquor=$1
closerequest=$2
for tool in Xvfb xdotool xclip xrdb; do
    command -v $tool >/dev/null 2>&1 || { echo "SKIP: $tool missing"; exit 77; }
done

work=$(mktemp -d)
# -noreset: the X resources set below must outlive each client.
# Xvfb takes a free display and names it, so that runs side by side never share one.
Xvfb -displayfd 3 -noreset -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
display=":$(cat "$work/display")"
app=
cleanup() { [ -n "$app" ] && kill "$app" 2>/dev/null; kill "$xvfb" 2>/dev/null; rm -rf "$work"; }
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

# The id of the visible window whose title is exactly $1, once there is one; it gets the keys, as a
# window manager would give them to a new window (without one, a key sent too soon is lost).
window_named() {
    found=
    for _ in $(seq 100); do
        found=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1)
        [ -n "$found" ] && { xdotool windowfocus --sync "$found" 2>/dev/null || true; echo "$found"; return 0; }
        sleep 0.1
    done
    return 1
}
gone() { [ -z "$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null)" ]; }
size_of() { xdotool getwindowgeometry "$1" | sed -n 's/^ *Geometry: *//p'; }
keys() { xdotool key --delay 100 "$@"; }
# Without a window manager nobody gives the keys back to the main window when a dialog closes.
back_to_main() { xdotool windowfocus --sync "$win" 2>/dev/null || true; }

# Starts the editor at a font dpi with the arguments that follow; sets app and win.
start() {
    printf 'Xft.dpi: %s\n' "$1" | xrdb -nocpp -load - || fail "xrdb could not set the dpi"
    dpi=$1
    shift
    "$velquor" "$@" >"$work/app.log" 2>&1 &
    app=$!
    win=$(window_named "Velquor : waveform editor") || fail "the window did not open at $dpi dpi"
    back_to_main
    # The window has painted its diagram once it can be grabbed; give it that moment.
    sleep 1
    [ "$(size_of "$win")" = "640x480" ] || fail "window at $dpi dpi is $(size_of "$win"), not 640x480"
}

# Waits for the editor to end; it must end by itself, with status 0 and nothing printed.
finished() {
    eventually '! kill -0 "$app" 2>/dev/null' || fail "the editor did not end ($1)"
    wait "$app"
    status=$?
    app=
    [ "$status" -eq 0 ] || fail "the editor ended with status $status ($1): $(head -c 2000 "$work/app.log")"
    [ ! -s "$work/app.log" ] || fail "the editor printed ($1): $(head -c 300 "$work/app.log")"
}

# Types a path into the file dialog that has the keys and confirms it; Return may first only
# close the name completer.
confirm_path() {
    keys ctrl+a
    xdotool type --delay 20 "$2"
    for _ in 1 2 3; do
        keys Return
        eventually "gone '$1'" && { back_to_main; return 0; }
    done
    fail "the dialog \"$1\" did not take the path $2"
}

printf 'CLK=~_~_\r\nD=-[A*B]-' >"$work/doc.vqd"
printf 'OTHER=_~_~\r\n' >"$work/other.vqd"

# ---- 96 dpi: editing, the clipboard, Save, Open cancelled, Save As, the symbol list, a message
# box, the question after an undone edit, File > Exit.
start 96 "$work/doc.vqd"
xdotool key --window "$win" ctrl+End
xdotool type --delay 30 "~~"
sleep 0.3

# Diagram > Copy image, by access keys.
keys alt+d Return
eventually 'xclip -selection clipboard -t TARGETS -o 2>/dev/null | grep -q "^image/svg+xml$"' ||
    fail "no SVG on the clipboard"
targets=$(xclip -selection clipboard -t TARGETS -o 2>/dev/null)
echo "$targets" | grep -q '^image/png$' || fail "no image on the clipboard: $targets"
xclip -selection clipboard -t image/png -o >"$work/clip.png"
head -c 8 "$work/clip.png" | od -An -tx1 | grep -q '89 50 4e 47' || fail "clipboard PNG unreadable"
xclip -selection clipboard -t image/svg+xml -o | grep -q '<svg' || fail "clipboard SVG unreadable"

# File > Save writes the typed characters with CR LF kept.
keys alt+f s
printf 'CLK=~_~_\r\nD=-[A*B]-~~' >"$work/expected"
eventually 'cmp -s "$work/expected" "$work/doc.vqd"' ||
    fail "saved file differs: $(od -c "$work/doc.vqd" | head -n 3)"

# File > Open, cancelled (the document is saved, so nothing is asked first).
keys alt+f o
window_named Open >/dev/null || fail "File > Open showed no dialog titled Open"
keys Escape
eventually 'gone Open' || fail "Esc did not close the Open dialog"
back_to_main

# Alt+F A is Save As, confirmed with a new name.
keys alt+f a
window_named "Save As" >/dev/null || fail "Alt+F A showed no dialog titled Save As"
confirm_path "Save As" "$work/copy.vqd"
eventually 'cmp -s "$work/expected" "$work/copy.vqd"' || fail "Save As wrote no copy"

# Help > Characters (its items have no access keys: the menu opens on its first item): the symbol
# list at its designed size; Help > About, closed with Enter.
keys alt+h Down Return
helper=$(window_named fmHelper) || fail "Help > Characters showed no symbol list"
[ "$(size_of "$helper")" = "220x366" ] || fail "symbol list is $(size_of "$helper"), not 220x366"
back_to_main
keys alt+h Down Down Return
window_named Velquor >/dev/null || fail "Help > About showed no message box"
keys Return
eventually 'gone Velquor' || fail "Enter did not close the About box"
back_to_main

# A typed key undone: the text is as saved, but it was changed, so Exit asks; Cancel keeps the
# window, No lets it close.
back_to_main
xdotool type --delay 30 "x"
keys ctrl+z
sleep 0.3
keys alt+f x
window_named Confirm >/dev/null || fail "Exit after an undone edit did not ask to save"
keys Escape
eventually 'gone Confirm' || fail "Esc did not answer Save changes?"
back_to_main
kill -0 "$app" 2>/dev/null || fail "Cancel did not keep the window open"
keys alt+f x
window_named Confirm >/dev/null || fail "the second Exit did not ask"
keys n
finished "File > Exit after the symbol list and message boxes"
cmp -s "$work/expected" "$work/copy.vqd" || fail "No saved the document"

# ---- 120 dpi: the window and the list keep their size; a file opened through the dialog; the
# window manager's close request.
start 120 "$work/doc.vqd"
keys alt+h Down Return
helper=$(window_named fmHelper) || fail "no symbol list at 120 dpi"
[ "$(size_of "$helper")" = "220x366" ] || fail "symbol list at 120 dpi is $(size_of "$helper")"
back_to_main
keys alt+f o
window_named Open >/dev/null || fail "no Open dialog at 120 dpi"
confirm_path Open "$work/other.vqd"
# Nothing of the dialog stays behind (such as its name completer's list): the next keys are the
# editor's, and Save writes them.
sleep 0.5
keys ctrl+End
xdotool type --delay 30 "~"
keys alt+f s
printf 'OTHER=_~_~\r\n~' >"$work/expected"
eventually 'cmp -s "$work/expected" "$work/other.vqd"' ||
    fail "keys after Open did not reach the editor: $(od -c "$work/other.vqd" | head -n 2)"
"$closerequest" "$win" || fail "could not send the close request"
finished "close request after Open"

# ---- 144 dpi: Export image confirmed, Export as cancelled, then the close request.
# "--" ends the options: the document after it opens.
start 144 -- "$work/doc.vqd"
keys alt+f e
window_named "Export image" >/dev/null || fail "File > Export image showed no dialog titled Export image"
# The proposed name is the document's with ".bmp": taken as it stands, it shows which file opened.
keys Return
eventually 'gone "Export image"' || fail "Enter did not confirm the Export image dialog"
back_to_main
eventually '[ "$(head -c 2 "$work/doc.bmp" 2>/dev/null)" = BM ]' || fail "no BMP written"
keys alt+f t
window_named "Export as" >/dev/null || fail "Alt+F T showed no dialog titled Export as"
keys Escape
eventually 'gone "Export as"' || fail "Esc did not close the Export as dialog"
back_to_main
"$closerequest" "$win" || fail "could not send the close request"
finished "close request after the export dialogs"

echo "3 sessions passed, 0 failed"
