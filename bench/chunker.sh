#!/usr/bin/env bash
# Re-chunking speed beside plain BLAKE3: builds the benchmarks in Release, writes one file of
# pseudo-random bytes, runs chunker_bench on it and times `b3sum --num-threads 1` on the same
# file (warm page cache for both). Usage: bench/chunker.sh [size in MiB, default 512]
set -euo pipefail
cd "$(dirname "$0")/.."

size_mib=${1:-512}
source bench/lib/common.sh
bench_build chunker_bench

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
file=$work/data.bin
head -c "$((size_mib * 1024 * 1024))" /dev/urandom >"$file"
cat "$file" >/dev/null

ORVEL_BENCH_FILE=$file "$build/bench/chunker_bench" --benchmark_min_time=1

best=
for _ in 1 2 3 4 5; do
  start=$(date +%s%N)
  b3sum --num-threads 1 "$file" >/dev/null
  elapsed=$(($(date +%s%N) - start))
  if [ -z "$best" ] || [ "$elapsed" -lt "$best" ]; then best=$elapsed; fi
done
awk -v bytes="$((size_mib * 1024 * 1024))" -v ns="$best" \
  'BEGIN { printf "b3sum --num-threads 1: %.0f MB/s (best of 5)\n", bytes / ns * 1000 }'
