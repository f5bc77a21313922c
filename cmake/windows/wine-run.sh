#!/usr/bin/env bash
# Runs a Windows program under wine for ctest: one private WINEPREFIX for the
# build tree (VELNORA_WINEPREFIX, default build/windows/wineprefix), no .NET
# or HTML engine downloads, wine's own chatter off. The program's exit code
# is wine's.
set -euo pipefail
exe=$1
shift
export WINEPREFIX=${VELNORA_WINEPREFIX:-$(cd "$(dirname "$0")/../.." && pwd)/build/windows/wineprefix}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-"mscoree,mshtml=;winemenubuilder.exe=d"}
export WINEDEBUG=${WINEDEBUG:--all}
export WINEARCH=win64
mkdir -p "$WINEPREFIX"
# A new prefix is made by one program alone. Debian's wine names its
# server's folder (a random one under TMPDIR) in the file "wineserver" of
# the prefix on first use; programs that start together on a new prefix each
# make and write their own, and one of them then looks for its server in a
# folder no server made ("chdir to …: No such file or directory"). Once the
# prefix is made, every program reads the same name.
if [ ! -s "$WINEPREFIX/wineserver" ] || [ ! -f "$WINEPREFIX/system.reg" ]; then
  exec 9>"$WINEPREFIX.lock"
  flock 9
  if [ ! -s "$WINEPREFIX/wineserver" ] || [ ! -f "$WINEPREFIX/system.reg" ]; then
    wine wineboot -i >/dev/null 2>&1 || true
    wineserver -w
  fi
  exec 9>&-
fi
# wine links each user's shell folders (Desktop, Documents, ...) to the
# host user's home: a test's shortcuts would land there, beside the host's
# own files and those of every other prefix. Each becomes a folder of the
# prefix (once, under the lock; a prefix made earlier is mended too).
links() { find "$WINEPREFIX/drive_c/users" -mindepth 2 -maxdepth 2 -type l -print -quit 2>/dev/null; }
if [ -n "$(links)" ]; then
  exec 9>"$WINEPREFIX.lock"
  flock 9
  find "$WINEPREFIX/drive_c/users" -mindepth 2 -maxdepth 2 -type l -print0 2>/dev/null |
    while IFS= read -r -d '' link; do rm -f -- "$link" && mkdir -p -- "$link"; done
  exec 9>&-
fi
# The prefix's wine server and its session (services.exe, explorer.exe,
# ...) are started here when no server runs, with no copy of this script's
# descriptors: started by the program's wine, they would keep its output
# (and ctest's log) open for as long as they run, for the other programs on
# the prefix too, and ctest would wait for them past the program's end.
# One script at a time does it; the server stays 5 s after its last program.
exec 8>"$WINEPREFIX.session.lock"
flock 8
( for fd in /proc/$BASHPID/fd/*; do
    n=${fd##*/}
    [ "$n" -gt 2 ] && eval "exec $n>&-"
  done
  cd /
  if wineserver -p5 </dev/null >/dev/null 2>&1; then
    wine cmd.exe /c exit </dev/null >/dev/null 2>&1
  fi ) || true
exec 8>&-
# The program's output reaches ctest through a file that is followed while
# the program runs. wine's desktop process (explorer.exe /desktop) is
# started by the first program of a session that needs a window, with that
# program's output descriptors, and keeps them for as long as the session
# runs: written to ctest's pipe directly, the program would count as
# running until the last program on the prefix ended.
out=$(mktemp "${TMPDIR:-/tmp}/wine-run-out.XXXXXX")
trap 'rm -f "$out"' EXIT
# The Linux helper servers (the devserver, the collector) a test program
# starts are started on the host by velnora-host-starter from the Linux
# build (VELNORA_HOST_BIN_DIR, default build/asan/bin): wine would start a
# Linux program but gives no handle on it. The starter ends when this script
# does (its standard input closes) and kills what it started.
host_bin=${VELNORA_HOST_BIN_DIR:-$(cd "$(dirname "$0")/../.." && pwd)/build/asan/bin}
if [ -x "$host_bin/velnora-host-starter" ]; then
  coproc starter { exec "$host_bin/velnora-host-starter" "$host_bin"; }
  read -r -t 20 line <&"${starter[0]}" || { echo "wine-run.sh: velnora-host-starter did not start" >&2; exit 1; }
  port=${line#*port=}
  port=${port%% *}
  token=${line#*token=}
  export VELNORA_HOST_STARTER="127.0.0.1:$port:$token"
  # wine gets no copy of the pipes to the starter: the wine server it may
  # start outlives it and would keep the starter (and ctest, which waits
  # for its output) alive.
  to_starter=${starter[1]}
  from_starter=${starter[0]}
  wine "$exe" "$@" >"$out" 2>&1 {to_starter}>&- {from_starter}>&- &
else
  wine "$exe" "$@" >"$out" 2>&1 &
fi
child=$!
tail -s 0.2 -n +1 -f --pid="$child" "$out" &
follower=$!
# A stop of this script stops the program too.
trap 'kill "$child" 2>/dev/null' TERM INT HUP
status=0
wait "$child" || status=$?
# wait returns early when a trapped signal came; the program's own end.
if kill -0 "$child" 2>/dev/null; then wait "$child" || status=$?; fi
wait "$follower" || true
exit $status
