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
# The cache keeps pictures and their warnings, no documents or run folders.
leftover=$(find "$work/a/.asciidoctor/velquor" -mindepth 1 ! -name '*.svg' ! -name '*.warnings' ! -name 'renderer-*')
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

before=$(runs)
build asciidoctor "$work/a" -D out manual.adoc || { cat "$work/err"; fail "second HTML build"; }
[ "$(runs)" -eq "$before" ] || { cat "$work/runs.log"; fail "an unchanged rebuild started velquor-render"; }

printf 'RESET=___~~~~~~~~~\r\nCLK=~_~_~_~_~_~_\r\nREADY=______~~~~~~\r\n' >"$work/a/waves/reset.vqd"
before=$(renders)
build asciidoctor "$work/a" -D out manual.adoc || { cat "$work/err"; fail "build after an edit"; }
[ "$(renders)" -eq $((before + 1)) ] || fail "the edited diagram took other than one run"
tail -n 1 "$work/runs.log" | grep -qE '^--out-dir [^ ]+ ([^ ]+ )*([^ ]+/)?[0-9a-f]{40}\.vqd$' \
    || fail "the run after an edit: $(tail -n 1 "$work/runs.log")"
[ "$(tail -n 1 "$work/runs.log" | grep -o '\.vqd' | wc -l)" -eq 1 ] || fail "more than the edited diagram rendered"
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

# Block text becomes Windows-1252, the page of Velquor documents; what it cannot hold is a warning.
printf '[velquor,euro]\n----\nT\342\202\254=~_\n----\n\n[velquor,omega]\n----\n\316\251=~_\n----\n' >"$work/a/page.adoc"
build asciidoctor "$work/a" -D out page.adoc && fail "a character outside Windows-1252 passed"
grep -q '^asciidoctor: WARNING: page.adoc: line 8: velquor: U+03A9 cannot be written in Windows-1252' "$work/err" \
    || { cat "$work/err"; fail "no warning for U+03A9 at its line"; }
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
echo "asciidoctor project ok"
