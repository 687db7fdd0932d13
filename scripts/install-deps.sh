#!/usr/bin/env bash
# Installs every Debian package that building and testing Quorveline needs.
# Safe to run again: apt-get skips what is already there. Must run as root
# (or through sudo) on Debian 12 "bookworm".
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build pkg-config git
  clang-14 libclang-rt-14-dev
  # tests and benchmarks
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  # libraries
  libexpected-dev
  libsodium-dev
  libargon2-dev
  librust-blake3-dev
  libsqlite3-dev
  libasio-dev
  libgnutls28-dev
  libopus-dev
  portaudio19-dev
  # video: codecs, colour conversion and scaling
  libopenh264-dev libvpx-dev libyuv-dev
  # capture: X11 screens and windows, MJPEG cameras; the capture tests' private X server
  libx11-dev libxrandr-dev libxext-dev libxcomposite-dev libjpeg62-turbo-dev xvfb
  libcurl4-openssl-dev
  # the tests' HTTPS mailbox service
  libcpp-httplib-dev libssl-dev
  # the window: SDL2 with OpenGL 3, FreeType for the toolkit's text, stb for images
  libsdl2-dev libgl-dev libfreetype-dev libstb-dev
  # fetching the toolkit's source package and the fonts
  dpkg-dev ca-certificates
  # the emoji and symbol fallback font
  fonts-symbola
  # window tests: a private X server with Mesa's software renderer
  xvfb libgl1-mesa-dri libx11-dev
  # the X fonts SDL draws its message box with
  xfonts-base
  # the desktop's file chooser and link opener, which the program starts
  zenity xdg-utils
  # browser members: SCTP for data channels, DTLS from OpenSSL; Chromium for the browser test
  libusrsctp-dev libssl-dev chromium
  # browser members' media: SRTP and SRTCP
  libsrtp2-dev
  # end-to-end tests: input injected into the program's windows through XTEST
  libxtst-dev
)

# bookworm's own ngtcp2 (0.12) never returns the credit of streams the peer opened one way, so
# long video sessions would stall; 1.11 from backports is fixed.
backport_packages=(
  libngtcp2-dev
  libngtcp2-crypto-gnutls-dev
)
# What the build takes from outside Debian's binary packages lives here, one folder per source:
# Dear ImGui's source and, from npm, the fonts at pinned versions.
deps=/var/cache/quorveline
imgui_version=1.86
fonts="$deps/npm"
lucide_version=1.94.0
dm_sans_version=0.4.2

# Every package already installed (ngtcp2 at the backports version) and the sources above in
# place: nothing to do, and nothing to say, so that starting the program stays quiet.
installed_version() {
  dpkg-query -W -f='${db:Status-Status} ${Version}\n' "$1" 2>/dev/null | awk '$1 == "installed" { print $2 }'
}
all_present() {
  local package version
  for package in "${packages[@]}"; do
    [ -n "$(installed_version "$package")" ] || return 1
  done
  for package in "${backport_packages[@]}"; do
    version=$(installed_version "$package")
    [ -n "$version" ] && dpkg --compare-versions "$version" ge 1.11 || return 1
  done
  [ -f "$deps/imgui-$imgui_version/imgui.h" ] || return 1
  [ "$(cat "$fonts/.versions" 2>/dev/null)" = "$lucide_version $dm_sans_version" ] || return 1
}
if all_present; then
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  exec sudo -E bash "$0" "$@"
fi

export DEBIAN_FRONTEND=noninteractive

# The QUIC library comes from bookworm-backports; everything else from bookworm.
backports=/etc/apt/sources.list.d/quorveline-bookworm-backports.sources
if [ ! -f "$backports" ]; then
  cat >"$backports" <<'SRC'
Types: deb
URIs: http://deb.debian.org/debian
Suites: bookworm-backports
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
  rm -f /var/lib/quorveline-apt-updated
fi

# One list refresh per machine (or when the sources changed) keeps reruns quick.
stamp=/var/lib/quorveline-apt-updated
if [ ! -f "$stamp" ] || [ -n "$(find /etc/apt/sources.list.d -newer "$stamp" -print -quit)" ]; then
  apt-get update -q
  touch "$stamp"
fi

apt-get install -y -q --no-install-recommends "${packages[@]}"
apt-get install -y -q --no-install-recommends -t bookworm-backports "${backport_packages[@]}"

# npm: Debian's own package, unless this machine already has an npm (a Node.js that ships one
# conflicts with Debian's).
if ! command -v npm >/dev/null 2>&1; then
  apt-get install -y -q --no-install-recommends npm
fi

mkdir -p "$deps"

# Dear ImGui from Debian's source package: the prebuilt libimgui-dev uses 16-bit characters, and
# emoji above U+FFFF need 32. A private sources list with its own lists and cache fetches the
# source without touching the system's apt configuration.
if [ ! -f "$deps/imgui-$imgui_version/imgui.h" ]; then
  work=$(mktemp -d)
  mkdir -p "$work/lists/partial" "$work/cache/archives/partial" "$work/src"
  echo 'deb-src http://deb.debian.org/debian bookworm main' >"$work/sources.list"
  apt_private=(-q -o "Dir::Etc::sourcelist=$work/sources.list" -o Dir::Etc::sourceparts=-
               -o "Dir::State::Lists=$work/lists" -o "Dir::Cache=$work/cache"
               -o APT::Sandbox::User=root)
  apt-get "${apt_private[@]}" update
  (cd "$work/src" && apt-get "${apt_private[@]}" source --download-only "imgui=$imgui_version+ds-1")
  (cd "$work/src" && dpkg-source -x --skip-patches imgui_$imgui_version+ds-1.dsc imgui >/dev/null)
  rm -rf "$deps/imgui-$imgui_version"
  mv "$work/src/imgui" "$deps/imgui-$imgui_version"
  rm -rf "$work"
fi

# The fonts: DM Sans and the Lucide icon font, at pinned versions (the icon table in
# src/ui/style/icon_table.h is generated from this Lucide's font/info.json).
if [ "$(cat "$fonts/.versions" 2>/dev/null)" != "$lucide_version $dm_sans_version" ]; then
  rm -rf "$fonts"
  mkdir -p "$fonts"
  npm install --prefix "$fonts" --no-audit --no-fund --ignore-scripts --no-save \
    "lucide-static@$lucide_version" "@expo-google-fonts/dm-sans@$dm_sans_version"
  echo "$lucide_version $dm_sans_version" >"$fonts/.versions"
fi
