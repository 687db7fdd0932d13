#!/usr/bin/env bash
# Installs every Debian package that building and testing Quorveline needs.
# Safe to run again: apt-get skips what is already there. Must run as root
# (or through sudo) on Debian 12 "bookworm".
set -euo pipefail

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
)

# bookworm's own ngtcp2 (0.12) never returns the credit of streams the peer opened one way, so
# long video sessions would stall; 1.11 from backports is fixed.
backport_packages=(
  libngtcp2-dev
  libngtcp2-crypto-gnutls-dev
)

apt-get install -y -q --no-install-recommends "${packages[@]}"
apt-get install -y -q --no-install-recommends -t bookworm-backports "${backport_packages[@]}"
