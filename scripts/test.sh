#!/usr/bin/env bash
# Builds and runs every test; then the core tests again under AddressSanitizer and
# UndefinedBehaviorSanitizer (set TSBIDS_NO_SANITIZE=1 to skip that second pass).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/build.sh" "$root/build"
export QT_QPA_PLATFORM=offscreen
(cd "$root/build" && ctest --output-on-failure -j "$(nproc)")
if [ "${TSBIDS_NO_SANITIZE:-0}" != 1 ]; then
  "$root/scripts/build.sh" "$root/build-asan" -DTSBIDS_SANITIZE=ON -DTSBIDS_GUI=OFF -DTSBIDS_BENCH=OFF
  (cd "$root/build-asan" && ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS="suppressions=$root/scripts/lsan.supp" ctest --output-on-failure -j "$(nproc)" -LE slow)
fi
