#!/bin/sh
# The Python package as pip builds it from the tree, offline, with Debian's python3 and its
# setuptools: the version is the project's VERSION, the MkDocs plugin is registered, and the
# package finds its data. Built from a copy, so that the tree other tests read stays untouched.
# Usage: pip_install.sh SOURCE_DIR
set -u
src=$1
/usr/bin/python3 -c 'import setuptools, wheel, pip' 2>/dev/null || { echo "SKIP: python3-setuptools, -wheel or -pip missing"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

cp -rL "$src/integrations/python" "$work/python"
rm -rf "$work/python/velquor.dist-info"
PIP_NO_INDEX=1 /usr/bin/python3 -m pip install -q --no-deps --no-build-isolation --target "$work/site" "$work/python" \
    >"$work/pip.log" 2>&1 || { cat "$work/pip.log"; fail "pip install"; }
version=$(cat "$src/VERSION")
[ -d "$work/site/velquor-$version.dist-info" ] || fail "no velquor-$version.dist-info: $(ls "$work/site")"
found=$(cd "$work" && env -u PYTHONPATH PYTHONPATH="$work/site" /usr/bin/python3 -c '
import os, velquor
from importlib.metadata import entry_points, version
(plugin,) = [e for e in entry_points(group="mkdocs.plugins") if e.name == "velquor"]
css = os.path.join(os.path.dirname(velquor.__file__), "static", "velquor.css")
print(velquor.__version__, version("velquor"), plugin.value, os.path.isfile(css))') || fail "import"
[ "$found" = "$version $version velquor.mkdocs:VelquorPlugin True" ] || fail "installed package: $found"
echo "pip install ok"
