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
exec wine "$exe" "$@"
