#!/bin/sh
# Takes the README's picture of the editor under Xvfb: scripts/screenshot.sh [OUT.png] [FILE.vqd]
# (defaults docs/editor.png and examples/timing.vqd). The document is opened from a neutral home
# folder, /home/user, made in a private mount namespace where unshare allows it, so the status bar
# shows no path of this machine. Needs ImageMagick (import) besides the packages of install-deps.sh.
set -eu
cd "$(dirname "$0")/.."
out=$(realpath -m "${1:-docs/editor.png}")
doc=$(realpath "${2:-examples/timing.vqd}")
velquor=$(realpath build/editor/velquor)
command -v import >/dev/null 2>&1 || { echo "screenshot: ImageMagick's import is missing" >&2; exit 1; }

scratch=$(mktemp -d)
display=":$(( 150 + $$ % 100 ))"
Xvfb "$display" -noreset -screen 0 1024x768x24 -nolisten tcp >"$scratch/xvfb.log" 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null; rm -rf "$scratch"' EXIT
export DISPLAY="$display" XDG_RUNTIME_DIR="$scratch"
unset QT_QPA_PLATFORM
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done

# Runs in the home folder: copies the document there, opens it, waits for the window, takes the
# splitter down, takes the picture of the window's area (centred on the screen) and ends the editor.
session='
    mkdir -p "$HOME" && cp "$DOC" "$HOME/timing.vqd" && cd "$HOME"
    "$VELQUOR" "$HOME/timing.vqd" &
    app=$!
    for _ in $(seq 100); do
        xdotool search --name "Velquor : waveform editor" >/dev/null 2>&1 && break
        sleep 0.1
    done
    sleep 1
    # The splitter dragged down until the whole example diagram shows.
    xdotool mousemove 512 268 mousedown 1 mousemove 512 290 mousemove 512 324 mouseup 1
    sleep 0.5
    # A click on a cell of DATA: the band and the cell panel show the linked cursor.
    xdotool mousemove 329 290 click 1 mousemove 900 700
    sleep 0.5
    import -window root -crop 640x480+192+144 +repage "$OUT"
    kill $app
'
if unshare -rm sh -c 'mount -t tmpfs tmpfs /home' 2>/dev/null; then
    HOME=/home/user DOC=$doc VELQUOR=$velquor OUT=$out \
        unshare -rm sh -c "mount -t tmpfs tmpfs /home && $session"
else
    echo "screenshot: no private /home here; the status bar shows $scratch/home" >&2
    HOME=$scratch/home DOC=$doc VELQUOR=$velquor OUT=$out sh -c "$session"
fi
echo "$out"
