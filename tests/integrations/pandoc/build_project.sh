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
# One of the pictures reopens as the first block, whatever the order of their names.
found=0
while read -r picture; do
    "$render" --extract "$work/a/$picture" -o "$work/extracted" || fail "--extract $picture"
    cmp -s "$work/extracted" "$work/write.vqd" && found=$((found + 1))
done <"$work/svgs"
[ $found -eq 1 ] || fail "no picture reopens as the first block"
grep -q 'alt="Timing diagram: CLK, CS, DATA"' "$work/a/manual.html" || fail "alt text is not the signal names"
# The cache keeps pictures and their digests, no documents or run folders.
leftover=$(find "$work/a/velquor-images" -mindepth 1 ! -name '*.svg' ! -name '*.sha1' ! -name .velquor-pictures)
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

# An unchanged rebuild draws nothing: velquor-render only describes the three option sets.
before=$(runs)
build "$work/a" -s manual.md -o manual.html || { cat "$work/err"; fail "second HTML build"; }
[ "$(runs)" -eq $((before + 3)) ] && [ "$(tail -n 3 "$work/runs.log" | grep -c -- '^--describe ')" -eq 3 ] \
    || { cat "$work/runs.log"; fail "an unchanged rebuild did more than describe its diagrams"; }
before=$(renders)

sed -i 's/^   CLK=~_~_~_~_~_~_$/   CLK=~_~_~_~_~_~_~_/' "$work/a/manual.md"
build "$work/a" -s manual.md -o manual.html || { cat "$work/err"; fail "build after an edit"; }
[ "$(renders)" -eq $((before + 1)) ] || fail "the edited diagram took other than one run"
[ "$(grep -- '^--out-dir ' "$work/runs.log" | tail -n 1 | grep -o '\.txt' | wc -l)" -eq 1 ] \
    || fail "more than the edited diagram rendered"

# The open bus is on line 9 of broken.md and line 2 of the file the last block names; a second
# build repeats the warnings from the cache.
for attempt in first second; do
    build "$work/a" -s broken.md -o broken.html && fail "$attempt broken build passed"
    grep -q '^broken\.md:9:[0-9]*: warning: ' "$work/err" \
        || { cat "$work/err"; fail "$attempt broken build: no warning at broken.md:9"; }
    grep -q '^waves/open\.vqd:2:[0-9]*: warning: ' "$work/err" \
        || { cat "$work/err"; fail "$attempt broken build: no warning at waves/open.vqd:2"; }
done

# Block text becomes Windows-1252, the page of Velquor documents; a diagram with a character it
# cannot hold is not drawn, and the error names its line and column.
printf '```velquor\nT\342\202\254=~_\n```\n\n```velquor\n\316\251=~_\n```\n' >"$work/a/page.md"
build "$work/a" page.md -o page.html && fail "a character outside Windows-1252 passed"
grep -q '^page\.md:6:1: error: diagram not drawn: U+03A9 "Ω" cannot be written in Windows-1252, the code page of Velquor documents \[not-in-code-page\]' "$work/err" \
    || { cat "$work/err"; fail "no error for U+03A9 at its line"; }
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
# VELQUOR_FATAL_WARNINGS ends pandoc with the message alone, no traceback.
build "$work/a" -s broken.md -o broken.html
status=$?
[ $status -eq 83 ] || fail "a fatal warning ended with status $status"
[ "$(tail -n 1 "$work/err")" = "velquor: warnings are fatal (VELQUOR_FATAL_WARNINGS)" ] \
    || { cat "$work/err"; fail "the fatal warning did not end with its message"; }
grep -qi 'traceback\|Error running filter' "$work/err" && { cat "$work/err"; fail "a fatal warning printed a traceback"; }

# Files are read from the working folder, the resource path and the input's folder only, links
# resolved, unless VELQUOR_ALLOWED_DIRS names their folder; under --sandbox never outside the
# working folder, and velquor-dir never leaves it.
crlf 'OUT=~_~_' >"$work/outside.vqd"
cp "$(dirname "$render")/Velquor.ini" "$work/outside.ini"
ln -s "$work/outside.vqd" "$work/a/waves/link.vqd"
printf '```{.velquor file="../outside.vqd"}\n```\n\n```{.velquor file="/etc/os-release"}\n```\n\n```{.velquor file="waves/link.vqd"}\n```\n\n```{.velquor settings="../outside.ini"}\nA=~_\n```\n' \
    >"$work/a/escape.md"
for sandbox in "" --sandbox; do
    VELQUOR_ALLOWED_DIRS=$([ -n "$sandbox" ] && echo "$work") build "$work/a" $sandbox escape.md -o escape.html \
        && fail "files outside the working folder passed $sandbox"
    for row in "2 ../outside.vqd" "5 /etc/os-release" "8 waves/link.vqd" "11 ../outside.ini"; do
        set -- $row
        grep -q "^escape\.md:$1: error: $2 is outside the working folder" "$work/err" \
            || { cat "$work/err"; fail "$2 not refused at line $1 $sandbox"; }
    done
    grep -qs "<img" "$work/a/escape.html" && fail "a file outside was drawn $sandbox"
done
VELQUOR_FATAL_WARNINGS= VELQUOR_ALLOWED_DIRS="$work" build "$work/a" escape.md -o escape.html
[ "$(grep -c '<img' "$work/a/escape.html")" -eq 3 ] || { cat "$work/err"; fail "VELQUOR_ALLOWED_DIRS did not widen the rule"; }
printf -- '---\nvelquor-dir: ../elsewhere\n---\n\n```velquor\nA=~_\n```\n' >"$work/a/dir.md"
build "$work/a" dir.md -o dir.html && fail "velquor-dir outside the working folder passed"
grep -q "error: velquor-dir ../elsewhere is outside the working folder" "$work/err" || { cat "$work/err"; fail "velquor-dir not refused"; }
[ -e "$work/elsewhere" ] && fail "velquor-dir wrote outside the working folder"

# The picture folder is the user's alone; a picture changed in it is drawn again.
mkdir -m 777 "$work/open"
VELQUOR_CACHE_DIR="$work/open" build "$work/a" -s manual.md -o manual.html && fail "an open folder passed"
grep -q "picture folder $work/open is not yours alone" "$work/err" || { cat "$work/err"; fail "open folder used"; }
[ -z "$(ls -A "$work/open")" ] || fail "something was written into the open folder"
sed -i 's|</svg>|<script>alert(1)</script></svg>|' "$work/b/velquor-images/"*.svg
build "$work/b" -s manual.md -o manual.html || { cat "$work/err"; fail "build after the folder changed"; }
grep -q 'alert(1)' "$work/b/velquor-images/"*.svg && fail "changed pictures were kept"

# HTML: a PDF becomes SVG with a warning; the <img> is the SVG's size times the zoom, in a block
# that scrolls sideways.
printf '```{.velquor format=pdf}\nA=~_\n```\n\n```{.velquor zoom=1}\nA=~_\n```\n' >"$work/b/sized.md"
build "$work/b" sized.md -o sized.html && fail "format=pdf in HTML passed without a word"
grep -q "^sized\.md:2: warning: a PDF cannot be shown by an HTML page; drawn as svg" "$work/err" \
    || { cat "$work/err"; fail "no warning for format=pdf"; }
VELQUOR_FATAL_WARNINGS= build "$work/b" --wrap=none sized.md -o sized.html
grep -q '\.pdf"' "$work/b/sized.html" && fail "HTML points to a PDF"
own=$(sed -n 's/^<svg [^>]* width="\([0-9]*\)".*/\1/p' "$work/b/$(grep -o 'velquor-images/[0-9a-f]*\.svg' "$work/b/sized.html" | head -n 1)")
widths=$(grep -o '<img [^>]*>' "$work/b/sized.html" | sed 's/.* width="\([0-9]*\)".*/\1/' | tr '\n' ' ')
[ "$widths" = "$(awk "BEGIN { printf \"%d %d \", $own * 1.5 + 0.5, $own }")" ] || fail "widths $widths for $own"
[ "$(grep -c '<div class="velquor-scroll" style="overflow-x:auto">' "$work/b/sized.html")" -eq 2 ] || fail "no scrolling block"
grep -q '<img [^>]*style="max-width:none"' "$work/b/sized.html" || fail "the picture may shrink"

# Pictures of diagrams that are gone leave the folder; other pages' pictures and the user's
# files stay.
echo mine >"$work/b/velquor-images/mine.svg"
printf '```{.velquor zoom=1}\nA=~_~_\n```\n' >"$work/b/sized.md"
VELQUOR_FATAL_WARNINGS= build "$work/b" sized.md -o sized.html || { cat "$work/err"; fail "build after an edit"; }
[ "$(ls "$work/b/velquor-images/"*.svg | wc -l)" -eq 6 ] || { ls "$work/b/velquor-images"; fail "old pictures stayed or others left"; }
[ "$(cat "$work/b/velquor-images/mine.svg")" = mine ] || fail "the user's file was touched"
for picture in $(grep -o 'velquor-images/[0-9a-f]*\.svg' "$work/b/manual.html"); do
    [ -s "$work/b/$picture" ] || fail "another page's $picture was removed"
done

if "$render" --help | grep -q -- '--scheme'; then
    printf -- '---\nvelquor-scheme: auto\n---\n\n```velquor\nA=~_\n```\n' >"$work/b/scheme.md"
    build "$work/b" scheme.md -o scheme.html || { cat "$work/err"; fail "scheme build"; }
    tail -n 1 "$work/runs.log" | grep -q -- '--scheme auto' || fail "--scheme auto not passed"
else
    echo "SKIP: velquor-render lists no --scheme; velquor-scheme was not tried"
fi
echo "pandoc project ok"
