#!/usr/bin/env bash
# The Windows installer's window under wine, on a private Xvfb:
#   - start to window: from starting the program (through
#     velnora-run-limited, as the window tests start it) to its window
#     mapped on the screen, per run;
#   - idle CPU: the CPU time the installer process and the wine server take
#     while the start card waits for the person, in per cent of one core.
# It uses the wine prefix the window tests made
# (build/windows/wineprefix-window); the installer's services there point at
# a closed loopback port, so the network is out of the figures.
#
#   bench/wine_window_bench.sh [RUNS] [IDLE_SECONDS]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-5}
idle_seconds=${2:-5}
export WINEPREFIX=$top/build/windows/wineprefix-window WINEARCH=win64 WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
[ -d "$WINEPREFIX/drive_c/velnora-test" ] || { echo "no test prefix: run e2e_wine_window_test once" >&2; exit 1; }
cp "$top/build/windows/bin/VelnoraInstaller.exe" "$WINEPREFIX/drive_c/velnora-test/"

work=$(mktemp -d)
xvfb_pid=
cleanup() {
  wineserver -k 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
# wine's own commands run a program of the same name from the current folder.
cd "$work"
Xvfb -displayfd 5 -screen 0 1280x800x24 -nolisten tcp 5>"$work/display" 2>/dev/null &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
export DISPLAY=:$(cat "$work/display")
# The machine's desktop on this X server; wine's services already up.
wineserver -k 2>/dev/null || true
wineserver -p
wine wineboot >/dev/null 2>&1

ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
# The installer itself (wine shows its Windows command line as the host
# process's), not the launcher that started it.
installer_pid() {
  for p in $(pgrep -f 'velnora-test.VelnoraInstaller.exe' || true); do
    arg0=$(awk -v RS='\0' 'NR == 1' "/proc/$p/cmdline" 2>/dev/null || true)
    case "$arg0" in C:*VelnoraInstaller.exe) echo "$p"; return ;; esac
  done
}
# This prefix's wine server.
server_pid() {
  for p in $(pgrep wineserver || true); do
    grep -qz "^WINEPREFIX=$WINEPREFIX\$" "/proc/$p/environ" 2>/dev/null && { echo "$p"; return; }
  done
}
hz=$(getconf CLK_TCK)
echo "run start_to_window_ms installer_idle_cpu_pct wineserver_idle_cpu_pct"
for i in $(seq "$runs"); do
  t0=$(date +%s%N)
  wine "$WINEPREFIX/drive_c/velnora-test/velnora-run-limited.exe" 'C:\velnora-test\VelnoraInstaller.exe' \
    --disable-self-update=1 >/dev/null 2>&1 &
  launcher=$!
  until xdotool search --onlyvisible --name '^MorvaneQovira$' >/dev/null 2>&1; do sleep 0.01; done
  t1=$(date +%s%N)
  sleep 2
  pid=$(installer_pid)
  server=$(server_pid)
  [ -n "$pid" ] && [ -n "$server" ] || { echo "no installer or wine server process found" >&2; exit 1; }
  a=$(ticks "$pid"); s=$(ticks "$server")
  sleep "$idle_seconds"
  b=$(ticks "$pid"); e=$(ticks "$server")
  echo "$i $(((t1 - t0) / 1000000)) $(echo "scale=2; ($b - $a) * 100 / ($hz * $idle_seconds)" | bc) $(echo "scale=2; ($e - $s) * 100 / ($hz * $idle_seconds)" | bc)"
  kill "$pid"
  wait "$launcher" 2>/dev/null || true
done
