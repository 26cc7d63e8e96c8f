#!/bin/sh
# Lays out an installation for the pipeline tests: tsbids-mkdata's folder, with input and
# output folders named in the settings file (appended, so the sealed password stays).
#   install.sh MKDATA DIR
set -e
mkdata=$1; dir=$2
rm -rf "$dir"
"$mkdata" "$dir" >/dev/null
mkdir -p "$dir/input" "$dir/output"
printf '[Settings]\r\nInputDir=%s/input\r\nOutputDir=%s/output\r\n' "$dir" "$dir" >> "$dir/TSBids.Ini"
