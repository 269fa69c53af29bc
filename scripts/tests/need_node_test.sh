#!/usr/bin/env bash
# scripts/need-node accepts the Node.js versions that the pages' build runs on and refuses the
# others, a node that does not run and a missing node, each with its one line. A stand-in `node`
# that prints a given version is alone on PATH.
set -uo pipefail
need_node="$(cd "$(dirname "$0")/.." && pwd)/need-node"
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
failures=0

# The cases: a stand-in's `node --version` ("none": no node on PATH, "broken": a node that fails),
# the status wanted, and a part of the line wanted (empty: no output at all).
cases=(
  "v18.20.4|1|found v18.20.4 at $work/bin/node; run scripts/install-deps"
  "v20.18.3|1|found v20.18.3 at"
  "v20.19.0|0|"
  "v20.20.2|0|"
  "v21.7.3|1|found v21.7.3 at"
  "v22.1.0|1|found v22.1.0 at"
  "v22.12.0|0|"
  "v23.11.1|1|found v23.11.1 at"
  "v24.0.0|0|"
  "v100.2.3|0|"
  "broken|1|found a node that does not run at $work/bin/node"
  "none|1|found no node on PATH; run scripts/install-deps"
)
for c in "${cases[@]}"; do
  IFS='|' read -r version want_status want_text <<<"$c"
  rm -f "$work/bin/node"
  case "$version" in
    none) ;;
    broken) printf '#!/bin/sh\nexit 127\n' >"$work/bin/node" ;;
    *) printf '#!/bin/sh\necho %s\n' "$version" >"$work/bin/node" ;;
  esac
  if [ -e "$work/bin/node" ]; then chmod +x "$work/bin/node"; fi
  printed=$(PATH="$work/bin" "$BASH" "$need_node" 2>&1)
  status=$?
  if [ "$status" != "$want_status" ] || [ "$(wc -l <<<"$printed")" != 1 ] ||
    { [ -z "$want_text" ] && [ -n "$printed" ]; } || ! grep -qF -- "$want_text" <<<"$printed"; then
    echo "FAIL $version: status $status (want $want_status), printed:"
    sed 's/^/  | /' <<<"$printed"
    failures=$((failures + 1))
  else
    echo "ok   $version${printed:+: $printed}"
  fi
done

# Given a node by its path (as CMake does), that one is checked, not the one on PATH.
printf '#!/bin/sh\necho v18.20.4\n' >"$work/old-node" && chmod +x "$work/old-node"
printf '#!/bin/sh\necho v20.19.0\n' >"$work/bin/node" && chmod +x "$work/bin/node"
if printed=$(PATH="$work/bin" "$BASH" "$need_node" "$work/old-node" 2>&1) ||
  ! grep -qF "found v18.20.4 at $work/old-node" <<<"$printed"; then
  echo "FAIL a node given by its path: printed '$printed'"
  failures=$((failures + 1))
else
  echo "ok   a node given by its path"
fi

[ "$failures" -eq 0 ]
