#!/usr/bin/env bash
# Runs a Windows program under wine for ctest: one private WINEPREFIX for the
# build tree (VELNORA_WINEPREFIX, default build/windows/wineprefix), no .NET
# or HTML engine downloads, wine's own chatter off. The program's exit code
# is wine's.
set -euo pipefail
exe=$1
shift
export WINEPREFIX=${VELNORA_WINEPREFIX:-$(cd "$(dirname "$0")/../.." && pwd)/build/windows/wineprefix}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-"mscoree,mshtml="}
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
exec wine "$exe" "$@"
