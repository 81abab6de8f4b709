#!/bin/sh
# A small Markdown project built with Debian's pandoc and the Velquor filter into HTML, LaTeX and
# docx, warnings fatal, through a velquor-render wrapper that logs every run.
# Usage: build_project.sh VELQUOR_RENDER SOURCE_DIR
set -u
render=$1
source=$2
command -v pandoc >/dev/null 2>&1 || { echo "SKIP: pandoc missing"; exit 77; }
. "$(dirname "$0")/../logged_render.sh"

export VELQUOR_RENDER="$work/bin/velquor-render" VELQUOR_FATAL_WARNINGS=1
unset VELQUOR_CACHE_DIR
# build DIR ARGS...: stderr kept in $work/err, the exit status returned.
build() {
    dir=$1
    shift
    (cd "$dir" && pandoc --fail-if-warnings --lua-filter "$source/integrations/pandoc/velquor.lua" "$@") 2>"$work/err"
}
crlf() { printf '%s\r\n' "$@"; }
reopens() {
    "$render" --extract "$1" -o "$work/extracted" || fail "--extract $1"
    cmp -s "$work/extracted" "$2" || fail "$1 does not reopen as its document"
}
# The pictures a page refers to, one a line.
referenced() { grep -o "$1" "$2" | sed "s/^$3//" | sort -u; }

crlf 'CLK=~~__~~__~~__~~__' 'CS=~~~\________/~~~~' 'DATA=--[ADDR*DATA]--' >"$work/write.vqd"
crlf 'RESET=___~~~~~~~~~' 'CLK=~_~_~_~_~_~_' >"$work/reset.vqd"

cp -r "$source/tests/integrations/pandoc/project" "$work/a"
build "$work/a" -s manual.md -o manual.html || { cat "$work/err"; fail "HTML build"; }
[ -s "$work/err" ] && { cat "$work/err"; fail "HTML build warned"; }
referenced 'src="velquor-images/[0-9a-f]*\.svg"' "$work/a/manual.html" 'src="' | tr -d '"' >"$work/svgs"
[ "$(wc -l <"$work/svgs")" -eq 4 ] || { cat "$work/svgs"; fail "HTML does not refer to 4 SVG pictures"; }
while read -r picture; do [ -s "$work/a/$picture" ] || fail "$picture missing"; done <"$work/svgs"
reopens "$work/a/$(sed -n 1p "$work/svgs")" "$work/write.vqd" 2>/dev/null ||
    reopens "$work/a/$(sed -n 2p "$work/svgs")" "$work/write.vqd"
grep -q 'alt="Timing diagram: CLK, CS, DATA"' "$work/a/manual.html" || fail "alt text is not the signal names"
# The cache keeps pictures and their warnings, no documents or run folders.
leftover=$(find "$work/a/velquor-images" -mindepth 1 ! -name '*.svg' ! -name '*.warnings' ! -name 'renderer-*')
[ -z "$leftover" ] || fail "left in the cache: $leftover"
grep -q '<figcaption>The reset sequence</figcaption>' "$work/a/manual.html" || fail "caption did not make a figure"
[ "$(renders)" -eq 3 ] || { cat "$work/runs.log"; fail "expected 3 render runs (three option sets)"; }
grep -q -- '--no-letters' "$work/runs.log" || fail "the .no-letters class was not passed on"

build "$work/a" -s manual.md -o manual.tex || { cat "$work/err"; fail "LaTeX build"; }
referenced 'includegraphics{velquor-images/[0-9a-f]*\.pdf}' "$work/a/manual.tex" 'includegraphics{' | tr -d '}' >"$work/pdfs"
[ "$(wc -l <"$work/pdfs")" -eq 4 ] || fail "LaTeX does not include 4 PDF pictures"
while read -r picture; do
    head -c 5 "$work/a/$picture" | grep -q '%PDF-' || fail "$picture is not a PDF"
done <"$work/pdfs"

# The LaTeX run itself takes the PDF pictures (their text stays text).
if command -v pdflatex >/dev/null 2>&1; then
    build "$work/a" manual.md -o manual.pdf || { cat "$work/err"; fail "PDF build through LaTeX"; }
    if command -v pdftotext >/dev/null 2>&1; then
        pdftotext "$work/a/manual.pdf" - | grep -qx RESET || fail "the PDF lacks the reset diagram"
    fi
else
    echo "note: pdflatex missing, LaTeX not run"
fi

build "$work/a" manual.md -o manual.docx || { cat "$work/err"; fail "docx build"; }
set -- "$work"/a/velquor-images/*.png
[ $# -eq 4 ] || fail "expected 4 PNG pictures for docx, got $#"
found=0
for picture in "$@"; do
    "$render" --extract "$picture" -o "$work/extracted" || fail "--extract $picture"
    cmp -s "$work/extracted" "$work/reset.vqd" && found=$((found + 1))
    cmp -s "$work/extracted" "$work/a/waves/ready.vqd" && found=$((found + 1))
done
[ $found -eq 2 ] || fail "the PNGs do not reopen as the reset block and the ready.vqd file"
if command -v unzip >/dev/null 2>&1; then
    [ "$(unzip -l "$work/a/manual.docx" | grep -c 'media/.*\.png')" -eq 4 ] || fail "docx does not embed 4 PNGs"
fi

before=$(runs)
build "$work/a" -s manual.md -o manual.html || { cat "$work/err"; fail "second HTML build"; }
[ "$(runs)" -eq "$before" ] || { cat "$work/runs.log"; fail "an unchanged rebuild started velquor-render"; }
before=$(renders)

sed -i 's/^   CLK=~_~_~_~_~_~_$/   CLK=~_~_~_~_~_~_~_/' "$work/a/manual.md"
build "$work/a" -s manual.md -o manual.html || { cat "$work/err"; fail "build after an edit"; }
[ "$(renders)" -eq $((before + 1)) ] || fail "the edited diagram took other than one run"
[ "$(tail -n 1 "$work/runs.log" | grep -o '\.vqd' | wc -l)" -eq 1 ] || fail "more than the edited diagram rendered"

# The open bus is on line 9 of broken.md and line 2 of the file the last block names; a second
# build repeats the warnings from the cache.
for attempt in first second; do
    build "$work/a" -s broken.md -o broken.html && fail "$attempt broken build passed"
    grep -q '^broken\.md:9:[0-9]*: warning: ' "$work/err" \
        || { cat "$work/err"; fail "$attempt broken build: no warning at broken.md:9"; }
    grep -q '^waves/open\.vqd:2:[0-9]*: warning: ' "$work/err" \
        || { cat "$work/err"; fail "$attempt broken build: no warning at waves/open.vqd:2"; }
done

# Block text becomes Windows-1252, the page of Velquor documents; what it cannot hold is a warning.
printf '```velquor\nT\342\202\254=~_\n```\n\n```velquor\n\316\251=~_\n```\n' >"$work/a/page.md"
build "$work/a" page.md -o page.html && fail "a character outside Windows-1252 passed"
grep -q '^page\.md:6: warning: U+03A9 cannot be written in Windows-1252' "$work/err" \
    || { cat "$work/err"; fail "no warning for U+03A9 at its line"; }
printf 'T\200=~_\r\n' >"$work/euro.vqd"
VELQUOR_FATAL_WARNINGS= build "$work/a" page.md -o page.html 2>/dev/null
reopens "$work/a/$(grep -o 'velquor-images/[0-9a-f]*\.svg' "$work/a/page.html" | head -n 1)" "$work/euro.vqd"

# Two clean builds give the same bytes, pictures and pages alike.
for copy in b c; do
    cp -r "$source/tests/integrations/pandoc/project" "$work/$copy"
    for out in manual.html manual.tex; do
        build "$work/$copy" -s manual.md -o $out || { cat "$work/err"; fail "clean build $copy $out"; }
    done
done
diff -r "$work/b" "$work/c" || fail "two clean builds differ"
echo "pandoc project ok"
