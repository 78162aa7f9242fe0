# The Wine bench, sourced by ./run, ./test and the test emulator: one prefix outside the repository
# (64-bit with wine32, reporting Windows 10, Chinese fonts wired up), an X display (Xvfb when there
# is none) and a persistent wineserver, so that each test start costs little.
source "$(dirname "${BASH_SOURCE[0]}")/../paths.sh"

TARVO_DISPLAY_FILE=$TARVO_CACHE/xvfb-display
TARVO_LANE_PREFIX_BASE=$WINEPREFIX

# Lanes: ./test runs Wine tests side by side, each in a lane of its own that shares nothing with the
# others: its own prefix (so the registry, the ADB interface, named objects and the single-instance
# mutex), its own X display, and its own report port (18088 + lane). Lane 0 is the bench itself.
# CTest names a test's lane in CTEST_RESOURCE_GROUP_0_WINE ("id:N,slots:1"); TARVO_LANE otherwise.
bench_select_lane() {
  local lane=${TARVO_LANE:-0}
  if [[ ${CTEST_RESOURCE_GROUP_0_WINE:-} =~ id:([0-9]+) ]]; then lane=${BASH_REMATCH[1]}; fi
  if [ "$lane" != 0 ]; then
    export WINEPREFIX=$TARVO_LANE_PREFIX_BASE-lane$lane
    TARVO_DISPLAY_FILE=$TARVO_CACHE/xvfb-display-lane$lane
    # A display inherited from outside the lane is another lane's; one chosen inside it is kept.
    [ "${TARVO_LANE_SELECTED:-}" = "$lane" ] || unset DISPLAY
  fi
  export TARVO_LANE=$lane TARVO_LANE_SELECTED=$lane
  export TARVO_REPORT_PORT=${TARVO_REPORT_PORT:-$((18088 + lane))}
}

bench_display() {  # makes sure DISPLAY names a live X server; starts Xvfb when needed
  if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then return; fi
  if [ -f "$TARVO_DISPLAY_FILE" ]; then
    export DISPLAY=$(cat "$TARVO_DISPLAY_FILE")
    xdpyinfo >/dev/null 2>&1 && return
  fi
  local n
  for n in $(seq 90 120); do
    bench_free_stale_display "$n"
    [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] && continue
    (setsid Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &)
    export DISPLAY=":$n"
    local i
    for i in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
    mkdir -p "$TARVO_CACHE"; echo "$DISPLAY" > "$TARVO_DISPLAY_FILE"
    return
  done
  echo "wine bench: no free X display number" >&2; return 1
}

# An X server that was killed leaves its lock file and socket behind, which would keep its display
# number taken for good: both go when the process that the lock names is no X server any more.
bench_free_stale_display() {
  local n=$1 lock=/tmp/.X$1-lock pid
  [ -f "$lock" ] || return 0
  pid=$(tr -dc 0-9 <"$lock" 2>/dev/null || true)
  if [ -n "$pid" ] && [ -r "/proc/$pid/cmdline" ] && tr '\0' ' ' <"/proc/$pid/cmdline" | grep -q '^[^ ]*X'; then
    return 0
  fi
  rm -f "$lock" "/tmp/.X11-unix/X$n"
}

bench_prefix() {  # creates and configures the prefix once
  [ -f "$WINEPREFIX/.tarvo-ready" ] && return
  echo "wine bench: creating the prefix in $WINEPREFIX (once)"
  rm -rf "$WINEPREFIX"; mkdir -p "$(dirname "$WINEPREFIX")"
  # No Mono or Gecko: their installers would otherwise pop up a dialog at the first program start
  # and wait for a click that never comes.
  WINEDLLOVERRIDES="mscoree,mshtml=" wineboot -i >/dev/null 2>&1 || true
  wineserver -w
  bench_regedit <<'REG'
[HKEY_LOCAL_MACHINE\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink]
"Tahoma"=hex(7):77,00,71,00,79,00,2d,00,6d,00,69,00,63,00,72,00,6f,00,68,00,65,00,69,00,2e,00,74,00,74,00,63,00,2c,00,57,00,65,00,6e,00,51,00,75,00,61,00,6e,00,59,00,69,00,20,00,4d,00,69,00,63,00,72,00,6f,00,20,00,48,00,65,00,69,00,00,00,00,00

[HKEY_LOCAL_MACHINE\Software\Wow6432Node\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink]
"Tahoma"=hex(7):77,00,71,00,79,00,2d,00,6d,00,69,00,63,00,72,00,6f,00,68,00,65,00,69,00,2e,00,74,00,74,00,63,00,2c,00,57,00,65,00,6e,00,51,00,75,00,61,00,6e,00,59,00,69,00,20,00,4d,00,69,00,63,00,72,00,6f,00,20,00,48,00,65,00,69,00,00,00,00,00

[HKEY_CURRENT_USER\Software\Wine\X11 Driver]
"Managed"="N"
REG
  bench_font
  wine winecfg /v win10 >/dev/null 2>&1 || true
  wineserver -w
  touch "$WINEPREFIX/.tarvo-ready"
}

bench_regedit() {  # imports registry entries given on standard input into the current prefix
  # As a UTF-16 .reg file, so that Chinese names survive any shell locale.
  local reg=$TARVO_CACHE/bench-$BASHPID.reg  # (lanes come up side by side, in subshells of one shell)
  mkdir -p "$TARVO_CACHE"
  python3 -c '
import sys
text = "Windows Registry Editor Version 5.00\n\n" + sys.stdin.buffer.read().decode("utf-8")
open(sys.argv[1], "wb").write(b"\xff\xfe" + text.replace("\n", "\r\n").encode("utf-16-le"))' "$reg"
  # The prefix maps the Linux root to Z:. (winepath would start Wine's services with this shell's
  # output as theirs, which would then never see its end.)
  wine regedit /S "Z:${reg//\//\\}" </dev/null >/dev/null 2>&1
  rm -f "$reg"
}

# The stand-in for the wizard's font 微软雅黑: Debian's WenQuanYi Micro Hei with 微软雅黑's vertical
# metrics (tools/wine/make-bench-font.py), made once into the cache and installed once into each
# prefix. A prefix made before the font existed gets it the next time the bench comes up.
TARVO_BENCH_FONT=$TARVO_CACHE/bench-font/wqy-microhei-bench.ttf
bench_font() {
  local mark=$WINEPREFIX/.tarvo-bench-font-1
  [ -f "$mark" ] && return
  if [ ! -f "$TARVO_BENCH_FONT" ]; then
    mkdir -p "$(dirname "$TARVO_BENCH_FONT")"
    # Debian's own Python, which has python3-fonttools, whatever python3 comes first on the PATH.
    /usr/bin/python3 "$TARVO_ROOT/tools/wine/make-bench-font.py" "$TARVO_BENCH_FONT"
  fi
  echo "wine bench: installing the bench font in $WINEPREFIX (once)"
  cp "$TARVO_BENCH_FONT" "$WINEPREFIX/drive_c/windows/Fonts/"
  bench_regedit <<'REG'
[HKEY_CURRENT_USER\Software\Wine\Fonts\Replacements]
"微软雅黑"="WenQuanYi Micro Hei Bench"
REG
  touch "$mark"
}

bench_screen() {  # every start of the bench: a screen of 96 DPI, whatever a test killed midway left set
  bench_regedit <<'REG'
[HKEY_CURRENT_USER\Control Panel\Desktop]
"LogPixels"=dword:00000060

[HKEY_LOCAL_MACHINE\System\CurrentControlSet\Hardware Profiles\Current\Software\Fonts]
"LogPixels"=dword:00000060
REG
}

bench_up_lanes() {  # lanes 1 to N-1 besides the bench: prefixes copied from the bench's, displays, servers
  local lanes=$1 lane missing=0
  for ((lane = 1; lane < lanes; lane++)); do
    [ -f "$TARVO_LANE_PREFIX_BASE-lane$lane/.tarvo-ready" ] || missing=1
  done
  if [ "$missing" = 1 ]; then
    # A lane's prefix is copied from the bench's at rest: its server stopped, so that everything it
    # holds (the registry above all) is written out and nothing changes during the copy.
    WINEPREFIX=$TARVO_LANE_PREFIX_BASE wineserver -k >/dev/null 2>&1 || true
    WINEPREFIX=$TARVO_LANE_PREFIX_BASE wineserver -w >/dev/null 2>&1 || true
    local copies=()
    for ((lane = 1; lane < lanes; lane++)); do
      local prefix=$TARVO_LANE_PREFIX_BASE-lane$lane
      [ -f "$prefix/.tarvo-ready" ] && continue
      echo "wine bench: making lane $lane's prefix in $prefix (once)"
      (rm -rf "$prefix" "$prefix.part" && cp -a "$TARVO_LANE_PREFIX_BASE" "$prefix.part" && mv "$prefix.part" "$prefix") &
      copies+=($!)
    done
    local copy
    for copy in "${copies[@]}"; do wait "$copy" || { echo "wine bench: a lane's prefix could not be made" >&2; return 1; }; done
    bench_up  # the bench's own server and services again
  fi
  # Each lane's display, one after the other (a new one takes the first free display number), then
  # their Wine sessions, all lanes at once: most of that is waiting for Wine.
  for ((lane = 1; lane < lanes; lane++)); do
    (
      TARVO_LANE=$lane; unset CTEST_RESOURCE_GROUP_0_WINE TARVO_REPORT_PORT
      bench_select_lane
      bench_display
    )
  done
  local sessions=()
  for ((lane = 1; lane < lanes; lane++)); do
    (
      TARVO_LANE=$lane; unset CTEST_RESOURCE_GROUP_0_WINE TARVO_REPORT_PORT
      bench_select_lane
      bench_display
      bench_session
    ) &
    sessions+=($!)
  done
  local session
  for session in "${sessions[@]}"; do wait "$session" || true; done
}

bench_session() {  # the current lane's persistent wineserver, its font and screen, Wine's services
  (setsid wineserver -p >/dev/null 2>&1 &)
  bench_font
  bench_screen
  # Start Wine's own services now, with nowhere to write. The first program of a session starts
  # them, and they inherit its output: started from a test, they would hold CTest's pipe open and
  # make that test look hung until its time-out.
  wine cmd /c exit 0 </dev/null >/dev/null 2>&1 || true
}

# A new Wine session in the current lane, for a test that needs Wine's desktop shell (explorer.exe)
# to take requests. Wine's shell offers itself to other programs once, as it starts, and it never
# does so again for as long as it runs when that fails. It fails when the offer races with an earlier
# shell of the same session: one killed (its offer stays behind with Wine's COM service), one
# still ending, or the one that the session's start brings up along with that service. So the
# lane's last session ends with its server (only the test that holds the lane runs in it), the new
# one starts, and its first shell is left to end: the test's own window then brings up the only one.
bench_new_session() {
  wineserver -k >/dev/null 2>&1 || true
  wineserver -w >/dev/null 2>&1 || true
  bench_session
  bench_wait_no_shell
}

bench_wait_no_shell() {  # until no desktop shell of the current prefix runs (at most 120 s)
  local deadline=$((SECONDS + 120)) p found
  while ((SECONDS < deadline)); do
    found=
    for p in $(pgrep -f 'explorer\.exe /desktop'); do
      tr '\0' '\n' <"/proc/$p/environ" 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX" && found=1 && break
    done
    [ -z "$found" ] && return 0
    sleep 0.1
  done
  echo "wine bench: the desktop shell of $WINEPREFIX did not end" >&2
}

bench_up() {  # display, prefix and a wineserver that stays for the whole session
  bench_display
  bench_prefix
  bench_session
}
