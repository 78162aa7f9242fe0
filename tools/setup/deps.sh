#!/usr/bin/env bash
# Cross-builds the third-party libraries (protobuf, jsoncpp, GoogleTest) as static i686 Windows
# libraries into a cache outside the repository, one folder per library and version. protobuf is
# built from Debian's source package of the same version as the host protoc, so generated code and
# runtime always match. A finished folder carries a stamp and is never rebuilt.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../paths.sh"

jobs=$(nproc)
toolchain="$TARVO_ROOT/cmake/mingw-w64-i686.cmake"
mkdir -p "$TARVO_DEPS" "$TARVO_CACHE/src"

src_version() {  # Debian source version of a source package, as apt knows it
  apt-cache showsrc "$1" 2>/dev/null | awk '/^Version:/ {print $2; exit}'
}

fetch_source() {  # fetch_source <package> <version> -> prints the unpacked directory
  local pkg=$1 ver=$2 dir="$TARVO_CACHE/src/$1-$2"
  if [ ! -f "$dir/.unpacked" ]; then
    rm -rf "$dir"; mkdir -p "$dir"
    (cd "$dir" && apt-get source -q --download-only "$pkg=$ver" >/dev/null 2>&1 \
       || apt-get source -q --download-only "$pkg" >/dev/null)
    (cd "$dir" && dpkg-source -x --skip-patches *.dsc src >/dev/null 2>&1 || dpkg-source -x *.dsc src >/dev/null)
    touch "$dir/.unpacked"
  fi
  echo "$dir/src"
}

cmake_install() {  # cmake_install <source dir> <install prefix> <extra cmake args...>
  local srcdir=$1 prefix=$2; shift 2
  local bdir="$prefix.build"
  rm -rf "$bdir"
  cmake -S "$srcdir" -B "$bdir" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF "$@" >/dev/null
  cmake --build "$bdir" -j "$jobs" >/dev/null
  cmake --install "$bdir" >/dev/null
  rm -rf "$bdir"
}

# protobuf: same version as the host protoc.
pb_ver=$(dpkg-query -W -f='${source:Version}' protobuf-compiler)
pb_dir="$TARVO_DEPS/protobuf-$pb_ver"
if [ ! -f "$pb_dir/.done" ]; then
  echo "deps: cross-building protobuf $pb_ver (about 2 minutes)"
  src=$(fetch_source protobuf "$pb_ver")
  cmake_install "$src" "$pb_dir" -Dprotobuf_BUILD_TESTS=OFF -Dprotobuf_BUILD_PROTOC_BINARIES=OFF \
    -Dprotobuf_BUILD_SHARED_LIBS=OFF -Dprotobuf_WITH_ZLIB=OFF -Dprotobuf_MSVC_STATIC_RUNTIME=OFF
  echo "$pb_ver" > "$pb_dir/.done"
fi

# jsoncpp: Debian's libjsoncpp source package.
js_ver=$(src_version libjsoncpp)
js_dir="$TARVO_DEPS/jsoncpp-$js_ver"
if [ ! -f "$js_dir/.done" ]; then
  echo "deps: cross-building jsoncpp $js_ver"
  src=$(fetch_source libjsoncpp "$js_ver")
  cmake_install "$src" "$js_dir" -DJSONCPP_WITH_TESTS=OFF -DJSONCPP_WITH_POST_BUILD_UNITTEST=OFF \
    -DJSONCPP_WITH_PKGCONFIG_SUPPORT=OFF -DBUILD_STATIC_LIBS=ON -DBUILD_OBJECT_LIBS=OFF
  echo "$js_ver" > "$js_dir/.done"
fi

# GoogleTest: the sources that Debian's googletest package installs.
gt_ver=$(dpkg-query -W -f='${Version}' googletest)
gt_dir="$TARVO_DEPS/googletest-$gt_ver"
if [ ! -f "$gt_dir/.done" ]; then
  echo "deps: cross-building GoogleTest $gt_ver"
  cmake_install /usr/src/googletest "$gt_dir" -Dgtest_disable_pthreads=OFF
  echo "$gt_ver" > "$gt_dir/.done"
fi

# The paths for CMake, written only when they change.
cfg="$TARVO_DEPS/deps.cmake"
new=$(printf 'set(TARVO_PROTOBUF_DIR "%s")\nset(TARVO_JSONCPP_DIR "%s")\nset(TARVO_GTEST_DIR "%s")\n' "$pb_dir" "$js_dir" "$gt_dir")
[ -f "$cfg" ] && [ "$(cat "$cfg")" = "$new" ] || printf '%s\n' "$new" > "$cfg"
