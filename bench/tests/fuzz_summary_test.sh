#!/usr/bin/env bash
# bench/fuzz-summary ends on its passed/failed line and the right status, whatever the failed
# targets left behind: a crash report, a log without any report line, or nothing at all.
set -uo pipefail
summary="$(dirname "$0")/../fuzz-summary"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# A target's traces in OUT: its status, its log and a corpus of one input.
leave() {
  local out=$1 t=$2 status=$3 log=$4
  mkdir -p "$out/logs" "$out/corpus/$t" "$out/artifacts/$t" "$out/seeds/$t"
  echo "$status" >"$out/logs/$t.status"
  printf '%s\n' "$log" >"$out/logs/$t.log"
  echo seed >"$out/corpus/$t/input"
}
ran_ok='#1024 DONE cov: 310 ft: 900 corp: 12/1Kb
stat::number_of_executed_units: 1024
stat::average_exec_per_sec: 512'

check() {
  local name=$1 out=$2 want_status=$3 want_last=$4 want_text=$5
  shift 5
  local printed status
  printed=$("$summary" "$out" "$@" 2>&1)
  status=$?
  local last
  last=$(tail -n 1 <<<"$printed")
  if [ "$status" != "$want_status" ] || [ "$last" != "$want_last" ] ||
    ! grep -qF -- "$want_text" <<<"$printed"; then
    echo "FAIL $name: status $status (want $want_status), last line '$last' (want '$want_last')"
    sed 's/^/  | /' <<<"$printed"
    failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
}

out=$work/all-ok
leave "$out" json_value 0 "$ran_ok"
leave "$out" manifest 0 "$ran_ok"
check "every target passed" "$out" 0 "fuzz: 2 passed, 0 failed" "json_value       ok" \
  json_value manifest

out=$work/crash
leave "$out" json_value 0 "$ran_ok"
leave "$out" manifest 1 "==1==ERROR: AddressSanitizer: heap-buffer-overflow
SUMMARY: AddressSanitizer: heap-buffer-overflow"
check "a crash is reported" "$out" 1 "fuzz: 1 passed, 1 failed" "  ==1==ERROR: AddressSanitizer" \
  json_value manifest

out=$work/no-report
leave "$out" json_value 0 "$ran_ok"
leave "$out" manifest 127 "fuzz_manifest: error while loading shared libraries"
check "a target whose log has no report line" "$out" 1 "fuzz: 1 passed, 1 failed" "manifest:" \
  json_value manifest

out=$work/nothing-left
leave "$out" json_value 0 "$ran_ok"
check "a target that left nothing behind" "$out" 1 "fuzz: 1 passed, 1 failed" "manifest         FAILED" \
  json_value manifest

[ "$failures" -eq 0 ]
