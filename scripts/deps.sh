#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the test oracles need, when missing.
# Sourced by scripts/run and scripts/test.

CHALKOR_PACKAGES=(
  # toolchain
  g++ cmake ninja-build ccache pkg-config clang libclang-rt-14-dev clang-format
  # engine libraries
  zlib1g-dev libjpeg62-turbo-dev libopenjp2-7-dev libssl-dev libicu-dev nlohmann-json3-dev
  # user interface
  qt6-base-dev qt6-svg-dev libqt6opengl6-dev libgl-dev
  # the tool bar's icons (Breeze, LGPL-3+; copied into data/assets/icons)
  breeze-icon-theme
  # Qt's own dialogs (print dialog, standard buttons) in the interface's language
  qt6-translations-l10n
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  # oracles: other PDF and image tools, read only by tests
  qpdf poppler-utils mupdf-tools ghostscript python3-pikepdf python3-pil libtiff-tools libopenjp2-tools
  libfribidi-bin
  colord-data icc-profiles-free
  # JBIG2 oracle: its command-line tool only (AGPL, never linked)
  jbig2dec
  liblcms2-dev libfreetype-dev fonts-dejavu-core fonts-urw-base35 fonts-noto-cjk
  # Unicode faces embedded into free-text annotations (Latin to Arabic; CJK)
  fonts-droid-fallback
  # substitute faces for fonts that are not embedded (copied into data/assets/fonts)
  fonts-texgyre fonts-crosextra-carlito
  # headless display for the window program
  xvfb xauth x11-apps x11-utils imagemagick
  # real X input events for the end-to-end board tests
  xdotool
)

chalkor_missing_packages() {
  local missing=()
  for p in "${CHALKOR_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  echo "${missing[@]}"
}

chalkor_install_deps() {
  local missing
  missing=$(chalkor_missing_packages)
  [ -z "$missing" ] && return 0
  echo "Installing: $missing"
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -qq
  # shellcheck disable=SC2086
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends $missing
}
