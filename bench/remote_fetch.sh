#!/usr/bin/env bash
# HTTP remote throughput beside curl: writes 1 GiB of random bodies of 256 KiB to 1 MiB, serves
# them from a loopback nginx (own temporary prefix and configuration, a free port on 127.0.0.1,
# stopped at exit), then fetches all of them with 8 threads through one HttpRemote
# (remote_fetch, 3 rounds), with one `curl --parallel --parallel-max 8` process, and with eight
# curl processes at once, each fetching an eighth of the files (best of 3 rounds each).
# Prints MB/s (10^6 bytes a second) of all three. Usage: bench/remote_fetch.sh [total MiB, default 1024]
set -euo pipefail
cd "$(dirname "$0")/.."

total_mib=${1:-1024}
source bench/lib/common.sh
bench_build remote_fetch

work=$(mktemp -d)
cleanup() {
  nginx_stop
  rm -rf "$work"
}
trap cleanup EXIT

# The bodies, with sizes drawn from a fixed seed so every run serves the same set.
mkdir -p "$work/www/files"
RANDOM=4242
list=$work/list.txt
total=0
i=0
while [ "$total" -lt "$((total_mib * 1024 * 1024))" ]; do
  size=$((262144 + (RANDOM * 32768 + RANDOM) % 786433))
  head -c "$size" /dev/urandom >"$work/www/files/$i.bin"
  echo "files/$i.bin" >>"$list"
  total=$((total + size))
  i=$((i + 1))
done
count=$i
cat "$work"/www/files/* >/dev/null
nginx_start "$work/www" "$work/nginx" files/0.bin

echo "serving $count files, $total bytes, from $mirror"

json=$work/remote.json
ORVEL_BENCH_MIRROR=$mirror ORVEL_BENCH_LIST=$list "$build/bench/remote_fetch" \
  --benchmark_out="$json" --benchmark_out_format=json
remote_bps=$(grep -o '"bytes_per_second": [0-9.e+]*' "$json" | head -1 | awk '{print $2}')

# One curl configuration for all files, and one for each eighth of them (file i goes to i mod 8).
n=0
while read -r path; do
  entry=$(printf 'url = "%s/%s"\noutput = "/dev/null"' "$mirror" "$path")
  echo "$entry" >>"$work/curl.cfg"
  echo "$entry" >>"$work/curl.$((n % 8)).cfg"
  n=$((n + 1))
done <"$list"

one_curl() { curl -sf --no-progress-meter --parallel --parallel-max 8 -K "$work/curl.cfg"; }
eight_curls() {
  local pids=() k
  for k in 0 1 2 3 4 5 6 7; do
    curl -sf --no-progress-meter -K "$work/curl.$k.cfg" &
    pids+=($!)
  done
  for k in "${pids[@]}"; do wait "$k"; done
}
one_ns=$(best_of_3 one_curl)
eight_ns=$(best_of_3 eight_curls)

awk -v bps="$remote_bps" -v bytes="$total" -v one="$one_ns" -v eight="$eight_ns" 'BEGIN {
  printf "HttpRemote, 8 threads:              %.0f MB/s (3 rounds)\n", bps / 1e6
  printf "curl --parallel --parallel-max 8:   %.0f MB/s (best of 3)\n", bytes / one * 1000
  printf "8 curl processes, 1/8 of files each: %.0f MB/s (best of 3)\n", bytes / eight * 1000
}'
