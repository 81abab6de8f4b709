#!/bin/sh
# Installs the Debian packages Velquor needs to build, test and run; only the missing ones.
set -eu

PACKAGES="cmake g++ make pkg-config qt6-base-dev qt6-svg-dev libqt6svg6 qt6-qpa-plugins \
libgl-dev libxkbcommon-dev zlib1g-dev libfontconfig-dev libharfbuzz-dev qpdf fonts-liberation2 libbenchmark-dev \
xvfb xdotool xclip x11-xserver-utils libx11-dev poppler-utils \
desktop-file-utils libxml2-utils librsvg2-bin shared-mime-info groff-base dpkg-dev \
clang-16 libclang-rt-16-dev python3 lintian \
python3-sphinx mkdocs python3-pymdownx python3-setuptools python3-wheel python3-pip \
asciidoctor ruby-asciidoctor-pdf pandoc texlive-latex-base texlive-latex-recommended lmodern python3-json5 \
libmicrohttpd-dev curl wrk slowhttptest \
chromium chromium-driver python3-selenium"
# Node.js for the Kroki client tests and the WaveDrom peer; a Node.js from elsewhere brings its own npm.
if ! command -v npm >/dev/null 2>&1; then
    PACKAGES="$PACKAGES nodejs npm"
fi

missing=""
for p in $PACKAGES; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $p"
    fi
done

[ -z "$missing" ] && exit 0

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "Installing:$missing"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
# shellcheck disable=SC2086
$SUDO apt-get install -y -qq --no-install-recommends $missing
