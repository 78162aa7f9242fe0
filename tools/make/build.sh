#!/usr/bin/env bash
# Configures (once) and builds the cross build into build/ and, with "native", the Linux build of
# the Win32-free code (sanitizers, libFuzzer targets) into build-native/. TARVO_BUILD picks another
# folder (build-x and build-x-native), so that several working copies of the build can live side
# by side.
#
# TARVO_WERROR=1 (./test sets it) turns compiler warnings into errors, configuring the folder
# again if it was not so; without it a configured folder keeps its setting (so that ./run after
# ./test rebuilds nothing), and a new one is configured without.
#
# "collector" builds only the statistics collector and its load tools, optimised and without
# sanitizers, into build-collector/ (build-x-collector).
set -euo pipefail
source "$(dirname "$0")/../paths.sh"
cd "$TARVO_ROOT"
werror=OFF
[ "${TARVO_WERROR:-0}" = 1 ] && werror=ON
configured_as() {  # build folder, cache line: whether the folder is configured with it
  [ -f "$1/build.ninja" ] && grep -q "^$2\$" "$1/CMakeCache.txt"
}
configured_for_werror() {  # build folder: configured, and with warnings as errors where asked for
  [ -f "$1/build.ninja" ] || return 1
  [ "$werror" = OFF ] || configured_as "$1" "TARVO_WARNINGS_AS_ERRORS:BOOL=ON"
}
if [ "${1:-}" = collector ]; then
  cb=${TARVO_BUILD}-collector
  if ! configured_for_werror "$cb"; then
    cmake -S . -B "$cb" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARVO_NATIVE=ON -DTARVO_SANITIZE=OFF \
      -DTARVO_WARNINGS_AS_ERRORS=$werror >/dev/null
  fi
  cmake --build "$cb" --target tarvo-collector report_load report_fill null_server seal_cli
  exit 0
fi
if ! configured_for_werror "$TARVO_BUILD"; then
  cmake -S . -B "$TARVO_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$TARVO_ROOT/cmake/mingw-w64-i686.cmake" \
    -DTARVO_DEPS_FILE="$TARVO_DEPS/deps.cmake" \
    -DTARVO_WARNINGS_AS_ERRORS=$werror
fi
# TARVO_WINE_LANES (./test sets it): the lanes of the Wine bench that CMake writes down for CTest.
if [ -n "${TARVO_WINE_LANES:-}" ] && ! configured_as "$TARVO_BUILD" "TARVO_WINE_LANES:STRING=$TARVO_WINE_LANES"; then
  cmake -DTARVO_WINE_LANES="$TARVO_WINE_LANES" "$TARVO_BUILD" >/dev/null
fi
cmake --build "$TARVO_BUILD"
if [ "${1:-}" = native ]; then
  nb=${TARVO_BUILD}-native
  # With the libFuzzer targets (TARVO_FUZZ); a native build configured before they existed is
  # configured again once.
  if ! configured_as "$nb" "TARVO_FUZZ:BOOL=ON" || ! configured_for_werror "$nb"; then
    CC=clang CXX=clang++ cmake -S . -B "$nb" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTARVO_NATIVE=ON -DTARVO_FUZZ=ON \
      -DTARVO_WARNINGS_AS_ERRORS=$werror
  fi
  cmake --build "$nb"
fi
