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
