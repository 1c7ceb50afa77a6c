#!/usr/bin/env python3
"""Benchmark of vosker against GNU find doing the same job:

    find ROOT -xdev -type f -iname '*.bak' -print -delete

For each tree size it builds a test tree (make-tree.py), then runs both
programs alternately on fresh copies of it (hard-linked, so that a copy is
cheap and both see the same files), RUNS times each, and prints the median
wall time, their ratio, user and system time, peak resident memory, and, from
one more run of each under strace, the system calls per directory entry. It
checks that both leave the same files behind, apart from the read-only
backups, which DOS does not erase and find does.

Usage: bench/compare-find.py [--runs N] [--sizes small,large] [--vosker PATH]
"""
import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SIZES = {"small": (2000, 60000), "large": (20000, 600000)}


def run_timed(command, cwd, env=None):
    """Runs a command with GNU time; answers wall, user, system seconds and peak KB."""
    result = subprocess.run(["/usr/bin/time", "-f", "%e %U %S %M"] + command, cwd=cwd, env=env,
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                            check=True)
    wall, user, system, peak = result.stderr.decode().strip().splitlines()[-1].split()
    return float(wall), float(user), float(system), int(peak)


def syscalls(command, cwd, env, trace):
    subprocess.run(["strace", "-c", "-f", "-o", trace] + command, cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    with open(trace) as report:
        for line in report:
            match = re.match(r"^100\.00\s+\S+\s+\S+\s+(\d+)", line.strip())
            if match:
                return int(match.group(1))
    return 0


def left_behind(root):
    paths = set()
    for directory, subdirectories, files in os.walk(root):
        for name in subdirectories + files:
            paths.add(os.path.relpath(os.path.join(directory, name), root))
    return paths


def read_only_backups(root):
    found = set()
    for directory, _, files in os.walk(root):
        for name in files:
            path = os.path.join(directory, name)
            if name.lower().endswith(".bak") and not os.stat(path).st_mode & 0o200:
                found.add(os.path.relpath(path, root))
    return found


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--sizes", default="small,large")
    parser.add_argument("--vosker", default=os.path.join(HERE, "..", "build-bench", "bin", "vosker"))
    arguments = parser.parse_args()
    vosker = os.path.abspath(arguments.vosker)
    work = tempfile.mkdtemp(prefix="vosker-bench-")
    rows = []
    try:
        for size in arguments.sizes.split(","):
            dirs, files = SIZES[size]
            tree = os.path.join(work, size)
            subprocess.run([sys.executable, os.path.join(HERE, "make-tree.py"), tree, str(dirs), str(files)],
                           check=True)
            entries = dirs + files
            copy = os.path.join(work, "copy")
            programs = {
                "vosker": lambda root: ([vosker], dict(os.environ, DOS_DRIVE_C=root)),
                "find": lambda root: (["find", root, "-xdev", "-type", "f", "-iname", "*.bak", "-print", "-delete"],
                                      dict(os.environ)),
            }
            times = {name: [] for name in programs}
            leftovers = {}
            for run in range(arguments.runs):
                order = list(programs) if run % 2 == 0 else list(reversed(list(programs)))
                for name in order:
                    shutil.rmtree(copy, ignore_errors=True)
                    subprocess.run(["cp", "-al", tree, copy], check=True)
                    command, env = programs[name](copy)
                    times[name].append(run_timed(command, copy, env))
                    leftovers[name] = left_behind(copy)
            expected_difference = read_only_backups(tree)
            same = leftovers["vosker"] == leftovers["find"] | expected_difference
            calls = {}
            for name in programs:
                shutil.rmtree(copy, ignore_errors=True)
                subprocess.run(["cp", "-al", tree, copy], check=True)
                command, env = programs[name](copy)
                calls[name] = syscalls(command, copy, env, os.path.join(work, "trace"))
            medians = {name: [statistics.median(t[i] for t in times[name]) for i in range(4)] for name in programs}
            for name in programs:
                wall, user, system, _ = medians[name]
                peak = max(t[3] for t in times[name])
                rows.append((size, entries, name, wall, user, system, peak, calls[name] / entries))
            rows.append((size, entries, "ratio", medians["vosker"][0] / max(medians["find"][0], 1e-9), None, None,
                         None, None))
            if not same:
                print("%s: vosker and find left different files behind" % size, file=sys.stderr)
                sys.exit(1)
            shutil.rmtree(tree)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("| tree | entries | program | median wall s | user s | system s | peak RSS KB | syscalls/entry |")
    print("|---|---|---|---|---|---|---|---|")
    for size, entries, name, wall, user, system, peak, per_entry in rows:
        if name == "ratio":
            print("| %s | %d | vosker / find | %.2f | | | | |" % (size, entries, wall))
        else:
            print("| %s | %d | %s | %.3f | %.3f | %.3f | %d | %.2f |"
                  % (size, entries, name, wall, user, system, peak, per_entry))
    print("Both left the same files behind, but for the read-only backups that DOS keeps.")


if __name__ == "__main__":
    main()
