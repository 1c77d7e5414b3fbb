#!/usr/bin/env bash
# run.sh BUILD_DIR SECONDS: runs every libFuzzer target built in BUILD_DIR (files named
# *_fuzz) for SECONDS each. Each starts from its seed corpus fuzz/corpus/<target>/, copied into
# BUILD_DIR/fuzz-work/<target>/ so that what the fuzzer adds never lands in the tree; crash
# inputs go to that folder's artifacts/. Prints each run's final stats; exits 1 when a target
# found a fault.
set -uo pipefail

build=${1:?usage: run.sh BUILD_DIR SECONDS}
secs=${2:-60}
here=$(cd "$(dirname "$0")" && pwd)

shopt -s nullglob
targets=("$build"/*_fuzz)
if [ ${#targets[@]} -eq 0 ]; then
  echo "run.sh: no fuzz targets in $build" >&2
  exit 1
fi

status=0
for bin in "${targets[@]}"; do
  [ -x "$bin" ] || continue
  name=$(basename "$bin")
  work="$build/fuzz-work/$name"
  mkdir -p "$work/corpus" "$work/artifacts"
  if [ -d "$here/corpus/$name" ]; then
    cp -n "$here/corpus/$name"/* "$work/corpus/" 2>/dev/null
  fi
  opts=(-max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 -max_len=16384 -print_final_stats=1
        -artifact_prefix="$work/artifacts/")
  if [ -f "$here/$name.dict" ]; then opts+=(-dict="$here/$name.dict"); fi
  echo "== $name: ${secs}s, log in $work/log"
  if "$bin" "${opts[@]}" "$work/corpus" >"$work/log" 2>&1; then
    grep -E '^#[0-9]+[[:space:]]+DONE' "$work/log" | tail -1
    grep -E '^stat::' "$work/log"
  else
    status=1
    echo "$name: fault found (inputs in $work/artifacts):"
    tail -40 "$work/log"
  fi
done
exit $status
