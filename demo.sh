#!/usr/bin/env bash
# Builds the programs, makes a small sample drive in a temporary folder and
# runs vosker on it, showing the drive before and after.
set -euo pipefail
top=$(cd "$(dirname "$0")" && pwd)
cmake -S "$top" -B "$top/build" -DTORQIN_TESTS=OFF >/dev/null
cmake --build "$top/build" -j"$(nproc)" >/dev/null
drive=$(mktemp -d)
output=$(mktemp)
trap 'rm -rf "$drive" "$output"' EXIT
mkdir -p "$drive/work/plans" "$drive/lisp"
printf 'drawing' > "$drive/work/plans/floor.dwg"
printf 'old drawing' > "$drive/work/plans/floor.bak"
printf 'older' > "$drive/work/PLAN.BAK"
printf '(defun c:tq ())' > "$drive/lisp/tq.lsp"
printf ';; backup' > "$drive/lisp/tq.bak"
show() { (cd "$drive" && find . -mindepth 1 | sort | sed 's|^\./|  |'); }
echo "Sample drive C: before:"; show
echo
echo "vosker, started in C:\\WORK\\PLANS, Enter pressed:"
status=0
(cd "$drive/work/plans" && printf '\r\n' | DOS_DRIVE_C="$drive" "$top/build/bin/vosker" >"$output") || status=$?
tr -d '\r' <"$output"
echo "exit code: $status"
echo
echo "Sample drive C: after:"; show
