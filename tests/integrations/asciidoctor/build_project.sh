#!/bin/sh
# A small Asciidoctor project built with Debian's asciidoctor and asciidoctor-pdf, warnings fatal
# (--failure-level WARN), through a velquor-render wrapper that logs every run.
# Usage: build_project.sh VELQUOR_RENDER SOURCE_DIR
set -u
render=$1
source=$2
command -v asciidoctor >/dev/null 2>&1 || { echo "SKIP: asciidoctor missing"; exit 77; }
. "$(dirname "$0")/../logged_render.sh"

# build TOOL DIR ARGS...: stderr kept in $work/err, the exit status returned.
build() {
    tool=$1 dir=$2
    shift 2
    (cd "$dir" && "$tool" -r "$source/integrations/asciidoctor/velquor.rb" \
        -a velquor-render="$work/bin/velquor-render" --failure-level WARN "$@") 2>"$work/err"
}
crlf() { printf '%s\r\n' "$@"; }
# reopens PICTURE EXPECTED_FILE: the picture carries exactly its document.
reopens() {
    "$render" --extract "$1" -o "$work/extracted" || fail "--extract $1"
    cmp -s "$work/extracted" "$2" || fail "$1 does not reopen as its document"
}

cp -r "$source/tests/integrations/asciidoctor/project" "$work/a"
build asciidoctor "$work/a" -D out manual.adoc || { cat "$work/err"; fail "HTML build"; }
[ -s "$work/err" ] && { cat "$work/err"; fail "HTML build warned"; }
html=$work/a/out/manual.html
set -- "$work"/a/out/*.svg
[ $# -eq 4 ] || fail "expected 4 SVG pictures, got: $*"
for picture in "$@"; do
    name=$(basename "$picture")
    grep -q "<img src=\"$name\"" "$html" || fail "HTML does not refer to $name"
done
crlf 'CLK=~~__~~__~~__~~__' 'CS=~~~\________/~~~~' 'DATA=--[ADDR*DATA]--' >"$work/write-cycle.vqd"
reopens "$work/a/out/write-cycle.svg" "$work/write-cycle.vqd"
reopens "$work/a/out/reset.svg" "$work/a/waves/reset.vqd"
grep -q 'alt="Timing diagram: CLK, CS, DATA"' "$html" || fail "alt text is not the signal names"
# The cache keeps pictures and their digests, no documents or run folders.
leftover=$(find "$work/a/.asciidoctor/velquor" -mindepth 1 ! -name '*.svg' ! -name '*.sha256')
[ -z "$leftover" ] || fail "left in the cache: $leftover"
# One run per option set: three screen diagrams share one, the export one has its own.
[ "$(renders)" -eq 2 ] || { cat "$work/runs.log"; fail "expected 2 render runs"; }

if command -v asciidoctor-pdf >/dev/null 2>&1; then
    before=$(renders)
    build asciidoctor-pdf "$work/a" -D out manual.adoc || { cat "$work/err"; fail "PDF build"; }
    [ -s "$work/err" ] && { cat "$work/err"; fail "PDF build warned"; }
    [ -s "$work/a/out/manual.pdf" ] || fail "no PDF"
    # The PDF embeds the same SVG pictures: nothing to render.
    [ "$(renders)" -eq "$before" ] || fail "the PDF build rendered again"
    if command -v pdftotext >/dev/null 2>&1; then
        pdftotext "$work/a/out/manual.pdf" - | grep -qx RESET || fail "the PDF lacks the reset diagram"
    fi
else
    echo "note: asciidoctor-pdf missing, PDF not built"
fi

# An unchanged rebuild draws nothing: velquor-render only describes the two option sets.
before=$(runs)
build asciidoctor "$work/a" -D out manual.adoc || { cat "$work/err"; fail "second HTML build"; }
[ "$(runs)" -eq $((before + 2)) ] && [ "$(tail -n 2 "$work/runs.log" | grep -c -- '^--describe ')" -eq 2 ] \
    || { cat "$work/runs.log"; fail "an unchanged rebuild did more than describe its diagrams"; }

printf 'RESET=___~~~~~~~~~\r\nCLK=~_~_~_~_~_~_\r\nREADY=______~~~~~~\r\n' >"$work/a/waves/reset.vqd"
before=$(renders)
build asciidoctor "$work/a" -D out manual.adoc || { cat "$work/err"; fail "build after an edit"; }
[ "$(renders)" -eq $((before + 1)) ] || fail "the edited diagram took other than one run"
last_render() { grep -- '^--out-dir ' "$work/runs.log" | tail -n 1; }
last_render | grep -qE '^--out-dir [^ ]+ --report json ([^ ]+ )*[^ ]+/[0-9]+\.vqd$' \
    || fail "the run after an edit: $(last_render)"
[ "$(last_render | grep -o '\.vqd' | wc -l)" -eq 1 ] || fail "more than the edited diagram rendered"
reopens "$work/a/out/reset.svg" "$work/a/waves/reset.vqd"

# A bus left open is reported at its line in the .adoc, a missing file at its macro; the second
# build reports the warning again from the cache.
for attempt in first second; do
    build asciidoctor "$work/a" -D out broken.adoc && fail "$attempt broken build passed"
    grep -q '^asciidoctor: WARNING: broken.adoc: line 8: velquor: ' "$work/err" \
        || { cat "$work/err"; fail "$attempt broken build: no warning at broken.adoc line 8"; }
    grep -q '^asciidoctor: ERROR: broken.adoc: line 11: velquor: cannot read waves/missing.vqd' "$work/err" \
        || { cat "$work/err"; fail "$attempt broken build: missing file not reported at line 11"; }
done

# Block text becomes Windows-1252, the page of Velquor documents; a diagram with a character it
# cannot hold is not drawn, and the error names its line and column.
printf '[velquor,euro]\n----\nT\342\202\254=~_\n----\n\n[velquor,omega]\n----\n\316\251=~_\n----\n' >"$work/a/page.adoc"
build asciidoctor "$work/a" -D out page.adoc && fail "a character outside Windows-1252 passed"
grep -q '^asciidoctor: ERROR: page.adoc: line 8: velquor: diagram not drawn: U+03A9 "Ω" cannot be written in Windows-1252, the code page of Velquor documents (column 1) \[not-in-code-page\]' "$work/err" \
    || { cat "$work/err"; fail "no error for U+03A9 at its line"; }
printf 'T\200=~_\r\n' >"$work/euro.vqd"
reopens "$work/a/out/euro.svg" "$work/euro.vqd"

# Many diagrams of one option set: one run for all of them.
i=0
while [ $i -lt 40 ]; do
    printf '[velquor]\n----\nCLK=~_~_\nN%d=~~__\n----\n\n' $i
    i=$((i + 1))
done >"$work/a/many.adoc"
before=$(renders)
build asciidoctor "$work/a" -D out many.adoc || { cat "$work/err"; fail "build of 40 diagrams"; }
[ "$(grep -c '<img src="velquor-[0-9a-f]*\.svg"' "$work/a/out/many.html")" -eq 40 ] || fail "not 40 pictures"
[ "$(renders)" -eq $((before + 1)) ] || fail "40 diagrams took other than one run"

# Two clean builds give the same bytes, pictures and pages alike.
for copy in b c; do
    cp -r "$source/tests/integrations/asciidoctor/project" "$work/$copy"
    build asciidoctor "$work/$copy" -D out manual.adoc || { cat "$work/err"; fail "clean build $copy"; }
    if command -v asciidoctor-pdf >/dev/null 2>&1; then
        build asciidoctor-pdf "$work/$copy" -D out manual.adoc || { cat "$work/err"; fail "clean PDF build $copy"; }
    fi
done
diff -r "$work/b/out" "$work/c/out" || fail "two clean builds differ"
cmp -s "$work/b/out/reset.svg" "$work/a/out/reset.svg" && fail "the edit did not change the picture"
# Safe and secure modes, and the API's default: pictures land where the HTML points, in the -D
# folder outside the document's own, never in a copy of its path under the document's folder.
ext="$source/integrations/asciidoctor/velquor.rb"
for mode in safe secure api; do
    rm -rf "$work/site"
    if [ $mode = api ]; then
        (cd "$work" && ruby -e 'require "asciidoctor"; require ARGV[0]
            Asciidoctor.convert_file("b/manual.adoc", to_dir: "site", mkdirs: true, attributes: { "velquor-render" => ARGV[1] })' \
            "$ext" "$work/bin/velquor-render") 2>"$work/err" || { cat "$work/err"; fail "API build"; }
    else
        (cd "$work" && asciidoctor -S $mode -r "$ext" -a velquor-render="$work/bin/velquor-render" --failure-level WARN \
            -D "$work/site" b/manual.adoc) 2>"$work/err" || { cat "$work/err"; fail "$mode build"; }
    fi
    [ -d "$work/b/$work" ] && fail "$mode: pictures written under the document's folder"
    set -- $(grep -o '<img src="[^"]*"' "$work/site/manual.html" | sed 's/<img src="//; s/"$//')
    # Secure mode leaves the included chapter out.
    [ $# -eq "$([ $mode = safe ] && echo 4 || echo 3)" ] || fail "$mode: $# pictures in the page"
    for picture in "$@"; do [ -s "$work/site/$picture" ] || fail "$mode: $picture is not where the page points"; done
done

# The cache folder is the user's alone; a picture changed in it is drawn again.
mkdir -m 777 "$work/open-cache"
VELQUOR_CACHE_DIR="$work/open-cache" build asciidoctor "$work/b" -D out manual.adoc && fail "an open cache passed"
grep -q "velquor: cache folder $work/open-cache is not yours alone" "$work/err" || { cat "$work/err"; fail "open cache used"; }
[ -z "$(ls -A "$work/open-cache")" ] || fail "something was written into the open cache"
sed -i 's|</svg>|<script>alert(1)</script></svg>|' "$work/b/.asciidoctor/velquor/"*.svg
rm -rf "$work/b/out"
before=$(renders)
build asciidoctor "$work/b" -D out manual.adoc || { cat "$work/err"; fail "build after the cache changed"; }
[ "$(renders)" -gt "$before" ] || fail "changed pictures were taken from the cache"
grep -q 'alert(1)' "$work/b/out/"*.svg && fail "a changed cached picture was published"

# A link planted under a picture's name is replaced, never written through.
echo keep >"$work/victim"
for picture in "$work"/b/out/*.svg; do rm "$picture" && ln -s "$work/victim" "$picture"; done
build asciidoctor "$work/b" -D out manual.adoc || { cat "$work/err"; fail "build over planted links"; }
[ "$(cat "$work/victim")" = keep ] || fail "a picture was written through a planted link"
for picture in "$work"/b/out/*.svg; do [ -L "$picture" ] && fail "$picture is still a link"; done

# Files are read from the base folder only, links resolved, in every safe mode, unless the command
# line allows their folder; a document cannot allow it itself.
crlf 'OUT=~_~_' >"$work/outside.vqd"
cp "$(dirname "$render")/Velquor.ini" "$work/outside.ini"
ln -s "$work/outside.vqd" "$work/b/waves/link.vqd"
printf ':velquor-allowed-dirs: /\n\nvelquor::../outside.vqd[]\n\nvelquor::waves/link.vqd[]\n\n[velquor,settings=../outside.ini]\n----\nA=~_\n----\n' \
    >"$work/b/escape.adoc"
for mode in unsafe safe; do
    build asciidoctor "$work/b" -S $mode -D out escape.adoc && fail "$mode: files outside the base folder passed"
    for row in "3 ../outside.vqd" "5 waves/link.vqd" "9 ../outside.ini"; do
        set -- $row
        grep -qF "ERROR: escape.adoc: line $1: velquor: $2 is outside the document's base folder ($work/b); pass its folder with -a velquor-allowed-dirs=DIR" \
            "$work/err" || { cat "$work/err"; fail "$mode: $2 not refused at line $1"; }
    done
done
grep -q 'OUT' "$work/b/out/escape.html" && fail "a file outside the base folder was shown"
build asciidoctor "$work/b" -a velquor-allowed-dirs="$work" -D out escape.adoc \
    || { cat "$work/err"; fail "-a velquor-allowed-dirs did not widen the rule"; }
[ "$(grep -c '<img src=' "$work/b/out/escape.html")" -eq 3 ] || fail "allowed files not drawn"

# HTML: a PDF falls back to SVG with a warning; the <img> is the SVG's size times the zoom, in a
# block that scrolls sideways.
printf '[velquor,format=pdf]\n----\nA=~_\n----\n\n[velquor,target=one,zoom=1]\n----\nA=~_\n----\n\n[velquor,target=two]\n----\nA=~_~\n----\n' \
    >"$work/b/sized.adoc"
build asciidoctor "$work/b" -D out sized.adoc && fail "format=pdf in HTML passed without a word"
grep -q "WARNING: sized.adoc: line 3: velquor: a PDF cannot be shown by an HTML page; drawn as svg" "$work/err" \
    || { cat "$work/err"; fail "no warning for format=pdf"; }
grep -q '\.pdf"' "$work/b/out/sized.html" && fail "HTML points to a PDF"
for zoom in 1.5 2; do
    build asciidoctor "$work/b" -a velquor-zoom=$zoom -D out sized.adoc
    own=$(sed -n 's/^<svg [^>]* width="\([0-9]*\)".*/\1/p' "$work/b/out/one.svg")
    widths=$(grep -o '<img src="[^"]*" [^>]*>' "$work/b/out/sized.html" | sed 's/.* width="\([0-9]*\)".*/\1/' | tr '\n' ' ')
    # The first diagram is the second's document at the default zoom, the second at zoom=1.
    expected=$(awk "BEGIN { printf \"%d %d\", $own * $zoom + 0.5, $own }")
    [ "$(echo "$widths" | cut -d' ' -f1-2)" = "$expected" ] || fail "zoom $zoom: widths $widths for $own"
done
grep -q '<div class="imageblock velquor">' "$work/b/out/sized.html" && grep -q 'overflow-x:auto' "$work/b/out/sized.html" \
    || fail "no scrolling block"

# Pictures of diagrams that are gone leave the images folder, the user's own files stay.
echo mine >"$work/b/out/mine.svg"
printf '[velquor,target=one,zoom=1]\n----\nA=~_\n----\n' >"$work/b/sized.adoc"
build asciidoctor "$work/b" -D out sized.adoc || { cat "$work/err"; fail "build after removing diagrams"; }
[ -e "$work/b/out/two.svg" ] && fail "the picture of a removed diagram stayed"
[ -s "$work/b/out/one.svg" ] || fail "a used picture was removed"
cp "$work/b/out/one.svg" "$work/one.svg" && echo '<!-- edited -->' >>"$work/b/out/one.svg"
printf 'No diagrams.\n' >"$work/b/sized.adoc"
build asciidoctor "$work/b" -D out sized.adoc || { cat "$work/err"; fail "build without diagrams"; }
[ -s "$work/b/out/one.svg" ] || fail "a picture the user changed was removed"
[ "$(cat "$work/b/out/mine.svg")" = mine ] || fail "the user's file was touched"
[ -s "$work/b/out/write-cycle.svg" ] || fail "another page's picture was removed"

if "$render" --help | grep -q -- '--scheme'; then
    printf '[velquor,scheme=auto]\n----\nA=~_\n----\n' >"$work/b/scheme.adoc"
    build asciidoctor "$work/b" -D out scheme.adoc || { cat "$work/err"; fail "scheme build"; }
    tail -n 1 "$work/runs.log" | grep -q -- '--scheme auto' || fail "--scheme auto not passed"
    grep -q 'prefers-color-scheme' "$work/b/out/"velquor-*.svg || fail "no picture follows the scheme"
else
    echo "SKIP: velquor-render lists no --scheme; the scheme attribute was not tried"
fi
echo "asciidoctor project ok"
