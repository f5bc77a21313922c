#!/usr/bin/env bash
# Segmented download side by side: devar-get against curl, curl --parallel
# over N ranges, aria2c and axel, all fetching from nginx on loopback.
#   bench/devar_bench.sh <bin-dir>
# Environment: RUNS (default 7), THROTTLED_RUNS (default 7), SIZE_MB (1024),
# RATE_KB (per-connection limit of the throttled case, default 1024),
# N (connections unthrottled, default 4), NT (throttled, default 16),
# DISK_DIR (a folder on the real disk, default /var/tmp), STREAM_S (seconds each
# throttled connection streams at the ceiling, default 32), SECTIONS (which of
# the five cases to run, default "1 2 3 4 5").
# The tools run in alternating rounds, each run on an idle machine
# (bench/rounds.py: load below 1, or a note after BENCH_IDLE_TIMEOUT s).
# Prints medians of wall time, CPU seconds (user+sys) and peak RSS with their
# spread, the ratios of each peer to devar, and which goal holds.
set -euo pipefail
bin=${1:?usage: devar_bench.sh <bin-dir>}
RUNS=${RUNS:-7}
THROTTLED_RUNS=${THROTTLED_RUNS:-7}
rounds="$(cd "$(dirname "$0")" && pwd)/rounds.py"
SIZE_MB=${SIZE_MB:-1024}
RATE_KB=${RATE_KB:-1024}
N=${N:-4}
NT=${NT:-16}
DISK_DIR=${DISK_DIR:-/var/tmp}
SECTIONS=" ${SECTIONS:-1 2 3 4 5} "
section() { [[ $SECTIONS == *" $1 "* ]]; }

work=$(mktemp -d /dev/shm/devar-bench.XXXXXX)
disk=$(mktemp -d "$DISK_DIR/devar-bench.XXXXXX")
nginx_pid= devserver_pid=
cleanup() {
  [[ -n $nginx_pid ]] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null
  [[ -n $devserver_pid ]] && kill "$devserver_pid" 2>/dev/null && wait "$devserver_pid" 2>/dev/null
  rm -rf "$work" "$disk"
}
trap cleanup EXIT
chmod 755 "$work"
export VELNORA_PREFIX="$work/prefix"

# Served files: one for the unthrottled and disk cases, one for the throttled
# case sized so that every connection streams for about 32 s at the ceiling.
www="$work/www"
mkdir -p "$www/slow" "$work/out"
head -c $((SIZE_MB << 20)) /dev/urandom >"$www/big.bin"
slow_mb=$(( NT * RATE_KB * ${STREAM_S:-32} / 1024 ))
head -c $((slow_mb << 20)) /dev/urandom >"$www/slow/slow.bin"
chmod -R a+rX "$www"

source "$(cd "$(dirname "$0")" && pwd)/nginx_local.sh"
start_nginx "$work/nginx" "$www" \
  "location /slow/ { limit_rate ${RATE_KB}k; access_log $work/nginx/slow.log tool; }" \
  "log_format tool '\$arg_tool';"
port=$nginx_port
base="http://127.0.0.1:$port"

median() { sort -g | awk '{a[NR]=$1} END {if (NR%2) print a[(NR+1)/2]; else print (a[NR/2]+a[NR/2+1])/2}'; }

# wait_idle: until the one-minute load is below 1 (a note after
# BENCH_IDLE_TIMEOUT seconds, default 120).
wait_idle() {
  local waited=0 limit=${BENCH_IDLE_TIMEOUT:-120}
  while awk '{exit !($1 >= 1.0)}' /proc/loadavg; do
    if (( waited >= limit )); then echo "  note: load $(cut -d' ' -f1 /proc/loadavg) still >= 1 after ${limit} s; running anyway"; return; fi
    sleep 2; waited=$((waited + 2))
  done
}

# measure NAME RUNS OUTDIR -- command...: runs the command RUNS times (OUTDIR
# emptied before each run, then an idle wait) and records "wall cpu rss_kib"
# per run.
declare -A WALL CPU RSS
measure() {
  local name=$1 runs=$2 out=$3; shift 4
  local stats="$work/stats.$RANDOM" before
  : >"$stats"
  for _ in $(seq "$runs"); do
    rm -rf "$out"; mkdir -p "$out"
    wait_idle
    /usr/bin/time -f "%e %U %S %M" -o "$work/time.txt" "$@" >/dev/null 2>&1 || echo "  ($name exited non-zero)" >&2
    read -r e u s m < <(tail -n 1 "$work/time.txt")
    echo "$e $(echo "$u + $s" | bc) $m" >>"$stats"
  done
  WALL[$name]=$(cut -d' ' -f1 "$stats" | median)
  CPU[$name]=$(cut -d' ' -f2 "$stats" | median)
  RSS[$name]=$(cut -d' ' -f3 "$stats" | median)
  rm -f "$stats"
}

# curl over n ranges of a file, one connection per range, into n part files.
curl_ranges() {
  local url=$1 size=$2 n=$3 out=$4 args=() i
  local step=$(( (size + n - 1) / n ))
  for ((i = 0; i < n; i++)); do
    local b=$((i * step)) e=$(((i + 1) * step - 1))
    (( e >= size )) && e=$((size - 1))
    args+=(-r "$b-$e" -o "$out/part$i" "$url")
  done
  echo "${args[@]}"
}

size=$((SIZE_MB << 20))
slow=$((slow_mb << 20))
ceiling=$(echo "$slow / ($NT * $RATE_KB * 1024)" | bc -l)  # N x rate, for the throttled file
out="$work/out"

# tagged URL TOOL: the URL with the tool's name in its query, so that the
# server's log tells the tools' requests apart; quoted for the command line.
tagged() { if [[ $1 == *\?* ]]; then echo "'$1&tool=$2'"; else echo "'$1?tool=$2'"; fi; }

# requests_table NAME...: the GETs of the throttled file per run and tool
# that nginx logged, and the ceiling counted with nginx's credit of one
# rate's worth of bytes per request.
requests_table() {
  local log="$work/nginx/slow.log" t
  printf '  %-16s %14s %18s\n' tool requests/run "ceiling+credit s"
  for t in "$@"; do
    local per c
    per=$(echo "$(grep -cx "$t" "$log" || true) / $THROTTLED_RUNS" | bc -l)
    c=$(echo "($slow - $per * $RATE_KB * 1024) / ($NT * $RATE_KB * 1024)" | bc -l)
    printf '  %-16s %14.1f %18.2f\n' "$t" "$per" "$c"
  done
}

# throttled TITLE URL [NAME CMD]...: devar and the peers fetch the throttled
# file over NT connections in alternating rounds; the goals: devar no slower
# than the best peer and at least 98.5 % of N x rate.
throttled() {
  local title=$1 url=$2; shift 2
  "$rounds" --rounds "$THROTTLED_RUNS" --ref devar --prepare "rm -rf $out && mkdir -p $out" --title "$title" \
    --goal "devar <= 1.0 x the best peer (wall) :: wall['devar'] <= 1.0 * min(wall['curl-parallel'], wall['aria2c'], wall['axel'])" \
    --goal "devar >= 98.5 % of N x rate :: $ceiling / wall['devar'] >= 0.985" \
    devar "$bin/devar-get --quiet --threads $NT $(tagged "$url" devar) $out/slow.bin" \
    curl-parallel "curl -s --parallel --parallel-immediate --parallel-max $NT $(curl_ranges "$(tagged "$url" curl-parallel)" "$slow" "$NT" "$out")" \
    aria2c "aria2c -q -x $NT -s $NT -k 10M --file-allocation=falloc --allow-overwrite=true -d $out -o slow.bin $(tagged "$url" aria2c)" \
    axel "axel -q -n $NT -o $out/slow.bin $(tagged "$url" axel)" "$@"
  printf '  ceiling N x rate: %.2f s\n' "$ceiling"
}
echo "devar bench: ${SIZE_MB} MiB unthrottled, N=$N; ${slow_mb} MiB at ${RATE_KB} KiB/s per connection, N=$NT; runs $RUNS/$THROTTLED_RUNS"

# 1. Unthrottled, to tmpfs.
if section 1; then
"$rounds" --rounds "$RUNS" --ref devar --prepare "rm -rf $out && mkdir -p $out" \
  --title "1. ${SIZE_MB} MiB unthrottled to tmpfs (N=$N)" \
  --goal "devar <= 1.0 x the best peer (wall) :: wall['devar'] <= 1.0 * min(wall['curl'], wall['curl-parallel'], wall['aria2c'], wall['axel'])" \
  --goal "devar CPU <= 0.8 s/GiB :: cpu['devar'] <= 0.8 * $SIZE_MB / 1024" \
  --goal "devar RSS <= 48 MiB :: rss_mib['devar'] <= 48" \
  devar "$bin/devar-get --quiet --threads $N $base/big.bin $out/big.bin" \
  curl "curl -s -o $out/big.bin $base/big.bin" \
  curl-parallel "curl -s --parallel --parallel-immediate --parallel-max $N $(curl_ranges "$base/big.bin" "$size" "$N" "$out")" \
  aria2c "aria2c -q -x $N -s $N -k 10M --file-allocation=falloc --allow-overwrite=true -d $out -o big.bin $base/big.bin" \
  axel "axel -q -n $N -o $out/big.bin $base/big.bin"
fi

# 2. Throttled per connection, to tmpfs (nginx). nginx lets each request
# send one rate's worth of bytes at once, so a tool that makes more requests
# gets a little more than N x rate; section 5 has no such credit.
if section 2; then
# Also devar with one slice per connection (slice size = file / N) instead of
# the automatic cut.
throttled "2. ${slow_mb} MiB at ${RATE_KB} KiB/s per connection from nginx (N=$NT)" "$base/slow/slow.bin" \
  devar-N-slices "$bin/devar-get --quiet --threads $NT --slice-size $(( (slow + NT - 1) / NT )) $(tagged "$base/slow/slow.bin" devar-N-slices) $out/slow.bin"
requests_table devar devar-N-slices curl-parallel aria2c axel
fi

# 3. To the real disk, against dd's sequential write rate with fdatasync. The
# two alternate, each after a sync with the disk emptied of earlier output,
# so that neither pays for the other's writes.
if section 3; then
dd_walls=() devar_walls=()
for _ in $(seq "$RUNS"); do
  rm -rf "$disk/dd" "$disk/out"; sync
  measure dd 1 "$disk/dd" -- dd if=/dev/zero of="$disk/dd/zero.bin" bs=1M count="$SIZE_MB" conv=fdatasync
  dd_walls+=("${WALL[dd]}")
  rm -rf "$disk/dd" "$disk/out"; sync
  measure devar-disk 1 "$disk/out" -- "$bin/devar-get" --quiet --threads "$N" "$base/big.bin" "$disk/out/big.bin"
  devar_walls+=("${WALL[devar-disk]}")
done
WALL[dd]=$(printf '%s\n' "${dd_walls[@]}" | median)
WALL[devar-disk]=$(printf '%s\n' "${devar_walls[@]}" | median)
printf '\n3. %s MiB to disk (%s), alternating, medians of %s\n' "$SIZE_MB" "$DISK_DIR" "$RUNS"
printf '  dd conv=fdatasync  %.2f s  %.0f MB/s  (runs: %s)\n' "${WALL[dd]}" "$(echo "$size / 1000000 / ${WALL[dd]}" | bc -l)" "${dd_walls[*]}"
printf '  devar-get          %.2f s  %.0f MB/s  = %.1f %% of dd  (runs: %s)\n' "${WALL[devar-disk]}" \
  "$(echo "$size / 1000000 / ${WALL[devar-disk]}" | bc -l)" "$(echo "100 * ${WALL[dd]} / ${WALL[devar-disk]}" | bc -l)" \
  "${devar_walls[*]}"
fi

# 4. Cost of the 10-second saves (buffer flush, data sync, index replace) in
# a long throttled download to disk: time spent in the save's system calls.
if section 4 && command -v strace >/dev/null; then
  rm -rf "$disk/out"; mkdir -p "$disk/out"
  start=$(date +%s.%N)
  strace -f --seccomp-bpf -T -e trace=fdatasync,rename -o "$work/strace.txt" \
    "$bin/devar-get" --quiet --threads "$NT" "$base/slow/slow.bin" "$disk/out/slow.bin" >/dev/null
  end=$(date +%s.%N)
  wall=$(echo "$end - $start" | bc -l)
  saves=$(grep -c 'rename(.*dvindex.new' "$work/strace.txt" || true)
  # The saves run on the download's thread (the one renaming the index); the
  # background data syncs run on a thread of their own and hold nothing up.
  engine=$(grep -m1 'rename(.*dvindex.new' "$work/strace.txt" | awk '{print $1}')
  spent=$(awk -v t="$engine" '$1 == t' "$work/strace.txt" | grep -E 'fdatasync|rename' | grep -v 'resumed>' |
    sed -nE 's/.*<([0-9.]+)>$/\1/p' | paste -sd+ | bc -l)
  background=$(awk -v t="$engine" '$1 != t' "$work/strace.txt" | grep -c 'fdatasync' || true)
  printf '\n4. index saves during a %.1f s throttled download to disk: %s index writes (the last one at the end), %.3f s in the saving thread'"'"'s fdatasync/rename (%.2f %% of the run); %s background data syncs on their own thread; the saving thread'"'"'s calls:\n' \
    "$wall" "$saves" "${spent:-0}" "$(echo "100 * ${spent:-0} / $wall" | bc -l)" "$background"
  awk -v t="$engine" '$1 == t' "$work/strace.txt" | grep -E 'fdatasync|rename' | grep -v 'unfinished' |
    sed -E 's/^[0-9]+ +/  /' | cut -c1-150
fi

# 5. The throttled case again without nginx's per-request credit: the same
# file from velnora-devserver over plain HTTP, whose per-response rate never
# runs ahead of rate x elapsed time. Every tool's ceiling is then N x rate.
if section 5; then
  "$bin/velnora-devserver" --host 127.0.0.1 --port 0 --http-port 0 --content-root "$www/slow" \
    --worker-threads $((NT * 3)) >"$work/devserver.out" 2>&1 &
  devserver_pid=$!
  for _ in $(seq 100); do grep -q '^listening' "$work/devserver.out" && break; sleep 0.1; done
  dport=$(sed -nE 's/^listening .*http_port=([0-9]+).*/\1/p' "$work/devserver.out")
  throttled "5. ${slow_mb} MiB at ${RATE_KB} KiB/s per response from velnora-devserver, no burst credit (N=$NT)" \
    "http://127.0.0.1:$dport/files/slow.bin?rate=$((RATE_KB * 1024))"
fi
