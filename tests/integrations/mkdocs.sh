#!/bin/sh
# The MkDocs plugin on Debian's MkDocs, found through its entry point: a real site built strict,
# rebuilt unchanged and after an edit, with a broken block, and twice clean.
# Usage: mkdocs.sh VELQUOR_RENDER SOURCE_DIR
RENDER=$1
src=$2
. "$src/tests/integrations/common.sh"
export PYTHONPATH="$src/integrations/python"
cp -r "$src/tests/integrations/mkdocs" "$work/site"
p="$work/site"
sed -i "s|^  - velquor\$|  - velquor:\n      render: $wrapper|" "$p/mkdocs.yml"
build() { (cd "$p" && /usr/bin/python3 -m mkdocs build "$@"); }

build --strict 2>"$work/err" || { cat "$work/err"; fail "strict build"; }
[ "$(runs)" = 2 ] || fail "three blocks in two option sets took $(runs) runs"
grep -q '<div class="velquor-scroll" style="overflow-x:auto"><img src="_velquor/[0-9a-f]*\.svg" alt="Timing diagram: CLK, CS, DATA" width="[0-9]*" height="[0-9]*" class="velquor" style="max-width:none" />' "$p/site/index.html" \
    || fail "index.html does not show the block as SVG"
grep -q 'src="../../_velquor/[0-9a-f]*\.svg"' "$p/site/sub/page/index.html" || fail "nested page's picture URL"
expected=$( (hex_of 'CLK=~_~_~_~_\r\nCS=~~____~~\r\nDATA=--[A*B]--\r\n'; hex_of 'MARK=__|~~|__\r\n';
             hex_of 'CLK=~_~_~_~_\r\n') | sort)
[ "$(documents_of "$p/site/_velquor")" = "$expected" ] || fail "pictures do not reopen as their documents"

reset_log
build --strict 2>"$work/err" || { cat "$work/err"; fail "second build"; }
none_drawn 2 || fail "an unchanged rebuild drew $(runs) times, described $(described) times: $(cat "$log.other" 2>/dev/null)"
[ "$(ls "$p/site/_velquor" | wc -l)" = 3 ] || fail "the rebuilt site lost pictures"

printf 'MARK=__|~~|__|\r\n' >"$p/docs/sub/marker.vqd"
build --strict 2>"$work/err" || { cat "$work/err"; fail "build after an edit"; }
[ "$(runs)" = 1 ] && [ "$(drawn)" = 1 ] || fail "an edit drew $(drawn) diagrams in $(runs) runs"

# Warnings name the page and the line in it, front matter counted; --strict fails on them.
cat >"$p/docs/broken.md" <<'MD'
---
title: Broken
---
# Broken

```velquor
OK=~_~_
D=__<y
```
MD
if build --strict >/dev/null 2>"$work/err"; then fail "--strict let a broken block pass"; fi
grep -q "broken.md:8: velquor: column 5: bus opened here is still open" "$work/err" \
    || { cat "$work/err"; fail "warning not at the block's line"; }
build 2>"$work/err" || { cat "$work/err"; fail "build without --strict"; }
[ -f "$p/site/broken/index.html" ] && grep -q '_velquor/[0-9a-f]*\.svg' "$p/site/broken/index.html" \
    || fail "the broken block is not drawn"

# MkDocs stamps its pages with the build date unless SOURCE_DATE_EPOCH names one.
for n in 1 2; do
    rm -rf "$p/.velquor-cache" "$p/site"
    SOURCE_DATE_EPOCH=1700000000 build 2>/dev/null || fail "clean build $n"
    mv "$p/site" "$work/clean$n"
done
diff -r -x sitemap.xml.gz "$work/clean1" "$work/clean2" || fail "clean builds differ"

# Files are read from docs_dir only, links resolved, unless allowed_dirs names their folder; the
# <img> is the picture's own size times the zoom (1.5 unless the plugin's or the block's zoom says).
rm "$p/docs/broken.md"
printf 'OUT=~_~_\r\n' >"$work/outside.vqd"
cp "$(dirname "$RENDER")/Velquor.ini" "$work/outside.ini"
ln -s "$work/outside.vqd" "$p/docs/link.vqd"
cat >"$p/docs/escape.md" <<'MD'
# Escape

```{.velquor file="../../outside.vqd"}
```

```{.velquor file="/etc/os-release"}
```

```{.velquor file="link.vqd"}
```

```{.velquor settings="../outside.ini"}
A=~_
```
MD
build 2>"$work/err"
for row in "3 ../../outside.vqd documentation source ($p/docs)" "6 /etc/os-release documentation source ($p/docs)" \
           "9 link.vqd documentation source ($p/docs)" "12 ../outside.ini project ($p)"; do
    set -- $row
    line=$1 name=$2
    shift 2
    grep -qF "escape.md:$line: velquor: $name is outside the $*; add its folder to the plugin's allowed_dirs" "$work/err" \
        || { cat "$work/err"; fail "$name not refused at line $line"; }
done
grep -q '<img' "$p/site/escape/index.html" && fail "a file outside docs_dir was drawn"
sed -i "s|^      render: .*|&\n      allowed_dirs: [\"$work\"]\n      zoom: 2|" "$p/mkdocs.yml"
sed -i 's|file="/etc/os-release"|file="../../outside.vqd" zoom=1|' "$p/docs/escape.md"
build --strict 2>"$work/err" || { cat "$work/err"; fail "allowed_dirs did not widen the rule"; }
own=$(sed -n 's/^<svg [^>]* width="\([0-9]*\)".*/\1/p' "$p/site/_velquor/$(grep -o '_velquor/[0-9a-f]*\.svg' "$p/site/escape/index.html" | head -n 1 | cut -d/ -f2)")
widths=$(grep -o '<img [^>]*>' "$p/site/escape/index.html" | sed 's/.* width="\([0-9]*\)".*/\1/' | head -n 2 | tr '\n' ' ')
[ "$widths" = "$((own * 2)) $own " ] || fail "zoom 2 and zoom=1 gave widths $widths for a picture $own wide"

# A cache folder that is not the user's alone is refused.
mkdir -m 777 "$work/open-cache"
sed -i "s|^      render: .*|&\n      cache_dir: $work/open-cache|" "$p/mkdocs.yml"
build 2>"$work/err"
grep -q "velquor: cache folder $work/open-cache is not yours alone" "$work/err" || { cat "$work/err"; fail "open cache used"; }
[ -z "$(ls -A "$work/open-cache")" ] || fail "something was written into the open cache"
sed -i "/^      cache_dir: /d" "$p/mkdocs.yml"
if "$RENDER" --help | grep -q -- '--scheme'; then
    printf '```velquor scheme=auto\nA=~_\n```\n' >"$p/docs/scheme.md"
    reset_log
    build --strict 2>"$work/err" || { cat "$work/err"; fail "scheme build"; }
    grep -q -- '--scheme auto' "$log.args" || fail "--scheme auto not passed"
    grep -q 'prefers-color-scheme' "$p/site/$(grep -o '_velquor/[0-9a-f]*\.svg' "$p/site/scheme/index.html")" \
        || fail "the picture does not follow the scheme"
else
    echo "SKIP: velquor-render lists no --scheme; scheme= was not tried"
fi
echo "mkdocs: all passed"
