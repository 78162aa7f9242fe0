#!/usr/bin/env bash
# Installs the Debian packages that building and testing need. Idempotent: when every package is
# already present it only checks and returns.
set -euo pipefail

PACKAGES=(
  g++-mingw-w64-i686 binutils-mingw-w64-i686 mingw-w64-i686-dev
  cmake make ninja-build pkg-config file
  wine wine64 wine32:i386 xvfb x11-utils fonts-wqy-microhei python3-fonttools
  protobuf-compiler libprotobuf-dev libjsoncpp-dev googletest
  imagemagick python3 git osslsigncode openssl
  clang libclang-rt-14-dev dpkg-dev locales
  libboost-dev libsqlite3-dev libpq-dev postgresql chromium
  adb stress-ng procps
)

need_sources=0
if ! grep -Eq '^Types:.*deb-src' /etc/apt/sources.list.d/debian.sources 2>/dev/null; then
  need_sources=1
fi
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
  need_sources=1
fi
if [ "$need_sources" = 1 ] && [ -f /etc/apt/sources.list.d/debian.sources ]; then
  sed -i -E 's/^Types: *deb$/Types: deb deb-src/' /etc/apt/sources.list.d/debian.sources
fi

missing=()
for p in "${PACKAGES[@]}"; do
  name=${p%%:*}; arch=${p#*:}; [ "$arch" = "$p" ] && arch=""
  q=$name; [ -n "$arch" ] && q="$name:$arch"
  st=$(dpkg-query -W -f='${Status}' "$q" 2>/dev/null || true)
  [ "$st" = "install ok installed" ] || missing+=("$p")
done

if [ "$need_sources" = 1 ] || [ ${#missing[@]} -gt 0 ] || [ ! -d /var/lib/apt/lists ] \
   || ! ls /var/lib/apt/lists/*_source_Sources* >/dev/null 2>&1; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
fi
# Node.js with npm is on the machine already on some images (not from Debian); take Debian's otherwise.
if ! command -v npm >/dev/null 2>&1; then missing+=(nodejs npm); fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
# The Chinese system locale, under which Wine runs programs with the ANSI code page 936 (a test of
# a temporary folder named in Chinese needs it).
if ! locale -a 2>/dev/null | grep -qix 'zh_CN.utf8'; then
  echo "setup: generating the locale zh_CN.UTF-8"
  localedef -i zh_CN -f UTF-8 zh_CN.UTF-8
fi
