#!/bin/sh
# The Sphinx extension on Debian's Sphinx: a real project built with warnings fatal, in parallel,
# as HTML and LaTeX, rebuilt unchanged and after an edit, with a broken diagram, and twice clean.
# Usage: sphinx.sh VELQUOR_RENDER SOURCE_DIR
RENDER=$1
src=$2
. "$src/tests/integrations/common.sh"
export PYTHONPATH="$src/integrations/python"
sphinx() { /usr/bin/python3 -m sphinx -q -W -j auto -D velquor_render="$wrapper" "$@"; }

cp -r "$src/tests/integrations/sphinx" "$work/project"
p="$work/project"
sphinx -b html "$p" "$work/build/html" 2>"$work/err" || { cat "$work/err"; fail "html build"; }
[ "$(runs)" = 2 ] || fail "three diagrams in two option sets took $(runs) runs"
[ "$(ls "$work/build/html/_images" | grep -c '\.svg$')" = 3 ] || fail "HTML pictures: $(ls "$work/build/html/_images")"
grep -q '<img alt="Timing diagram: CLK, CS, DATA" [^>]*src="_images/[0-9a-f]*\.svg"' "$work/build/html/index.html" \
    || fail "index.html does not show the file diagram as SVG"
grep -q 'Fig. 1' "$work/build/html/index.html" || fail "the caption makes no numbered figure"
grep -q 'width="200px"' "$work/build/html/more.html" || fail "width lost"
expected=$( (hex_of 'CLK=~_~_~_~_\r\nCS=~~____~~\r\nDATA=--[A*B]--\r\n'; hex_of 'MARK=__|~~|__\r\n';
             hex_of 'SEL=__~~~~__\r\nACK=____~~__\r\n') | sort)
[ "$(documents_of "$work/build/html/_images")" = "$expected" ] || fail "pictures do not reopen as their documents"

reset_log
sphinx -b html "$p" "$work/build/html" 2>"$work/err" || { cat "$work/err"; fail "second html build"; }
none_drawn 2 || fail "an unchanged rebuild drew $(runs) times, described $(described) times: $(cat "$log.other" 2>/dev/null)"

sphinx -b latex "$p" "$work/build/latex" 2>"$work/err" || { cat "$work/err"; fail "latex build"; }
[ "$(runs)" = 2 ] || fail "LaTeX took $(runs) runs"
[ "$(ls "$work/build/latex" | grep -c '\.pdf$')" = 3 ] || fail "LaTeX pictures: $(ls "$work/build/latex")"
grep -q 'sphinxincludegraphics.*[0-9a-f]\{32\}' "$work/build/latex/"*.tex || fail "the .tex includes no diagram"
for f in "$work/build/latex/"*.pdf; do head -c 5 "$f" | grep -q '%PDF-' || fail "$f is no PDF"; done

reset_log
printf 'MARK=__|~~|__|\r\n' >"$p/diagrams/marker.vqd"
sphinx -b html "$p" "$work/build/html" 2>"$work/err" || { cat "$work/err"; fail "build after an edit"; }
[ "$(runs)" = 1 ] && [ "$(drawn)" = 1 ] || fail "an edit drew $(drawn) diagrams in $(runs) runs"
grep -q "$(cd "$work/build/html/_images" && ls -t | head -1)" "$work/build/html/more.html" \
    || fail "the edited page does not show the new picture"

# Broken: a bus left open in a file and inline, a missing file. Each is reported at its place,
# -W fails the build, and without -W the other diagrams are still drawn.
printf 'D=~[x\r\n' >"$p/diagrams/open.vqd"
cat >"$p/broken.rst" <<'RST'
Broken
======

.. velquor:: diagrams/open.vqd

.. velquor::

   OK=~_~_
   D=__<y

.. velquor:: diagrams/missing.vqd

.. velquor:: diagrams/huge.vqd

.. velquor:: diagrams/open.vqd
   :settings: missing.ini
RST
truncate -s 300M "$p/diagrams/huge.vqd"
printf '\n   broken\n' >>"$p/index.rst"
reset_log
if sphinx -b html "$p" "$work/build/html" 2>"$work/err"; then fail "-W let a broken diagram pass"; fi
/usr/bin/python3 -m sphinx -q -D velquor_render="$wrapper" -b html "$p" "$work/build/html" 2>"$work/err" \
    || { cat "$work/err"; fail "build without -W"; }
grep -q "broken.rst:4: WARNING: velquor: diagrams/open.vqd:1:4: bus opened here is still open" "$work/err" \
    || { cat "$work/err"; fail "file diagram warning not at its directive"; }
grep -q "broken.rst:9: WARNING: velquor: column 5: bus opened here is still open" "$work/err" \
    || { cat "$work/err"; fail "inline warning not at its line"; }
grep -q "broken.rst:11: WARNING: velquor: cannot read diagrams/missing.vqd" "$work/err" \
    || { cat "$work/err"; fail "missing file not reported at its directive"; }
grep -q "broken.rst:13: WARNING: velquor: cannot read diagrams/huge.vqd: it is larger than 256 MiB" "$work/err" \
    || { cat "$work/err"; fail "a document over the limit not reported at its directive"; }
grep -q "broken.rst:15: WARNING: velquor: cannot read settings file .*/missing.ini: No such file" "$work/err" \
    || { cat "$work/err"; fail "a missing settings file not reported at its directive"; }
rm "$p/diagrams/huge.vqd"
[ "$(grep -o '_images/[0-9a-f]*\.svg' "$work/build/html/broken.html" | wc -l)" = 2 ] \
    || fail "the broken page lacks its two drawn diagrams"

# Two clean builds from the same sources give the same bytes.
for n in 1 2; do
    rm -rf "$work/clean$n"
    /usr/bin/python3 -m sphinx -q -D velquor_render="$wrapper" -b html "$p" "$work/clean$n/html" 2>/dev/null \
        || fail "clean build $n"
    /usr/bin/python3 -m sphinx -q -D velquor_render="$wrapper" -b latex "$p" "$work/clean$n/latex" 2>/dev/null \
        || fail "clean latex build $n"
done
diff -r -x .doctrees -x .buildinfo "$work/clean1/html" "$work/clean2/html" >/dev/null || fail "HTML differs between clean builds"
diff -r "$work/clean1/html/.doctrees/velquor-cache" "$work/clean2/html/.doctrees/velquor-cache" >/dev/null \
    || fail "pictures differ between clean builds"
for f in "$work/clean1/latex/"*.pdf; do cmp -s "$f" "$work/clean2/latex/${f##*/}" || fail "$f differs"; done

plain() { /usr/bin/python3 -m sphinx -q -D velquor_render="$wrapper" "$@"; }
# The cache lies in the build's own folders, never beside the output folder: a cache planted
# there by someone else (pictures with a script) is not used.
shared="$work/shared"
mkdir -p "$shared/.velquor-cache"
for f in "$work/clean1/html/.doctrees/velquor-cache/"*.svg; do
    key=$(basename "$f" .svg)
    echo '<svg xmlns="http://www.w3.org/2000/svg"><script>alert(1)</script></svg>' >"$shared/.velquor-cache/$key.svg"
    echo '[]' >"$shared/.velquor-cache/$key.warnings"
    cp "$shared/.velquor-cache/$key.svg" "$shared/.velquor-cache/$key.svg.json"
done
plain -b html "$p" "$shared/site" 2>"$work/err" || { cat "$work/err"; fail "build into a shared folder"; }
grep -rq "alert(1)" "$shared/site/_images" && fail "a planted cache was published"
[ -d "$shared/site/.doctrees/velquor-cache" ] || fail "the cache is not in the build's doctree folder"

# A cache folder that is not the user's alone is refused; a picture changed in the user's own
# cache is drawn again.
mkdir -m 777 "$work/open-cache"
modes="$work/open-cache"
if [ "$(id -u)" = 0 ]; then mkdir "$work/their-cache" && chown 65534 "$work/their-cache" && modes="$modes $work/their-cache"; fi
for cache in $modes; do
    rm -rf "$work/refused"
    plain -D velquor_cache_dir="$cache" -b html "$p" "$work/refused" 2>"$work/err"
    grep -q "velquor: cache folder $cache is not yours alone" "$work/err" || { cat "$work/err"; fail "$cache was used"; }
    [ -z "$(ls -A "$cache")" ] || fail "something was written into $cache"
done
plain -D velquor_cache_dir="$work/mine" -b html "$p" "$work/t1" 2>/dev/null || fail "build with its own cache"
victim=$(ls "$work/mine/"*.svg | head -n 1)
sed -i 's|</svg>|<script>alert(1)</script></svg>|' "$victim"
reset_log
plain -D velquor_cache_dir="$work/mine" -b html "$p" "$work/t2" 2>"$work/err" || { cat "$work/err"; fail "build after a change"; }
[ "$(drawn)" = 1 ] || fail "the changed picture was not drawn again ($(drawn) drawn)"
grep -rq "alert(1)" "$work/t2/_images" && fail "a changed cached picture was published"

# Files are read from the source folder only, links resolved, unless conf.py allows their folder.
printf 'OUT=~_~_\r\n' >"$work/outside.vqd"
cp "$(dirname "$RENDER")/Velquor.ini" "$work/outside.ini"
ln -s "$work/outside.vqd" "$p/diagrams/link.vqd"
cat >"$p/escape.rst" <<'RST'
Escape
======

.. velquor:: ../outside.vqd

.. velquor:: diagrams/link.vqd

.. velquor:: /../outside.vqd

.. velquor:: diagrams/bus.vqd
   :settings: ../outside.ini
RST
plain -b html "$p" "$work/esc" 2>"$work/err"
for row in "4 ../outside.vqd" "6 diagrams/link.vqd" "8 /../outside.vqd" "10 ../outside.ini"; do
    set -- $row
    grep -q "escape.rst:$1: WARNING: velquor: $2 is outside the documentation source ($p); add its folder to velquor_allowed_dirs" \
        "$work/err" || { cat "$work/err"; fail "$2 not refused at line $1"; }
done
grep -q '<img' "$work/esc/escape.html" && fail "a file outside the source was drawn"
plain -D velquor_allowed_dirs=.. -b html "$p" "$work/esc2" 2>"$work/err"
grep -q 'is outside' "$work/err" && { cat "$work/err"; fail "velquor_allowed_dirs did not widen the rule"; }
[ "$(grep -c '<img' "$work/esc2/escape.html")" = 4 ] || fail "allowed files were not drawn"
rm "$p/escape.rst" "$p/diagrams/link.vqd"

# HTML pictures: 1.5 times their own size by default, as :zoom: or velquor_zoom say, in a box
# that scrolls sideways, with the style sheet that keeps the theme from shrinking them.
cat >"$p/sized.rst" <<'RST'
Sized
=====

.. velquor:: diagrams/bus.vqd

.. velquor:: diagrams/bus.vqd
   :zoom: 1
RST
svg_width() { sed -n 's/^<svg [^>]* width="\([0-9]*\)".*/\1/p' "$1"; }
for zoom in 1.5 2; do
    rm -rf "$work/sized"
    plain -D velquor_zoom=$zoom -b html "$p" "$work/sized" 2>/dev/null || fail "sized build"
    picture=$(grep -o 'src="_images/[0-9a-f]*\.svg"' "$work/sized/sized.html" | head -n 1 | sed 's/src="//; s/"$//')
    own=$(svg_width "$work/sized/$picture")
    widths=$(grep -o '<img [^>]*>' "$work/sized/sized.html" | sed 's/.* width="\([0-9]*\)".*/\1/' | tr '\n' ' ')
    [ "$widths" = "$(awk "BEGIN { printf \"%d %d \", $own * $zoom + 0.5, $own }")" ] \
        || fail "velquor_zoom=$zoom: widths $widths for a picture $own wide"
done
[ "$(grep -c '<div class="velquor-scroll' "$work/sized/sized.html")" = 2 ] || fail "no scrolling box"
grep -q 'href="_static/velquor.css"' "$work/sized/sized.html" && grep -q 'max-width: none' "$work/sized/_static/velquor.css" \
    || fail "the style sheet is not linked or not published"

# :scheme: auto asks velquor-render for an SVG that follows the page's scheme; LaTeX's PDF stays light.
printf '\n.. velquor:: diagrams/bus.vqd\n   :scheme: auto\n' >>"$p/sized.rst"
if "$RENDER" --help | grep -q -- '--scheme'; then
    reset_log
    plain -b html "$p" "$work/sized" 2>"$work/err" || { cat "$work/err"; fail "scheme build"; }
    [ "$(drawn)" = 1 ] || fail "the auto scheme took no picture of its own"
    auto=$(grep -o 'src="_images/[0-9a-f]*\.svg"' "$work/sized/sized.html" | sed -n 3p | sed 's/src="//; s/"$//')
    grep -q 'prefers-color-scheme: *dark' "$work/sized/$auto" || fail "the auto picture does not follow the scheme"
    reset_log
    plain -b latex "$p" "$work/sized-latex" 2>"$work/err" || { cat "$work/err"; fail "scheme LaTeX build"; }
    grep -q -- "--scheme" "$log.args" 2>/dev/null && fail "a PDF was asked for a scheme"
else
    echo "SKIP: velquor-render lists no --scheme; the scheme option was not tried"
fi
echo "sphinx: all passed"
