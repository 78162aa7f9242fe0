#!/usr/bin/env bash
# Builds the TarvoTool.exe to ship:
#
#   tools/make/release.sh --platform-tools DIR --report-host HOST [--report-port N]
#                    [--sign CERT.pfx --sign-password-file FILE] [--out DIR]
#
# DIR holds adb.exe, AdbWinApi.dll and AdbWinUsbApi.dll from Google's Windows platform-tools; they
# become resources 147-149. Usage reports go to HOST on port N (default 80), with no test override.
# Writes OUT/TarvoTool.exe and OUT/TarvoTool.exe.sha256 (OUT defaults to dist/). The build is
# reproducible: the same commit and the same inputs give the same file, wherever the checkout is.
# With --sign the file is signed with Authenticode (osslsigncode); the password is read from FILE.
#
# The release build lives in its own folder, ${TARVO_BUILD}-release (build-release by default), and
# uses the libraries that tools/setup/setup.sh cached.
set -euo pipefail
source "$(dirname "$0")/../paths.sh"

refuse() { echo "release: $*" >&2; exit 2; }

tools_dir='' host='' port=80 cert='' password_file='' out="$TARVO_ROOT/dist"
while [ $# -gt 0 ]; do
  case "$1" in
    --platform-tools|--report-host|--report-port|--sign|--sign-password-file|--out)
      [ $# -ge 2 ] || refuse "$1 needs a value"
      case "$1" in
        --platform-tools) tools_dir=$2 ;;
        --report-host) host=$2 ;;
        --report-port) port=$2 ;;
        --sign) cert=$2 ;;
        --sign-password-file) password_file=$2 ;;
        --out) out=$2 ;;
      esac
      shift 2 ;;
    -h|--help) sed -n '2,14p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) refuse "unknown argument $1 (see --help)" ;;
  esac
done

[ -n "$tools_dir" ] || refuse "--platform-tools is missing: give the folder of Google's Windows platform-tools"
if [ -n "$cert" ] || [ -n "$password_file" ]; then
  [ -n "$cert" ] || refuse "--sign-password-file needs --sign CERT.pfx"
  [ -n "$password_file" ] || refuse "--sign needs --sign-password-file FILE (the password is never taken on the command line)"
  [ -f "$cert" ] || refuse "the certificate $cert is missing"
  [ -f "$password_file" ] || refuse "the password file $password_file is missing"
  command -v osslsigncode >/dev/null || refuse "osslsigncode is missing: run tools/setup/setup.sh"
  cert=$(realpath "$cert"); password_file=$(realpath "$password_file")
fi
# (--option=value, so that a value beginning with a hyphen is refused as a value, not as an option)
python3 "$TARVO_ROOT/tools/make/release-check.py" inputs --platform-tools="$tools_dir" \
  --report-host="$host" --report-port="$port" || exit 2
tools_dir=$(realpath "$tools_dir")
port=$((10#$port))  # checked above: 1 to 65535, perhaps with leading zeros
[ -f "$TARVO_DEPS/deps.cmake" ] || refuse "the cached libraries are missing ($TARVO_DEPS): run tools/setup/setup.sh"

# The commit dates the build, so that no tool that honours SOURCE_DATE_EPOCH puts in today's date.
cd "$TARVO_ROOT"
commit=$(git rev-parse --short HEAD 2>/dev/null) || refuse "$TARVO_ROOT is not a git checkout: the build is dated by its commit"
export SOURCE_DATE_EPOCH=$(git log -1 --format=%ct HEAD)
export TZ=UTC LC_ALL=C
if [ -n "$(git status --porcelain --untracked-files=no)" ]; then
  echo "release: note: the checkout has uncommitted changes; this file is not the build of commit $commit"
fi

build=${TARVO_BUILD}-release
echo "release: building commit $commit in $build"
cmake -S "$TARVO_ROOT" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$TARVO_ROOT/cmake/mingw-w64-i686.cmake" -DTARVO_DEPS_FILE="$TARVO_DEPS/deps.cmake" \
  -DTARVO_RELEASE=ON -DTARVO_PLATFORM_TOOLS="$tools_dir" -DTARVO_REPORT_HOST="$host" -DTARVO_REPORT_PORT="$port" \
  >/dev/null
cmake --build "$build" --target TarvoTool
built=$build/bin/TarvoTool.exe
python3 "$TARVO_ROOT/tools/make/release-check.py" result "$built" --platform-tools="$tools_dir" --report-host="$host" || exit 1

mkdir -p "$out"
out=$(realpath "$out")
rm -f "$out/TarvoTool.exe" "$out/TarvoTool.exe.sha256"
if [ -n "$cert" ]; then
  # The signature names the program as its version resource does.
  name=$(sed -n 's/^#define TARVO_PRODUCT_NAME "\(.*\)"$/\1/p' "$TARVO_ROOT/ui/res/product_name.h")
  [ -n "$name" ] || refuse "no TARVO_PRODUCT_NAME in ui/res/product_name.h"
  # -readpass: osslsigncode reads the password from the file; it never shows on a command line.
  osslsigncode sign -pkcs12 "$cert" -readpass "$password_file" -h sha256 \
    -n "$name" -in "$built" -out "$out/TarvoTool.exe" >/dev/null
else
  cp "$built" "$out/TarvoTool.exe"
fi
(cd "$out" && sha256sum TarvoTool.exe > TarvoTool.exe.sha256)
echo "release: $out/TarvoTool.exe ($(stat -c %s "$out/TarvoTool.exe") bytes), reports to $host:$port"
echo "release: sha256 $(cut -d' ' -f1 "$out/TarvoTool.exe.sha256") (in $out/TarvoTool.exe.sha256)"
if [ -n "$cert" ]; then
  echo "release: signed with $cert"
else
  echo "release: UNSIGNED: $out/TarvoTool.exe is not signed; Windows will warn users about an unsigned program from an unknown publisher that asks for administrator rights (sign it with --sign CERT.pfx --sign-password-file FILE)"
fi
