#!/usr/bin/env bash
# The whole silent install against the peers doing the same steps:
#   bench/pipeline_bench.sh <bin-dir>
# Three packages (~600 MiB of content, most of it incompressible) made by
# velnora-mkpkg (its default LZMA2 blocks; PIPELINE_BLOCK=64m for packages
# cut the older way); nginx on loopback serves them and a fixed
# update-service answer. The installer (fresh prefix each run, also pinned
# to one core) is timed against one script running aria2c (same two
# connections and 10 MiB pieces), openssl dgst -md5, 7z x (the same 7z.so)
# and the same Setup.exe, in alternating rounds on an idle machine
# (bench/rounds.py); with peak memory. Also: the package digest alone
# against openssl. Knobs: PIPELINE_RUNS (7), PIPELINE_RANDOM_MB /
# PIPELINE_TEXT_MB per package (150,150,100 / 100,50,50).
set -euo pipefail
bin=${1:?usage: pipeline_bench.sh <bin-dir>}
runs=${PIPELINE_RUNS:-7}
rounds="$(cd "$(dirname "$0")" && pwd)/rounds.py"
block=()
[[ -n ${PIPELINE_BLOCK:-} ]] && block=(--block-size "$PIPELINE_BLOCK")
read -r -a random_mb <<<"${PIPELINE_RANDOM_MB:-150 150 100}"
read -r -a text_mb <<<"${PIPELINE_TEXT_MB:-100 50 50}"
work=$(mktemp -d /tmp/velnora-pipeline.XXXXXX)
nginx_pid=""
cleanup() {
  [[ -n $nginx_pid ]] && kill "$nginx_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

names=(velnora box image)
types=(store box image)
versions=(5.1.0.10 2.0.0.1 3.0.0.1)
mkdir -p "$work/www/files"
echo "== packages (velnora-mkpkg, LZMA2 blocks: ${PIPELINE_BLOCK:-its default})"
components=""
for i in 0 1 2; do
  line=$("$bin/velnora-mkpkg" --type "${types[$i]}" --version "${versions[$i]}" "${block[@]}" --threads 2 \
    --random-padding "${random_mb[$i]}m" --compressible-padding "${text_mb[$i]}m" --out "$work/www/files/${names[$i]}.7z")
  echo "$line"
  size=$(stat -c %s "$work/www/files/${names[$i]}.7z")
  md5=$(openssl dgst -md5 -r "$work/www/files/${names[$i]}.7z" | cut -d' ' -f1)
  type=$(python3 -c 'import json,sys; print(json.loads(sys.argv[1])["type"])' "$line")
  components+="${components:+,}{\"name\":\"${names[$i]}\",\"type\":$type,\"version\":\"${versions[$i]}\",\"size\":$size,\"md5\":\"$md5\",\"url\":\"URLBASE/files/${names[$i]}.7z\"}"
done

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
base="http://127.0.0.1:$port"
answer="{\"code\":0,\"msg\":\"success\",\"data\":{\"version\":\"5.1.0.10\",\"components\":[${components//URLBASE/$base}]}}"
cat > "$work/nginx.conf" <<CONF
user root;
worker_processes 2;
daemon off;
pid $work/nginx.pid;
error_log $work/nginx.err;
events { worker_connections 256; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  default_type application/octet-stream;
  client_body_temp_path $work/body;
  proxy_temp_path $work/proxy;
  fastcgi_temp_path $work/fastcgi;
  uwsgi_temp_path $work/uwsgi;
  scgi_temp_path $work/scgi;
  server {
    listen 127.0.0.1:$port;
    root $work/www;
    location = /v3/pcqvr_client_update { default_type application/json; return 200 '$answer'; }
  }
}
CONF
nginx -c "$work/nginx.conf" -p "$work" &
nginx_pid=$!
for _ in $(seq 50); do curl -sf -o /dev/null "$base/files/box.7z" && break; sleep 0.1; done

# One installer run in a fresh prefix.
cat > "$work/install.sh" <<SH
#!/usr/bin/env bash
set -e
rm -rf "$work/prefix"
export VELNORA_PREFIX="$work/prefix"
"$bin/velnora-reg" set 'HKLM\\SOFTWARE\\Morvane\\Velnora' ApiHost REG_SZ "$base"
exec "$bin/VelnoraInstaller.exe" --mode=2 --disable-self-update=1 --engine-type=1 --pullup-type=0 \
  --create-desktop-link=0 --create-start-menu-link=0
SH
# The peers doing the same steps, one after the other.
cat > "$work/peers.sh" <<SH
#!/usr/bin/env bash
set -e
rm -rf "$work/peer" && mkdir -p "$work/peer/dl"
export VELNORA_PREFIX="$work/peer/prefix"
step() { local t0=\$EPOCHREALTIME; "\$@"; echo "\$1 \$t0 \$EPOCHREALTIME" >>"$work/steps.txt"; }
for p in ${names[*]}; do
  step aria2c -q -x2 -s2 -k10M --file-allocation=none -d "$work/peer/dl" -o \$p.7z "$base/files/\$p.7z"
  step openssl dgst -md5 "$work/peer/dl/\$p.7z" >/dev/null
  step 7z x -y -bd -bso0 -o"$work/peer/x/\$p" "$work/peer/dl/\$p.7z"
  step "$work/peer/x/\$p/Setup.exe" --install 1 --no-create-desktop-link 1 --no-create-start-menu-link 1
done
SH
chmod +x "$work/install.sh" "$work/peers.sh"

echo "== check: one installer run"
/usr/bin/time -f "%e s wall, %M KiB peak resident" -o "$work/time.txt" "$work/install.sh" || {
  echo "installer failed"; cat "$work"/prefix/drive_c/users/*/AppData/Local/Temp/Morvane/Velnora/velnora_install.log; exit 1; }
echo "installer: $(cat "$work/time.txt")"
ls "$work/prefix/drive_c/Program Files/Morvane/Velnora/Application/5.1.0.10" >/dev/null

echo "== whole silent install vs the sum of the peers"
"$rounds" --rounds "$runs" --ref "peers" --json "$work/pipeline.json" \
  --goal "installer wall <= 1.0 x the sum of the peer steps :: wall['installer'] <= 1.0 * wall['peers']" \
  --goal "installer peak RSS <= 128 MiB :: rss_mib['installer'] <= 128" \
  --goal "installer on one core: peak RSS <= 128 MiB :: rss_mib['installer, 1 core'] <= 128" \
  "installer" "$work/install.sh" \
  "installer, 1 core" "taskset -c 0 $work/install.sh" \
  "peers" "$work/peers.sh"
python3 - "$work/steps.txt" "$runs" <<'PY'
import collections, sys
steps = collections.defaultdict(float)
for line in open(sys.argv[1]):
    name, t0, t1 = line.split()
    steps[name.rsplit('/', 1)[-1]] += float(t1) - float(t0)
runs = int(sys.argv[2])
print("  peer steps, mean seconds per run: " + ", ".join(f"{k} {v / runs:.2f}" for k, v in steps.items()))
PY

echo "== package digest: installer's MD5 vs openssl dgst -md5 (velnora.7z, $(du -h "$work/www/files/velnora.7z" | cut -f1))"
"$rounds" --rounds "$runs" --ref "openssl dgst -md5" \
  --goal "installer md5 speed >= 0.95 x openssl :: wall['openssl dgst -md5'] / wall['installer md5'] >= 0.95" \
  "installer md5" "$bin/pipeline_md5 $work/www/files/velnora.7z" \
  "openssl dgst -md5" "openssl dgst -md5 $work/www/files/velnora.7z"
