#!/usr/bin/env bash
# ./dev demo: a whole silent install into a fresh prefix. Builds the demo
# packages, starts the local devserver as update service and content
# server, stamps an installer with a channel and options, runs it with
# --mode=2 and shows what it did: exit code, installed files, registry
# values, the store client's recorded start, the telemetry events the local
# collector received, the log and, last, the run's result file.
#
# ./dev demo window: the same install through the main window. With a
# desktop (DISPLAY set) the window opens for a person to click through;
# without one the demo clicks through it on a private X server (Xvfb,
# xdotool) and keeps a screenshot (ImageMagick's import) of every card.
set -euo pipefail
bin=${1:?usage: demo.sh BIN_DIR [window]}
mode=${2:-silent}
case "$mode" in
  silent|window) ;;
  *) echo "usage: demo.sh BIN_DIR [window]" >&2; exit 2 ;;
esac
here=$(cd "$(dirname "$0")" && pwd)
demo=$(mktemp -d /tmp/velnora-demo.XXXXXX)
export VELNORA_PREFIX=$demo/prefix
echo "== demo folder: $demo (prefix: $VELNORA_PREFIX)"

echo "== packages"
mkdir -p "$demo/content"
"$bin/velnora-mkpkg" --type store --version 5.1.0.10 --out "$demo/content/velnora.7z"
"$bin/velnora-mkpkg" --type box --version 2.0.0.1 --out "$demo/content/box.7z"
cat > "$demo/content/components.json" <<'JSON'
{"version":"5.1.0.10","components":[
 {"name":"velnora","type":1,"version":"5.1.0.10","file":"velnora.7z"},
 {"name":"box","type":2,"version":"2.0.0.1","file":"box.7z"}]}
JSON

# Through the window the packages come at 400 kB/s, so the installing card
# stays long enough to be seen.
rate=()
[ "$mode" = window ] && rate=(--rate-limit 400000)
"$bin/velnora-devserver" --port 0 --ca-dir "$demo/ca" --content-root "$demo/content" "${rate[@]}" \
  >"$demo/devserver.out" 2>&1 &
devserver=$!
collector=
trap 'kill "$devserver" $collector 2>/dev/null || true' EXIT
for _ in $(seq 100); do grep -q '^listening ' "$demo/devserver.out" && break; sleep 0.1; done
line=$(grep '^listening ' "$demo/devserver.out") || { cat "$demo/devserver.out"; exit 1; }
port=$(sed -n 's/.* port=\([0-9]*\).*/\1/p' <<<"$line")
ca=$(sed -n 's/.* ca=\([^ ]*\).*/\1/p' <<<"$line")
echo "== devserver: https://127.0.0.1:$port (CA $ca)"

# The telemetry collector, with a key pair of its own.
"$bin/velnora-collector" keygen --private "$demo/collector.key" --public "$demo/collector.pub"
"$bin/velnora-collector" serve --key "$demo/collector.key" --out "$demo/events.jsonl" >"$demo/collector.out" 2>&1 &
collector=$!
for _ in $(seq 100); do grep -q '^listening ' "$demo/collector.out" && break; sleep 0.1; done
tport=$(sed -n 's/^listening port=\([0-9]*\).*/\1/p' "$demo/collector.out")
[ -n "$tport" ] || { cat "$demo/collector.out"; exit 1; }
echo "== telemetry collector: 127.0.0.1:$tport (events: $demo/events.jsonl)"

cat > "$demo/config.json" <<'JSON'
{"channel_id":7001,"version":"1.2.0.0","install_mode":2,"pullup_type":1,"display_name":"Demo","report_info":{"source_id":"demo"}}
JSON
"$bin/velnora-stamp" --padding 8 "$bin/VelnoraInstaller.exe" "$demo/VelnoraInstaller.exe" "$demo/config.json"
echo "== stamped installer: $demo/VelnoraInstaller.exe"
key='HKLM\SOFTWARE\Morvane\Velnora'
"$bin/velnora-reg" set "$key" ApiHost REG_SZ "https://127.0.0.1:$port"
"$bin/velnora-reg" set "$key" TrustedCaFile REG_SZ "Z:$ca"
"$bin/velnora-reg" set "$key" TelemetryHost REG_SZ 127.0.0.1
"$bin/velnora-reg" set "$key" TelemetryPort REG_QWORD "$tport"
"$bin/velnora-reg" set "$key" TelemetryPublicKeyFile REG_SZ "Z:$demo/collector.pub"

result=$demo/result.json
if [ "$mode" = silent ]; then
  echo "== silent install: VelnoraInstaller.exe --mode=2 --engine-type=1 --disable-self-update=1 --result-file=Z:$result"
  set +e
  "$demo/VelnoraInstaller.exe" --mode=2 --engine-type=1 --disable-self-update=1 "--result-file=Z:$result"
  code=$?
  set -e
else
  # The window's installer: the same channel, shown as a person starts it.
  sed 's/"install_mode":2/"install_mode":0/' "$demo/config.json" >"$demo/window-config.json"
  "$bin/velnora-stamp" --padding 8 "$bin/VelnoraInstaller.exe" "$demo/VelnoraInstallerWindow.exe" "$demo/window-config.json"
  window_args=(--engine-type=1 --disable-self-update=1 "--result-file=Z:$result")
  set +e
  if [ -n "${DISPLAY:-}" ]; then
    echo "== the main window on $DISPLAY: VelnoraInstallerWindow.exe ${window_args[*]}"
    echo "   tick the agreement, open the custom options if you like, press the install button;"
    echo "   the demo goes on when the installer ends"
    "$demo/VelnoraInstallerWindow.exe" "${window_args[@]}"
    code=$?
  else
    "$here/demo_click_through.sh" "$bin" "$demo" "$demo/VelnoraInstallerWindow.exe" "${window_args[@]}"
    code=$?
  fi
  set -e
fi
echo "== exit code: $code"
sleep 1  # the store client records its start

c="$VELNORA_PREFIX/drive_c"
echo "== installed files"
(cd "$c" && find "Program Files/Morvane" "Program Files/VelnoraBox" -type f 2>/dev/null | sort) || true
echo "== shortcuts"
(cd "$c" && find . -name '*.lnk' | sort) || true
echo "== packages downloaded to C:\\VelnoraData\\Component"
ls -l "$c/VelnoraData/Component" 2>/dev/null || true

echo "== registry: $key"
"$bin/velnora-reg" export "$key"
echo "== registry: uninstall entry"
"$bin/velnora-reg" export 'HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\Velnora' || true
echo "== registry: silent-install marker"
"$bin/velnora-reg" query 'HKLM\SOFTWARE\WOW6432Node\Microsoft\Windows\CurrentVersion\Uninstall\{7C1E4B2A-95D3-4F60-8A2B-3E9D5C7F1A04}' \
  && echo "(present)" || echo "(missing)"
echo "== registry: URL protocol"
"$bin/velnora-reg" export 'HKCR\Velnora' || true
echo "== registry: HKCU\\SOFTWARE\\Morvane\\Velnora"
"$bin/velnora-reg" export 'HKCU\SOFTWARE\Morvane\Velnora' || true

echo "== the store client's recorded start and the setups that ran ($VELNORA_PREFIX/velnora-demo.log)"
grep '"event":"start"' "$VELNORA_PREFIX/velnora-demo.log" || echo "(nothing recorded)"

echo "== telemetry events the collector received ($demo/events.jsonl)"
cat "$demo/events.jsonl" 2>/dev/null || echo "(none)"

log=$(find "$c/users" -name velnora_install.log | head -n 1)
echo "== log: $log"
cat "$log"
echo "== result file: $result"
cat "$result" 2>/dev/null || echo "(not written)"
exit "$code"
