#!/usr/bin/env bash
# Kill cycles against a flaky server: each cycle starts devar-get on a fresh
# target, kills it with SIGKILL at a random moment 0.1-0.9 s in, three times,
# then lets it run to the end and compares the file with the source byte for
# byte. The server (velnora-devserver, plain HTTP on loopback) drops every
# third connection at a random point of its body.
#
#   tools/devar-get/kill_cycles.sh [-b BIN_DIR] [-n CYCLES] [-s MIB] [-t THREADS]
#                                  [-k KILLS] [-w] [-q QUERY]
#
# -w kills only a wrapper shell around devar-get, so that the killed download
# goes on beside the next one (the next one must refuse, the files must stay
# right). -q replaces the server's fault knobs (default drop_every=3).
# Prints one line per cycle and a summary; exits 1 when any file was wrong.
set -euo pipefail

bin=${VELNORA_BIN_DIR:-$(cd "$(dirname "$0")/../.." && pwd)/build/asan/bin}
cycles=30 mib=96 threads=4 kills=3 wrapper=0 query=drop_every=3
while getopts "b:n:s:t:k:wq:" opt; do
  case $opt in
    b) bin=$OPTARG ;;
    n) cycles=$OPTARG ;;
    s) mib=$OPTARG ;;
    t) threads=$OPTARG ;;
    k) kills=$OPTARG ;;
    w) wrapper=1 ;;
    q) query=$OPTARG ;;
    *) sed -n '2,14p' "$0" >&2; exit 2 ;;
  esac
done
for p in devar-get velnora-devserver; do
  [ -x "$bin/$p" ] || { echo "kill_cycles: no $bin/$p (build first, or -b BIN_DIR)" >&2; exit 2; }
done

work=$(mktemp -d /tmp/devar-kill-cycles-XXXXXX)
server_pid=
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null || true
  # Downloads the wrapper mode left running end before their files go.
  if [ -f "$work/pids" ]; then
    while read -r p; do
      grep -qs devar-get "/proc/$p/cmdline" && kill -KILL "$p" 2>/dev/null || true
    done <"$work/pids"
  fi
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/content" "$work/out" "$work/prefix"
export VELNORA_PREFIX=$work/prefix PIDS=$work/pids
head -c $((mib << 20)) /dev/urandom >"$work/content/pkg.bin"

"$bin/velnora-devserver" --port 0 --http-port 0 --ca-dir "$work/ca" --content-root "$work/content" \
  >"$work/server.out" 2>"$work/server.err" &
server_pid=$!
for _ in $(seq 100); do
  grep -q '^listening' "$work/server.out" 2>/dev/null && break
  sleep 0.1
done
http_port=$(sed -n 's/.*http_port=\([0-9]*\).*/\1/p' "$work/server.out")
[ -n "$http_port" ] || { echo "kill_cycles: the devserver did not start" >&2; cat "$work/server.err" >&2; exit 2; }
url="http://127.0.0.1:$http_port/files/pkg.bin?$query"
target=$work/out/pkg.bin
args=(--quiet --threads "$threads" "$url" "$target")

# What a kill left: which files exist, and the bytes the index claims.
state() {
  local t=- m=- i=-
  [ -e "$target" ] && t=target
  [ -e "$target.temp" ] && m=temp
  [ -e "$target.dvindex" ] && i="index:$(grep -aso '"capacity":[0-9]*' "$target.dvindex" |
    awk -F: '{s += $2} END {print s + 0}')"
  echo "$t $m $i"
}

# A random delay of 0.100-0.900 s.
delay() { printf '0.%03d' $((100 + RANDOM % 801)); }

wrong=0 final_failed=0 refused=0 direct_kills=0
for cycle in $(seq "$cycles"); do
  rm -f "$target" "$target.temp" "$target.dvindex"
  trace=""
  for _ in $(seq "$kills"); do
    if [ "$wrapper" = 1 ]; then
      # The shell waits for devar-get; killing the shell leaves it running.
      sh -c '"$@" & echo $! >>"$PIDS"; wait $!' sh "$bin/devar-get" "${args[@]}" >/dev/null 2>&1 &
    else
      "$bin/devar-get" "${args[@]}" >/dev/null 2>&1 &
    fi
    pid=$!
    sleep "$(delay)"
    kill -KILL "$pid" 2>/dev/null && direct_kills=$((direct_kills + 1)) || true
    wait "$pid" 2>/dev/null || true
    trace+=" [$(state)]"
  done
  # Run to the end; a run refused beside a download still going, or one that
  # ended with a slice failed, is followed by another (at most 20).
  rc=1 runs=0 results=""
  while [ $runs -lt 20 ]; do
    runs=$((runs + 1))
    set +e
    out=$("$bin/devar-get" "${args[@]}" 2>&1)
    rc=$?
    set -e
    results+="${out##*result: } "
    [ $rc -eq 0 ] && break
    if [ $rc -eq 11 ]; then
      refused=$((refused + 1))
      sleep 0.2
    else
      final_failed=$((final_failed + 1))
    fi
  done
  verdict=ok
  if [ $rc -ne 0 ]; then
    verdict="no success in $runs runs"
  elif ! cmp -s "$work/content/pkg.bin" "$target"; then
    verdict=WRONG
    wrong=$((wrong + 1))
    cp "$target" "$work/../devar-kill-wrong-$cycle.bin" 2>/dev/null || true
  elif [ -e "$target.temp" ] || [ -e "$target.dvindex" ]; then
    verdict="resume files left"
    wrong=$((wrong + 1))
  fi
  echo "cycle $cycle: $verdict (after the kills:$trace; final runs: $results)"
done
echo "cycles $cycles, wrong files $wrong, final runs that failed and were run again $final_failed," \
  "refused beside a running download $refused, kills $direct_kills"
[ $wrong -eq 0 ]
