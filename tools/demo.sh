#!/usr/bin/env bash
# ./dev demo: stamps an installer with a channel and options, runs it in a
# fresh prefix and shows what it did.
set -euo pipefail
bin=${1:?usage: demo.sh BIN_DIR}
demo=$(mktemp -d /tmp/velnora-demo.XXXXXX)
export VELNORA_PREFIX=$demo/prefix
echo "== demo prefix: $VELNORA_PREFIX"

cat > "$demo/config.json" <<'JSON'
{"channel_id":7001,"version":"1.2.0.0","client_type":1,"install_mode":2,"pullup_type":1,"display_name":"Demo"}
JSON
"$bin/velnora-stamp" --padding 8 "$bin/VelnoraInstaller.exe" "$demo/VelnoraInstaller.exe" "$demo/config.json"
echo "== stamped installer: $demo/VelnoraInstaller.exe"

set +e
"$demo/VelnoraInstaller.exe" --pullup-type=1
code=$?
set -e
echo "== exit code: $code"

log=$(find "$VELNORA_PREFIX/drive_c/users" -name velnora_install.log | head -n 1)
echo "== log: $log"
cat "$log"
echo
echo "== registry: HKLM\\SOFTWARE\\Morvane\\Velnora ($VELNORA_PREFIX/registry.db)"
"$bin/velnora-reg" export 'HKLM\SOFTWARE\Morvane\Velnora'
echo "== registry: HKCU\\SOFTWARE\\Morvane\\Velnora"
"$bin/velnora-reg" export 'HKCU\SOFTWARE\Morvane\Velnora'
