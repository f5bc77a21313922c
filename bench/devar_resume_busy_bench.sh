#!/usr/bin/env bash
# The downloader's resume check and busy-server behaviour, side by side.
#   bench/devar_resume_busy_bench.sh <bin-dir>
# Sections (SECTIONS, default "1 2 3 4"):
#   1. the check of a resumed SIZE_MB MiB file (default 512) against reading
#      it once and against its MD5, with the file in the page cache, with its
#      pages dropped first, and (as root, where /proc/sys/vm/drop_caches can
#      be written) with the whole page cache dropped before each run and
#      only the bench program and its libraries read back (on DISK_DIR,
#      default /var/tmp);
#   2. the share of a throttled download's time spent saving its progress
#      (buffers, data sync, index), from devar-get's own lines, to DISK_DIR;
#   3. unthrottled 1 GiB from nginx to tmpfs: this devar-get against
#      PEER_DEVAR (another build's devar-get, e.g. main's) when it is set;
#   4. 16 against 4 connections to a devserver that serves 4 at once
#      (max_conns=4, per-connection rate RATE_KB KiB/s), with aria2c -x16
#      and curl --parallel (16 ranges) when they are installed.
# Tools run in alternating rounds (bench/rounds.py; RUNS, default 7).
set -euo pipefail
bin=${1:?usage: devar_resume_busy_bench.sh <bin-dir>}
RUNS=${RUNS:-7}
SIZE_MB=${SIZE_MB:-512}
DISK_DIR=${DISK_DIR:-/var/tmp}
RATE_KB=${RATE_KB:-2048}
SECTIONS=" ${SECTIONS:-1 2 3 4} "
section() { [[ $SECTIONS == *" $1 "* ]]; }
rounds="$(cd "$(dirname "$0")" && pwd)/rounds.py"

work=$(mktemp -d /dev/shm/devar-rb.XXXXXX)
disk=$(mktemp -d "$DISK_DIR/devar-rb.XXXXXX")
nginx_pid= devserver_pid=
cleanup() {
  [[ -n $nginx_pid ]] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null
  [[ -n $devserver_pid ]] && kill "$devserver_pid" 2>/dev/null && wait "$devserver_pid" 2>/dev/null
  rm -rf "$work" "$disk"
}
trap cleanup EXIT
export VELNORA_PREFIX="$work/prefix"
mkdir -p "$work/out" "$work/content" "$work/www"

# A devserver over plain HTTP on loopback serving $work/content.
start_devserver() {
  "$bin/velnora-devserver" --port 0 --http-port 0 --ca-dir "$work/ca" --content-root "$work/content" \
    >"$work/devserver.out" 2>"$work/devserver.err" &
  devserver_pid=$!
  for _ in $(seq 100); do grep -q '^listening' "$work/devserver.out" 2>/dev/null && break; sleep 0.1; done
  dev_base="http://127.0.0.1:$(sed -n 's/.*http_port=\([0-9]*\).*/\1/p' "$work/devserver.out")"
}

if section 1; then
  "$bin/resume_check_bench" prepare "$disk/resume" "$SIZE_MB"
  sync
  tools=(read "$bin/resume_check_bench read $disk/resume" check "$bin/resume_check_bench check $disk/resume"
         md5 "$bin/resume_check_bench md5 $disk/resume")
  "$rounds" --rounds "$RUNS" --ref read --title "1a. resume check of ${SIZE_MB} MiB, file in the page cache" \
    --goal "check <= 1.0 x one read :: wall['check'] <= wall['read']" "${tools[@]}"
  "$rounds" --rounds "$RUNS" --ref read \
    --prepare "dd if=$disk/resume/pkg.bin.temp iflag=nocache count=0 status=none" \
    --title "1b. resume check of ${SIZE_MB} MiB, the file's pages dropped before each run" \
    --goal "check <= 1.0 x one read :: wall['check'] <= wall['read']" "${tools[@]}"
  if [[ -w /proc/sys/vm/drop_caches ]]; then
    # A cold cache for the file alone: the program's own pages are read back
    # so that each run pays for the file, not for loading itself.
    program=("$bin/resume_check_bench" $(ldd "$bin/resume_check_bench" | awk '$3 ~ /^\// {print $3}'))
    "$rounds" --rounds "$RUNS" --ref read \
      --prepare "sync && echo 3 >/proc/sys/vm/drop_caches && cat ${program[*]} >/dev/null" \
      --title "1c. resume check of ${SIZE_MB} MiB, the page cache dropped (drop_caches) before each run" \
      --goal "check <= 1.0 x one read :: wall['check'] <= wall['read']" "${tools[@]}"
  else
    echo "1c. skipped: /proc/sys/vm/drop_caches cannot be written (not root, or a container)"
  fi
  rm -rf "$disk/resume"
fi

if section 2; then
  [[ -n $devserver_pid ]] || start_devserver
  head -c $((256 << 20)) /dev/urandom >"$work/content/slow.bin"
  echo "2. progress saves during a throttled download: 256 MiB, 8 connections at 1 MiB/s each, to $DISK_DIR"
  printf '  %-6s %8s %6s %10s %8s\n' run wall_s saves save_ms share_%
  for r in $(seq 3); do
    rm -rf "$disk/out"; mkdir -p "$disk/out"
    start=$(date +%s.%N)
    "$bin/devar-get" --threads 8 "$dev_base/files/slow.bin?rate=1048576" "$disk/out/slow.bin" >"$work/slow.log"
    wall=$(echo "$(date +%s.%N) - $start" | bc -l)
    read -r saves ms < <(awk '/^Progress saved in/ {n++; s+=$4} END {print n+0, s+0}' "$work/slow.log")
    printf '  %-6s %8.2f %6d %10d %8.3f\n' "$r" "$wall" "$saves" "$ms" "$(echo "$ms / 10 / $wall" | bc -l)"
  done
  echo "  goal: share < 1 %"
  rm -rf "$disk/out"
fi

if section 3; then
  if [[ -z ${PEER_DEVAR:-} ]]; then
    echo "3. skipped: PEER_DEVAR (another build's devar-get) is not set"
  else
    head -c $((1 << 30)) /dev/urandom >"$work/www/big.bin"
    chmod -R a+rX "$work/www"; chmod 755 "$work"
    source "$(cd "$(dirname "$0")" && pwd)/nginx_local.sh"
    start_nginx "$work/nginx" "$work/www"
    port=$nginx_port
    "$rounds" --rounds "$RUNS" --ref devar --prepare "rm -rf $work/out && mkdir -p $work/out" \
      --title "3. 1 GiB unthrottled from nginx to tmpfs, 4 connections: this devar-get against $PEER_DEVAR" \
      --goal "wall within 5 % :: wall['devar'] <= 1.05 * wall['devar-peer']" \
      --goal "cpu within 5 % :: cpu['devar'] <= 1.05 * cpu['devar-peer']" \
      devar "$bin/devar-get --quiet --threads 4 http://127.0.0.1:$port/big.bin $work/out/big.bin" \
      devar-peer "$PEER_DEVAR --quiet --threads 4 http://127.0.0.1:$port/big.bin $work/out/big.bin"
    rm -f "$work/www/big.bin"
  fi
fi

if section 4; then
  [[ -n $devserver_pid ]] || start_devserver
  mb=$(( 4 * RATE_KB * 8 / 1024 ))  # about 8 s at 4 x rate
  head -c $((mb << 20)) /dev/urandom >"$work/content/busy.bin"
  url="$dev_base/files/busy.bin?max_conns=4&rate=$((RATE_KB * 1024))"
  peers=()
  if command -v aria2c >/dev/null; then
    peers+=(aria2c "aria2c -q -x 16 -s 16 -k 1M --allow-overwrite=true -d $work/out -o busy.bin '$url'")
  fi
  if command -v curl >/dev/null; then
    step=$(( ((mb << 20) + 15) / 16 )) args=""
    for i in $(seq 0 15); do
      b=$((i * step)) e=$(((i + 1) * step - 1)); (( e >= (mb << 20) )) && e=$(((mb << 20) - 1))
      args+=" -r $b-$e -o $work/out/part$i '$url'"
    done
    peers+=(curl-parallel "curl -s -f --parallel --parallel-immediate --parallel-max 16 $args")
  fi
  "$rounds" --rounds "$RUNS" --ref devar-4 --prepare "rm -rf $work/out && mkdir -p $work/out" \
    --title "4. ${mb} MiB from a server serving 4 at once (503 beyond, Retry-After: 1), ${RATE_KB} KiB/s per connection" \
    --goal "16 connections <= 1.1 x 4 connections :: wall['devar-16'] <= 1.1 * wall['devar-4']" \
    devar-4 "$bin/devar-get --quiet --threads 4 '$url' $work/out/busy.bin" \
    devar-16 "$bin/devar-get --quiet --threads 16 '$url' $work/out/busy.bin" "${peers[@]}"
  # What each tool did to the server, one run each.
  printf '  %-14s %6s %9s %14s %16s %16s\n' tool exit requests busy_answers max_active_late complete_file
  for t in devar-16 "${peers[@]:0:1}" "${peers[@]:2:1}"; do
    [[ -z $t ]] && continue
    rm -rf "$work/out"; mkdir -p "$work/out"
    name="busy-$t.bin"; cp "$work/content/busy.bin" "$work/content/$name"
    u="$dev_base/files/$name?max_conns=4&rate=$((RATE_KB * 1024))"
    case $t in
      devar-16) cmd=("$bin/devar-get" --quiet --threads 16 "$u" "$work/out/$name") ;;
      aria2c) cmd=(aria2c -q -x 16 -s 16 -k 1M --allow-overwrite=true -d "$work/out" -o "$name" "$u") ;;
      curl-parallel) cmd=(curl -s -f --parallel --parallel-immediate --parallel-max 16)
        for i in $(seq 0 15); do
          b=$((i * step)) e=$(((i + 1) * step - 1)); (( e >= (mb << 20) )) && e=$(((mb << 20) - 1))
          cmd+=(-r "$b-$e" -o "$work/out/part$i" "$u")
        done ;;
    esac
    code=0; "${cmd[@]}" >/dev/null 2>&1 || code=$?
    if [[ $t == curl-parallel ]]; then cat "$work/out"/part{0..15} >"$work/out/$name" 2>/dev/null || true; fi
    same=no; cmp -s "$work/out/$name" "$work/content/busy.bin" && same=yes
    stats=$(curl -s "$dev_base/_stats?name=$name")
    req=$(sed -n 's/.*"get_requests":\([0-9]*\).*/\1/p' <<<"$stats")
    busy=$(sed -n 's/.*"busy_answers":\([0-9]*\).*/\1/p' <<<"$stats")
    late=$(sed -n 's/.*"max_active_late":\([0-9]*\).*/\1/p' <<<"$stats")
    printf '  %-14s %6s %9s %14s %16s %16s\n' "$t" "$code" "$req" "$busy" "$late" "$same"
  done
fi
