#!/bin/sh
# asciidoctor.js with asciidoctor-kroki, from npm, builds a page against velquor-render --serve:
# the pictures it links and the ones it fetches are Velquor's drawings of the page's WaveDrom blocks.
# usage: asciidoctor_kroki.sh VELQUOR_RENDER WORKDIR
set -eu
render=$1
work=$2
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$work/npm"
cp "$here/npm/package.json" "$here/npm/package-lock.json" "$work/npm/"
if ! command -v npm >/dev/null || ! npm ci --prefix "$work/npm" --no-audit --no-fund >"$work/npm.log" 2>&1; then
    echo "SKIP: the npm packages could not be installed (see $work/npm.log)"
    exit 77
fi
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
"$render" --serve "127.0.0.1:$port" 2>"$work/server.log" &
pid=$!
trap 'kill $pid 2>/dev/null || true' EXIT
for _ in $(seq 100); do
    curl -sf "http://127.0.0.1:$port/health" >/dev/null && break
    sleep 0.1
done
rm -rf "$work/page"
mkdir -p "$work/page"
NODE_PATH="$work/npm/node_modules" node "$here/kroki_page.js" "http://127.0.0.1:$port" "$work/page"

fail() { echo "FAIL: $*"; cat "$work/server.log"; exit 1; }
# Linked: the page points at the server, and each address answers Velquor's picture.
links=$(grep -o "http://127.0.0.1:$port/wavedrom/[a-z]*/[A-Za-z0-9_=-]*" "$work/page/linked.html" || true)
[ "$(echo "$links" | grep -c /wavedrom/svg/)" = 1 ] || fail "no SVG link in the page: $links"
[ "$(echo "$links" | grep -c /wavedrom/png/)" = 1 ] || fail "no PNG link in the page: $links"
for url in $links; do
    curl -sf -o "$work/page/picture" "$url" || fail "$url was not answered"
    # Velquor's pictures carry the document they were drawn from: the imported clock row.
    python3 - "$work/page/picture" <<'PY' || fail "$url is not Velquor's picture"
import base64, re, sys, zlib
data = open(sys.argv[1], "rb").read()
if data.startswith(b"<?xml"):
    doc = base64.b64decode(re.search(rb'<velquor:document encoding="base64">([^<]*)<', data).group(1))
else:
    assert data.startswith(b"\x89PNG")
    at, doc = 8, b""
    while at < len(data):
        n = int.from_bytes(data[at:at + 4], "big")
        kind, body = data[at + 4:at + 8], data[at + 8:at + 8 + n]
        if kind == b"zTXt" and body.startswith(b"Velquor document\0"):
            doc = base64.b64decode(zlib.decompress(body[len(b"Velquor document\0") + 1:]))
        at += 12 + n
assert b"Imported from WaveDrom" in doc, doc[:80]
assert b"clk" in doc or b"ready" in doc, doc
PY
done
# Fetched: the pictures are saved beside the page and the page points at the files.
svg=$(ls "$work/page/images/"*.svg 2>/dev/null | head -1)
[ -n "$svg" ] || fail "no SVG fetched: $(ls -R "$work/page")"
grep -q "velquor:document" "$svg" || fail "$svg is not Velquor's"
grep -q "images/$(basename "$svg")" "$work/page/fetched.html" || fail "the page does not show $svg"
ls "$work/page/images/"*.png >/dev/null 2>&1 || fail "no PNG fetched"
grep -q "GET /wavedrom/svg/\[" "$work/server.log" || fail "the server logged no GET"
grep -q "POST /wavedrom/svg " "$work/server.log" || fail "the server logged no POST"
echo "asciidoctor-kroki drew $(echo "$links" | wc -l) linked and $(ls "$work/page/images" | wc -l) fetched pictures through Velquor"
