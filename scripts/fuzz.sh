#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan + UBSan) into build-fuzz/ and runs each of them
# for SECONDS (default 20) on a copy of its corpus, so the checkout stays as it is.
#   scripts/fuzz.sh [SECONDS] [TARGET...]
# Exits non-zero when a target crashed, hung (one input over a second), leaked or tripped a
# sanitizer; the input that did it is kept in build-fuzz/findings/TARGET/.
# Environment: FUZZ_BUILD (build folder), FUZZ_JOBS (targets run side by side, default 1),
# FUZZ_TIMEOUT (seconds one input may take, default 1; more only on a starved machine),
# FUZZ_KEEP=1 keeps the grown corpora in build-fuzz/runs/ for a look (or to add to the corpus).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-20}
shift || true
build=${FUZZ_BUILD:-$root/build-fuzz}
jobs=${FUZZ_JOBS:-1}

launcher=()
if command -v ccache >/dev/null 2>&1; then
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$root}
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DTSBIDS_FUZZ=ON \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ "${launcher[@]}" >/dev/null
cmake --build "$build" --target fuzz_all -j "$(nproc)"

if [ $# -gt 0 ]; then targets=("$@"); else mapfile -t targets < <(grep -v '^$' "$build/fuzz-targets.txt"); fi

runs=$build/runs
findings=$build/findings
rm -rf "$runs"
mkdir -p "$runs" "$findings"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:symbolize=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

run_one() {
  local name=$1 dir=$runs/$1
  mkdir -p "$dir/corpus" "$findings/$name"
  # Scratch files of the table targets in memory when possible.
  local tmp
  if [ -w /dev/shm ]; then tmp=$(mktemp -d /dev/shm/tsbids-fuzz-XXXXXX); else tmp=$dir/tmp; mkdir -p "$tmp"; fi
  cp -r "$root/tests/fuzz/corpus/$name/." "$dir/corpus/"
  local dict=()
  [ -f "$root/tests/fuzz/$name.dict" ] && dict=(-dict="$root/tests/fuzz/$name.dict")
  local start rc=0
  start=$(date +%s)
  # Each target writes its scratch files below its own TMPDIR.
  TMPDIR=$tmp "$build/bin/fuzz_$name" "$dir/corpus" "${dict[@]}" \
    -max_total_time="$seconds" -timeout="${FUZZ_TIMEOUT:-1}" -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$findings/$name/" >"$dir/log.txt" 2>&1 || rc=$?
  local took=$(( $(date +%s) - start ))
  local execs
  execs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$dir/log.txt" | grep -o '[0-9]*$' || echo '?')
  if [ $rc -eq 0 ]; then
    echo "fuzz_$name: ok, ${took}s, $execs inputs, corpus $(ls "$dir/corpus" | wc -l) files"
  else
    echo "fuzz_$name: FAILED (exit $rc) after ${took}s; input kept in $findings/$name/"
    grep -E 'ERROR|SUMMARY|property does not hold|runtime error|Test unit written' "$dir/log.txt" | head -20
    echo "full log: $dir/log.txt"
  fi
  rm -rf "$tmp"
  [ "${FUZZ_KEEP:-0}" = 1 ] || rm -rf "$dir/corpus"
  return $rc
}

failed=0
if [ "$jobs" -le 1 ]; then
  for t in "${targets[@]}"; do run_one "$t" || failed=1; done
else
  pids=()
  for t in "${targets[@]}"; do
    run_one "$t" &
    pids+=($!)
    while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do sleep 1; done
  done
  for p in "${pids[@]}"; do wait "$p" || failed=1; done
fi
[ $failed -eq 0 ] && echo "fuzzing: no crash, hang, leak or sanitizer report" || echo "fuzzing: FAILED"
exit $failed
