#!/usr/bin/env bash
# Builds the programs, makes a small sample drive in a temporary folder and
# runs vosker on it: without a drive named (it refuses), as a dry run, and
# for real, showing the drive before and after; then runs install twice in
# its ACAD folder and shows the ACAD.PGP it leaves.
set -euo pipefail
top=$(cd "$(dirname "$0")" && pwd)
cmake -S "$top" -B "$top/build" -DTORQIN_TESTS=OFF >/dev/null
cmake --build "$top/build" -j"$(nproc)" >/dev/null
drive=$(mktemp -d)
output=$(mktemp)
trap 'rm -rf "$drive" "$output"' EXIT
mkdir -p "$drive/work/plans" "$drive/lisp" "$drive/acad"
printf ';; External commands\r\nNOTEPAD,notepad,0,File to edit: ,0\r\n' > "$drive/acad/acad.pgp"
printf 'drawing' > "$drive/work/plans/floor.dwg"
printf 'old drawing' > "$drive/work/plans/floor.bak"
printf 'older' > "$drive/work/PLAN.BAK"
mkdir -p "$drive/My Docs"
printf 'old notes' > "$drive/My Docs/Group Plan.bak"
printf '(defun c:tq ())' > "$drive/lisp/tq.lsp"
printf ';; backup' > "$drive/lisp/tq.bak"
show() { (cd "$drive" && find . -mindepth 1 | sort | sed 's|^\./|  |'); }
# Runs a program in a directory of the drive, with Enter typed and the
# arguments given, showing its output (standard error first) and exit code.
run() {
  local status=0 directory=$1 program=$2
  shift 2
  (cd "$drive/$directory" && printf '\r\n' | DOS_DRIVE_C="$drive" "$top/build/bin/$program" "$@" >"$output") 2>&1 ||
    status=$?
  tr -d '\r' <"$output"
  echo "exit code: $status"
}
echo "Sample drive C: before:"; show
echo
echo "vosker with no drive named:"
status=0
(cd "$drive/work" && env -u DOS_DRIVE_C "$top/build/bin/vosker" </dev/null) 2>&1 || status=$?
echo "exit code: $status"
echo
echo "vosker --dry-run, started in C:\\WORK\\PLANS:"
run work/plans vosker --dry-run
echo
echo "vosker, started in C:\\WORK\\PLANS, Enter pressed:"
run work/plans vosker
echo
echo "Sample drive C: after:"; show
echo
echo "install, started in C:\ACAD:"; run acad install
echo
echo "install again:"; run acad install
echo
echo "C:\ACAD\ACAD.PGP now holds:"; tr -d '\r' <"$drive/acad/acad.pgp"
