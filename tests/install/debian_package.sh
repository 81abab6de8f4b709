#!/bin/sh
# The Debian package: made by cpack from the build, its Depends and file list read back, then
# unpacked (not installed) and its velquor-render run; lintian finds no error and no warning.
# Usage: debian_package.sh BUILD_DIR
set -u
build=$1
for tool in cpack dpkg-deb dpkg-shlibdeps lintian; do
    command -v $tool >/dev/null 2>&1 || { echo "SKIP: $tool missing"; exit 77; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 \
    || { cat "$work/cpack.log"; fail "cpack"; }
set -- "$work"/out/velquor_*.deb
[ $# -eq 1 ] && [ -f "$1" ] || fail "no single velquor_*.deb: $*"
deb=$1

depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for needed in fonts-liberation2 libqt6widgets6 libqt6gui6 libqt6core6 zlib1g libmicrohttpd12; do
    echo "$depends" | tr ',' '\n' | grep -q "^ *$needed\b" || fail "Depends lacks $needed"
done
echo "$depends" | tr ',' '\n' | grep -q -- '-dev\b' && fail "Depends names a -dev package"

# The one version of the project names the package, the Python package and its dist-info.
version=$(dpkg-deb -f "$deb" Version)
[ "$version" = "$(cat "$(dirname "$0")/../../VERSION")" ] || fail "package version $version is not VERSION's"
dpkg-deb -c "$deb" | awk '{ print $1 " " $6 }' >"$work/list"
for entry in "-rwxr-xr-x ./usr/lib/velquor/velquor" "-rwxr-xr-x ./usr/lib/velquor/velquor-render" \
             "-rw-r--r-- ./usr/lib/velquor/Velquor.ini" "lrwxrwxrwx ./usr/bin/velquor" \
             "lrwxrwxrwx ./usr/bin/velquor-render" "-rw-r--r-- ./usr/share/applications/velquor.desktop" \
             "-rw-r--r-- ./usr/share/icons/hicolor/scalable/apps/velquor.svg" \
             "-rw-r--r-- ./usr/share/mime/packages/velquor.xml" \
             "-rw-r--r-- ./usr/share/man/man1/velquor.1.gz" "-rw-r--r-- ./usr/share/man/man1/velquor-render.1.gz" \
             "-rw-r--r-- ./usr/share/velquor/asciidoctor/velquor.rb" "-rw-r--r-- ./usr/share/velquor/pandoc/velquor.lua" \
             "-rw-r--r-- ./usr/lib/python3/dist-packages/velquor/sphinx.py" \
             "-rw-r--r-- ./usr/lib/python3/dist-packages/velquor/mkdocs.py" \
             "-rw-r--r-- ./usr/lib/python3/dist-packages/velquor/VERSION" \
             "-rw-r--r-- ./usr/lib/python3/dist-packages/velquor-$version.dist-info/entry_points.txt" \
             "-rw-r--r-- ./usr/lib/systemd/system/velquor-render.service" \
             "-rw-r--r-- ./usr/lib/systemd/system/velquor-render.socket"; do
    grep -qxF -- "$entry" "$work/list" || fail "package lacks $entry"
done
# The render service comes disabled: no unit linked into a target, no script that enables it.
grep -q "/etc/systemd" "$work/list" && fail "the package enables a unit"
dpkg-deb -e "$deb" "$work/control"
grep -qs systemctl "$work/control/postinst" && fail "the package's postinst starts a unit"

# Informational tags are shown; errors and warnings fail.
lintian --allow-root --fail-on error,warning --display-info "$deb" >"$work/lintian.log" 2>&1
status=$?
cat "$work/lintian.log"
[ $status -eq 0 ] || fail "lintian"
for entry in "-rw-r--r-- ./usr/share/doc/velquor/copyright" "-rw-r--r-- ./usr/share/doc/velquor/changelog.gz"; do
    grep -qxF -- "$entry" "$work/list" || fail "package lacks $entry"
done

dpkg-deb -x "$deb" "$work/root" || fail "dpkg-deb -x"
mkdir "$work/elsewhere"
cd "$work/elsewhere" || fail "cd"
export XDG_RUNTIME_DIR="$work"
printf 'CLK=~_~_\r\nD=-[A*B]-\r\n' >doc.vqd
"$work/root/usr/bin/velquor-render" --scale 2 doc.vqd -o doc.svg || fail "unpacked velquor-render"
grep -q '<svg' doc.svg || fail "no SVG written"
"$work/root/usr/bin/velquor-render" --print-symbols | grep -qx 'HI=~' || fail "unpacked Velquor.ini not read"
found=$(PYTHONPATH="$work/root/usr/lib/python3/dist-packages" /usr/bin/python3 -c '
import velquor
from importlib.metadata import version
from velquor.core import find_renderer
print(find_renderer(), velquor.__version__, version("velquor"))') || fail "unpacked python package"
[ "$found" = "$work/root/usr/lib/velquor/velquor-render $version $version" ] \
    || fail "unpacked package: velquor-render, version and metadata version are $found"
echo "package ok"
