#!/usr/bin/env bash
# Side-by-side benchmarks: bench/run.sh <bin-dir> [name...]
# Each section runs when no names are given or when its name is listed.
set -euo pipefail
bin=${1:?usage: bench/run.sh <bin-dir> [name...]}
shift || true
want() { [[ ${#names[@]} -eq 0 ]] && return 0; local n; for n in "${names[@]}"; do [[ $n == "$1" ]] && return 0; done; return 1; }
names=("$@")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# startup: process start to the end of Initialize, with and without the
# one-time machine-probe thread; then the once-per-process probe costs.
if want startup; then
  export VELNORA_PREFIX="$scratch/startup-prefix"
  "$bin/startup_bench" initialize >/dev/null  # creates the prefix
  hyperfine -N --warmup 3 --runs 30 \
    -n "Initialize without probe thread" "$bin/startup_bench initialize" \
    -n "Initialize with probe thread" "$bin/startup_bench initialize --probe-thread"
  "$bin/startup_bench" costs 15
  unset VELNORA_PREFIX
fi

# ipc: round trips and floods between two processes over message channels.
if want ipc; then
  "$bin/ipc_bench"
fi

# devar: segmented download against curl, curl --parallel, aria2c and axel
# from nginx on loopback (see bench/devar_bench.sh for its knobs).
if want devar; then
  "$(dirname "$0")/devar_bench.sh" "$bin"
fi

# devar-resume-busy: the resume check against one read, progress saves, and
# 16 against 4 connections to a server serving 4 at once (see
# bench/devar_resume_busy_bench.sh for its knobs).
if want devar-resume-busy; then
  "$(dirname "$0")/devar_resume_busy_bench.sh" "$bin"
fi

# extract: a ~200 MiB mixed package (half random, half log-like text) made by
# velnora-mkpkg, extracted by the archive wrapper (threads from its memory
# budget, as the installer does) against 7z x (the same 7z.so) and 7zz x;
# with the default 8 MiB LZMA2 blocks, with 64 MiB blocks (older packages)
# and as one block. Alternating rounds (EXTRACT_ROUNDS, 7), each run on an
# idle machine (bench/rounds.py).
if want extract; then
  for p in 8m 64m one; do
    if [[ $p == one ]]; then cut=(--block-size 0 --threads 1); else cut=(--block-size "$p" --threads 2); fi
    "$bin/velnora-mkpkg" --type store --random-padding 100m --compressible-padding 100m "${cut[@]}" \
      --out "$scratch/$p.7z" >/dev/null
    "$(dirname "$0")/rounds.py" --rounds "${EXTRACT_ROUNDS:-7}" --ref "7z x" --prepare "rm -rf $scratch/o" \
      --title "extract: $p blocks, $(du -h "$scratch/$p.7z" | cut -f1) package" \
      --goal "wrapper <= 1.0 x 7z x (wall) :: wall['wrapper'] <= 1.0 * wall['7z x']" \
      --goal "wrapper peak RSS <= 128 MiB :: rss_mib['wrapper'] <= 128" \
      "wrapper" "$bin/archive_extract_bench $scratch/$p.7z $scratch/o" \
      "wrapper, 1 thread" "$bin/archive_extract_bench $scratch/$p.7z $scratch/o 1" \
      "wrapper, 4 threads" "$bin/archive_extract_bench $scratch/$p.7z $scratch/o 4" \
      "7z x" "7z x -y -bd -bso0 -o$scratch/o $scratch/$p.7z" \
      "7zz x" "7zz x -y -bd -bso0 -o$scratch/o $scratch/$p.7z"
    rm -f "$scratch/$p.7z"
  done
fi

# pipeline: the whole silent install (~600 MiB in three packages from nginx on
# loopback) against aria2c + openssl dgst -md5 + 7z x + the same Setup.exe;
# the installer's MD5 against openssl; its peak memory.
if want pipeline; then
  "$(dirname "$0")/pipeline_bench.sh" "$bin"
fi

# telemetry: Report latency on the caller's thread (median, p99), 10 000
# events stored and delivered to velnora-collector on loopback (events per
# second, CPU per event), and the event store's insert rate against plain
# SQLite in WAL + FULL, one row per transaction and batched.
if want telemetry; then
  export VELNORA_PREFIX="$scratch/telemetry-prefix"
  "$bin/velnora-collector" keygen --private "$scratch/collector.key" --public "$scratch/collector.pub"
  "$bin/velnora-collector" serve --key "$scratch/collector.key" --out "$scratch/events.jsonl" >"$scratch/collector.out" &
  collector=$!
  for _ in $(seq 100); do grep -q '^listening ' "$scratch/collector.out" && break; sleep 0.1; done
  port=$(sed -n 's/^listening port=\([0-9]*\).*/\1/p' "$scratch/collector.out")
  key='HKLM\SOFTWARE\Morvane\Velnora'
  "$bin/velnora-reg" set "$key" TelemetryHost REG_SZ 127.0.0.1
  "$bin/velnora-reg" set "$key" TelemetryPort REG_QWORD "$port"
  "$bin/velnora-reg" set "$key" TelemetryPublicKeyFile REG_SZ "Z:$scratch/collector.pub"
  result=$("$bin/telemetry_flood" --count 10000 --wait-delivered 600)
  kill "$collector"; wait "$collector" 2>/dev/null || true
  echo "telemetry flood: $result"
  python3 - "$result" "$(wc -l <"$scratch/events.jsonl")" <<'PY'
import json, sys
r = json.loads(sys.argv[1]); n = r["count"]; got = int(sys.argv[2])
print(f"Report on the caller's thread: median {r['report_p50_us']:.1f} us, p99 {r['report_p99_us']:.1f} us")
print(f"{n} events: stored {n / r['stored_s']:.0f}/s, delivered {n / r['delivered_s']:.0f}/s "
      f"({'all' if r['delivered'] else 'NOT all'} delivered, {got} lines at the collector), "
      f"CPU {r['cpu_s'] / n * 1e6:.0f} us per event")
PY
  "$bin/telemetry_store_bench" 300 10000 100
  unset VELNORA_PREFIX
fi

# ui: skin load, repaint of the main layout (full against partial), and
# process start to first frame on a private Xvfb screen. -noreset as on a
# desktop, where other clients keep the server up: without it the server
# resets whenever the last window closes, and each run waited for that.
if want ui; then
  "$bin/ui_bench" paint
  Xvfb -displayfd 4 -screen 0 1280x800x24 -nolisten tcp -noreset 4>"$scratch/xvfb-display" 2>/dev/null &
  xvfb_pid=$!
  for _ in $(seq 100); do [[ -s $scratch/xvfb-display ]] && break; sleep 0.1; done
  DISPLAY=":$(head -1 "$scratch/xvfb-display")" VELNORA_PREFIX="$scratch/ui-prefix" "$bin/ui_bench" first-frame 20
  kill "$xvfb_pid"
  wait "$xvfb_pid" 2>/dev/null || true
fi

# windows: double-click to the start card (against the toolkit's bare window),
# the window thread's CPU during a throttled download, and clicks answered meanwhile.
if want windows; then VELNORA_PREFIX="$scratch/win-prefix" "$bin/window_bench" first-frame 10 && "$bin/window_bench" download-cpu 10 && "$bin/window_bench" click-latency 20; fi
