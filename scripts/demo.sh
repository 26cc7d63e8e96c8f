#!/usr/bin/env bash
# Lays out a demo installation under build/demo and runs one job cycle on it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TSBIDS_BUILD:-$root/build}
demo=$build/demo
rm -rf "$demo"
"$build/bin/tsbids-mkdata" "$demo"
mkdir -p "$demo/input" "$demo/output"
# tsbids-mkdata wrote TSBids.Ini with the sealed cost-model password: add to it, keep that.
printf '[Settings]\r\nInputDir=%s/input/\r\nOutputDir=%s/output/\r\n' "$demo" "$demo" >> "$demo/TSBids.Ini"
if [ -x "$build/bin/tsbids-mkbid" ]; then
  "$build/bin/tsbids-mkbid" --lines 2000 --seed 1 --out "$demo/input/DEMO_1226_DHR.TXT"
fi
cd "$demo"
status=0
"$build/bin/tsbids" --once --home "$demo" || status=$?
echo
echo "Demo installation: $demo"
echo "Log:               $(ls -1t "$demo"/log/TSBids*.log 2>/dev/null | head -n 1)"
echo "Rated bids:        $demo/TS/Rated/"
ls -l "$demo/TS/Rated/" 2>/dev/null | sed 's/^/    /'
echo "Results:           $demo/output/"
ls -l "$demo/output/" 2>/dev/null | sed 's/^/    /'
exit $status
