#!/bin/sh
# The installed tree as a user gets it: installs the build into a temporary prefix, checks the
# layout, runs the programs through their links from another folder, and has the desktop entry,
# the MIME type and the man pages checked by the tools that read them (each where present).
# Usage: installed_tree.sh BUILD_DIR
set -u
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 || { cat "$work/install.log"; fail "install"; }

for f in lib/velquor/velquor lib/velquor/velquor-render; do
    [ -f "$prefix/$f" ] && [ -x "$prefix/$f" ] || fail "$f missing or not executable"
done
for f in lib/velquor/Velquor.ini share/applications/velquor.desktop \
         share/icons/hicolor/scalable/apps/velquor.svg share/mime/packages/velquor.xml \
         share/man/man1/velquor.1.gz share/man/man1/velquor-render.1.gz; do
    [ -f "$prefix/$f" ] || fail "$f missing"
done
for p in velquor velquor-render; do
    [ -x "$prefix/bin/$p" ] || fail "bin/$p missing"
done

# The settings file is read beside the program even when it is started through bin/ from
# anywhere: a binding changed there must show.
sed -i 's/^TRISTATE=-/TRISTATE=#/' "$prefix/lib/velquor/Velquor.ini"
mkdir "$work/elsewhere"
cd "$work/elsewhere" || fail "cd"
export XDG_RUNTIME_DIR="$work"
symbols=$("$prefix/bin/velquor-render" --print-symbols) || fail "print-symbols"
echo "$symbols" | grep -qx 'TRISTATE=#' || fail "settings not read from the program folder: $symbols"
printf 'CLK=~_~_\r\nD=-[A]-\r\n' >doc.vqd
"$prefix/bin/velquor-render" doc.vqd -o doc.png || fail "render from another folder"
[ -s doc.png ] || fail "no picture"
# The documentation integrations find velquor-render in their own tree, not on PATH.
for f in share/velquor/asciidoctor/velquor.rb share/velquor/pandoc/velquor.lua; do
    [ -f "$prefix/$f" ] || fail "$f missing"
done
if command -v asciidoctor >/dev/null 2>&1; then
    printf '[velquor]\n----\nCLK=~_~_\n----\n' >doc.adoc
    env -u VELQUOR_RENDER PATH=/usr/bin:/bin asciidoctor -r "$prefix/share/velquor/asciidoctor/velquor.rb" \
        --failure-level WARN doc.adoc || fail "asciidoctor with the installed extension"
    grep -q '<img src="velquor-[0-9a-f]*\.svg"' doc.html || fail "asciidoctor drew no picture"
fi
if command -v pandoc >/dev/null 2>&1; then
    printf '```velquor\nCLK=~_~_\n```\n' >doc.md
    env -u VELQUOR_RENDER PATH=/usr/bin:/bin VELQUOR_FATAL_WARNINGS=1 \
        pandoc --lua-filter "$prefix/share/velquor/pandoc/velquor.lua" doc.md -o doc.html || fail "pandoc with the installed filter"
    grep -q 'src="velquor-images/[0-9a-f]*\.svg"' doc.html || fail "pandoc drew no picture"
fi
"$prefix/bin/velquor" --version | grep -q '^velquor [0-9]' || fail "velquor --version"
env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb "$prefix/bin/velquor" --help | grep -q 'Usage: velquor' \
    || fail "velquor --help needs a display"
err=$(QT_QPA_PLATFORM=offscreen "$prefix/bin/velquor" --frobnicate 2>&1 >/dev/null)
[ $? -eq 2 ] || fail "velquor with an unknown option must exit 2"
[ "$err" = "velquor: Unknown option 'frobnicate'. Try 'velquor --help'." ] || fail "velquor unknown option said: $err"

# The Python integrations: importable by Debian's python3 from the prefix, the MkDocs plugin
# registered, and velquor-render found beside them without PATH.
set -- "$prefix"/lib/python3*/dist-packages/velquor/sphinx.py
[ $# -eq 1 ] && [ -f "$1" ] || fail "velquor/sphinx.py missing: $*"
site=${1%/velquor/sphinx.py}
found=$(env PATH=/usr/bin:/bin PYTHONPATH="$site" /usr/bin/python3 -c '
from importlib.metadata import entry_points
from velquor.core import find_renderer
import velquor.fences
(plugin,) = [e for e in entry_points().get("mkdocs.plugins", []) if e.name == "velquor"]
assert plugin.value == "velquor.mkdocs:VelquorPlugin", plugin.value
print(find_renderer())') || fail "python package"
[ "$found" = "$prefix/lib/velquor/velquor-render" ] || fail "velquor-render found at $found"

# With the default prefix the package lands in a folder Debian's python3 imports from, and both
# plugins load from there with nothing set.
default_prefix=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build/CMakeCache.txt")
DESTDIR="$work/root" cmake --install "$build" >"$work/install.log" 2>&1 || { cat "$work/install.log"; fail "DESTDIR install"; }
imported=
for dir in $(/usr/bin/python3 -c 'import sys; print(" ".join(sys.path[1:]))'); do
    [ -f "$work/root$dir/velquor/sphinx.py" ] && imported=$dir
done
[ -n "$imported" ] || fail "python3 imports from none of the folders the package went to under $default_prefix"
case "$imported" in "$default_prefix"/*) ;; *) fail "the package went to $imported, outside $default_prefix";; esac
env -u PYTHONPATH /usr/bin/python3 -c '
import sys
sys.path = [p.replace(sys.argv[1], sys.argv[2] + sys.argv[1]) if p == sys.argv[1] else p for p in sys.path]
import velquor.sphinx, velquor.mkdocs
assert velquor.sphinx.__file__.startswith(sys.argv[2]), velquor.sphinx.__file__
' "$imported" "$work/root" || fail "the plugins do not load from $imported"

if command -v desktop-file-validate >/dev/null 2>&1; then
    desktop-file-validate "$prefix/share/applications/velquor.desktop" || fail "desktop entry"
else
    echo "note: desktop-file-validate missing, desktop entry not validated"
fi
grep -qx 'Exec=velquor %f' "$prefix/share/applications/velquor.desktop" || fail "Exec line"
grep -qx 'MimeType=application/x-velquor;' "$prefix/share/applications/velquor.desktop" || fail "MimeType line"
if command -v xmllint >/dev/null 2>&1; then
    xmllint --noout "$prefix/share/mime/packages/velquor.xml" "$prefix/share/icons/hicolor/scalable/apps/velquor.svg" \
        || fail "MIME file or icon is not well-formed XML"
else
    echo "note: xmllint missing, MIME file not checked"
fi
if command -v update-mime-database >/dev/null 2>&1; then
    # The database built from our file alone must map *.vqd to our type.
    mkdir -p "$work/mime/packages"
    cp "$prefix/share/mime/packages/velquor.xml" "$work/mime/packages/"
    update-mime-database "$work/mime" 2>"$work/mime.log" || { cat "$work/mime.log"; fail "update-mime-database"; }
    grep -q 'application/x-velquor:\*\.vqd' "$work/mime/globs2" || fail "no *.vqd glob in the database"
fi
if command -v groff >/dev/null 2>&1; then
    for m in velquor velquor-render; do
        warnings=$(gzip -dc "$prefix/share/man/man1/$m.1.gz" | groff -man -ww -z 2>&1)
        [ -z "$warnings" ] || fail "man page $m: $warnings"
    done
fi
echo "installed tree ok"
