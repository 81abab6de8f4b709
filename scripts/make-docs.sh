#!/bin/sh
# Regenerates every picture listed in docs/pictures.txt and docs/gallery.md, with the built
# renderer: scripts/make-docs.sh [VELQUOR_RENDER]  (default build/render/velquor-render).
# The tests render the same list and fail when a committed picture differs from its render.
set -eu
cd "$(dirname "$0")/.."
render=${1:-build/render/velquor-render}
[ -x "$render" ] || { echo "make-docs: no renderer at $render; build first" >&2; exit 1; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export XDG_RUNTIME_DIR="$scratch"

grep -v '^#' docs/pictures.txt | while read -r picture document options; do
    [ -n "$picture" ] || continue
    mkdir -p "$(dirname "$picture")"
    # shellcheck disable=SC2086 # options are words
    "$render" $options "$document" -o "$picture"
    echo "$picture"
done

# The gallery: each example's text beside its picture, in the order of the list.
html() { tr -d '\r' <"$1" | sed 's/&/\&amp;/g; s/</\&lt;/g; s/>/\&gt;/g'; }
{
    echo "# Gallery"
    echo
    echo "Diagrams a hardware engineer draws every week, each a document in [examples/](../examples/)."
    echo "Lines without \`=\` are comments; the pictures are what \`velquor-render --scale 2\` draws."
    echo "The [language reference](language.md) explains every character."
    grep -v '^#' docs/pictures.txt | while read -r picture document options; do
        case $document in examples/*) ;; *) continue ;; esac
        [ "$document" = examples/timing.vqd ] && continue
        echo
        echo "## $(basename "$document")"
        echo
        echo "<table><tr><td><pre>"
        html "$document"
        echo "</pre></td></tr><tr><td><img src=\"${picture#docs/}\" alt=\"$(basename "$document") drawn\"></td></tr></table>"
    done
} >docs/gallery.md
echo docs/gallery.md
