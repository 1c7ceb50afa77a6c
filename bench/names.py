#!/usr/bin/env python3
"""Benchmark of DOS names in large directories: vosker on one directory of
FILES backups whose names meet on DOS names (long names sharing their first
characters; pairs that differ only in case), next to a directory of the same
number of 8.3 names. Each tree is made once (make-tree.py --flat); each run
erases a fresh hard-linked copy of it. Prints the median wall time of RUNS
runs, its ratio to the 8.3 tree of the same size, and the peak resident
memory, and checks that every run erased every backup once.

Usage: bench/names.py [--runs N] [--sizes 20000,100000] [--vosker PATH]
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
KINDS = ["dos", "shared-stem", "look-alikes"]


def erase_copy(vosker, tree, copy, files):
    shutil.rmtree(copy, ignore_errors=True)
    subprocess.run(["cp", "-al", tree, copy], check=True)
    result = subprocess.run(["/usr/bin/time", "-f", "%e %M", vosker], cwd=copy,
                            env=dict(os.environ, DOS_DRIVE_C=copy), stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=True)
    lines = result.stdout.decode("latin-1").split("\r\n")
    erased = [line for line in lines if line.startswith("Erasing ")]
    if len(erased) != files or len(set(erased)) != files or os.listdir(copy):
        sys.exit("%s: %d lines, %d different, %d files left" % (tree, len(erased), len(set(erased)),
                                                               len(os.listdir(copy))))
    wall, peak = result.stderr.decode().strip().splitlines()[-1].split()
    return float(wall), int(peak)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--sizes", default="20000,100000")
    parser.add_argument("--vosker", default=os.path.join(HERE, "..", "build-bench", "bin", "vosker"))
    arguments = parser.parse_args()
    vosker = os.path.abspath(arguments.vosker)
    work = tempfile.mkdtemp(prefix="vosker-names-")
    rows = []
    try:
        for files in [int(size) for size in arguments.sizes.split(",")]:
            baseline = None
            for kind in KINDS:
                tree = os.path.join(work, kind)
                subprocess.run([sys.executable, os.path.join(HERE, "make-tree.py"), "--flat", kind, tree,
                                str(files)], check=True)
                runs = [erase_copy(vosker, tree, os.path.join(work, "copy"), files) for _ in range(arguments.runs)]
                wall = statistics.median(run[0] for run in runs)
                peak = max(run[1] for run in runs)
                baseline = baseline if baseline is not None else wall
                rows.append((kind, files, wall, wall / max(baseline, 1e-9), peak))
                shutil.rmtree(tree)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("| tree (one directory) | files | median wall s | / 8.3 names | peak RSS KB |")
    print("|---|---|---|---|---|")
    for kind, files, wall, ratio, peak in rows:
        print("| %s | %d | %.3f | %.2f | %d |" % (kind, files, wall, ratio, peak))
    print("Every run erased every backup, each listed once.")


if __name__ == "__main__":
    main()
