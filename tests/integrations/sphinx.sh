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
grep -q '<img alt="Timing diagram: CLK, CS, DATA" src="_images/[0-9a-f]*\.svg"' "$work/build/html/index.html" \
    || fail "index.html does not show the file diagram as SVG"
grep -q 'Fig. 1' "$work/build/html/index.html" || fail "the caption makes no numbered figure"
grep -q 'width="200px"' "$work/build/html/more.html" || fail "width lost"
expected=$( (hex_of 'CLK=~_~_~_~_\r\nCS=~~____~~\r\nDATA=--[A*B]--\r\n'; hex_of 'MARK=__|~~|__\r\n';
             hex_of 'SEL=__~~~~__\r\nACK=____~~__\r\n') | sort)
[ "$(documents_of "$work/build/html/_images")" = "$expected" ] || fail "pictures do not reopen as their documents"

reset_log
sphinx -b html "$p" "$work/build/html" 2>"$work/err" || { cat "$work/err"; fail "second html build"; }
none_started || fail "an unchanged rebuild started velquor-render: $(runs) runs, $(cat "$log.other" 2>/dev/null)"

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
diff -r "$work/clean1/.velquor-cache" "$work/clean2/.velquor-cache" >/dev/null || fail "pictures differ between clean builds"
for f in "$work/clean1/latex/"*.pdf; do cmp -s "$f" "$work/clean2/latex/${f##*/}" || fail "$f differs"; done
echo "sphinx: all passed"
