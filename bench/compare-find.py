#!/usr/bin/env python3
"""Benchmark of vosker against GNU find doing the same job:

    find ROOT -xdev -type f -iname '*.bak' -print -delete

For each tree size it builds a test tree (make-tree.py), then runs find and
vosker with each number of search and erase threads (DOS_SEARCH_THREADS and
DOS_ERASE_THREADS: "S/E", or "N" for N of each, 0 for the serial walk;
"default" for the machine's own choice), and find without -print, in turn on fresh copies of it (hard-linked, so that
a copy is cheap and all see the same files), RUNS times each, and prints the
median wall time, its ratio to find's, user and system time, peak resident
memory, and, from one more run of each under strace, the system calls per
directory entry (getxattrat, which strace 6.1 does not know, left out). It
checks that all leave the same files behind, apart from the read-only
backups, which DOS does not erase and find does.

Beside them (hot runs only), erase_floor times the calls that stay on
vosker's own thread for each file it erases, whatever its read-ahead does
(the check that the directory is in place and the checked removal), and
find's plain unlink of the same files: the first is a floor under vosker's
time that no number of workers lowers.

With --old-kernels, vosker (the machine's own choice of threads) also runs
as on kernels that lack the newer calls, which a seccomp filter refuses
(bench/old_kernel run): without getxattrat (before Linux 6.13), so that it
reads each attribute through a descriptor of the file, and without openat2
and getxattrat (before 5.6), so that it also opens names one component at
a time.

With --cold, each run instead walks a fresh loop mount of an ext4 image of
the tree whose pages are dropped first, so that no inode of it is cached
(needs root and loop devices). With --cpus, every program runs on those
cores alone (taskset), as on a smaller machine.

With --against PATH, another build of vosker (the one before a change, say)
runs at the machine's own choice of threads in the same rounds, and a last
table gives the median over the rounds of vosker's time against its time.

With --no-calls the runs under strace are left out (the column shows 0).
With --pipe, vosker (the machine's own choice of threads) and find also
write their lists into a pipe (to cat) and into a file outside the tree
rather than to /dev/null, each through sh (which starts in a millisecond or
two), and a second table gives, for each, the median over the rounds of its
time against that of the same program to /dev/null in the same round.

Usage: bench/compare-find.py [--runs N] [--sizes small,large,wide,cad] [--threads 0,4/0,4/4,default]
                             [--cold] [--cpus 0,1] [--old-kernels] [--pipe] [--no-calls] [--vosker PATH]
                             [--against PATH]
"""
import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ERASE_FLOOR = os.path.join(HERE, "..", "build-bench", "bin", "erase_floor")
OLD_KERNEL = os.path.join(HERE, "..", "build-bench", "bin", "old_kernel")
OLD_KERNELS = (("without getxattrat (Linux 5.6 to 6.12)", "getxattrat"),
               ("without openat2 and getxattrat (before 5.6)", "openat2,getxattrat"))
ERASE_MODES = (("checked erases (statx of the directory, rename aside, statx and attribute read, unlink)", []),
               ("plain unlinks, as find makes them", ["--unlink"]))
# "wide" is a tree of large directories: 20 of 5,000 files, each more than
# the 64 KiB that one listing of the search workers holds.
# "cad" is a CAD office's tree (make-tree.py --cad): deep project folders,
# three backups in ten files, big files.
VOSKER_PIPE = "vosker into a pipe (`\\| cat`)"
FIND_PIPE = "find into a pipe (`\\| cat`)"
VOSKER_FILE = "vosker into a file (`> file`)"
FIND_FILE = "find into a file (`> file`)"
AGAINST = "the other vosker (--against)"
# With --pipe, each of these against the same program's run to /dev/null
# in the same round, as a median of the rounds' ratios: the runs of one
# round follow each other, so the machine's load changes less between them
# than between rounds.
PAIRS = ((VOSKER_PIPE, "vosker"), (VOSKER_FILE, "vosker"), (FIND_PIPE, "find"), (FIND_FILE, "find"))
SIZES = {"small": (2000, 60000), "large": (20000, 600000), "wide": (20, 100000), "cad": (1900, 31000)}


def prepare_copy(tree, copy):
    subprocess.run(["rm", "-rf", copy], check=True)
    subprocess.run(["cp", "-al", tree, copy], check=True)


def make_image(tree, image, mount):
    """An ext4 image holding a copy of `tree`, with room to spare."""
    size = subprocess.run(["du", "-sk", tree], check=True, stdout=subprocess.PIPE).stdout.split()[0]
    inodes = sum(len(d) + len(f) for _, d, f in os.walk(tree)) + 1000
    subprocess.run(["truncate", "-s", "%dK" % (int(size) * 2 + 65536), image], check=True)
    subprocess.run(["mkfs.ext4", "-q", "-N", str(inodes * 2), image], check=True)
    subprocess.run(["mount", "-o", "loop", image, mount], check=True)
    try:
        subprocess.run(["cp", "-a", tree + "/.", mount], check=True)
    finally:
        subprocess.run(["umount", mount], check=True)


def mount_cold(image, run_image, mount):
    """Mounts a fresh copy of the image, none of its pages in memory."""
    subprocess.run(["cp", "--sparse=always", image, run_image], check=True)
    fd = os.open(run_image, os.O_RDONLY)
    try:
        os.fsync(fd)
        os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
    finally:
        os.close(fd)
    subprocess.run(["mount", "-o", "loop", run_image, mount], check=True)
    return mount


def unmount_cold(run_image, mount):
    subprocess.run(["umount", mount], check=True)
    os.unlink(run_image)


def run_timed(command, cwd, env=None):
    """Runs a command; answers wall, user, system seconds and peak KB.

    The wall time is read off a monotonic clock around the run, so that runs
    of a tenth of a second are told apart (GNU time's counts in hundredths);
    GNU time gives the rest, as the peak memory of a child of this process
    would count this process's own (the high-water mark survives exec)."""
    with tempfile.NamedTemporaryFile(mode="r") as report:
        began = time.perf_counter()
        subprocess.run(["/usr/bin/time", "-o", report.name, "-f", "%U %S %M"] + command, cwd=cwd, env=env,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        wall = time.perf_counter() - began
        user, system, peak = report.read().strip().splitlines()[-1].split()
    return wall, float(user), float(system), int(peak)


def syscalls(command, cwd, env, trace):
    subprocess.run(["strace", "-c", "-f", "-o", trace] + command, cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    with open(trace) as report:
        for line in report:
            match = re.match(r"^100\.00\s+\S+\s+\S+\s+(\d+)", line.strip())
            if match:
                return int(match.group(1))
    return 0


def erase_floor(tree, copy, pinned, runs, options):
    """Median seconds of erase_floor's timed calls, and the files it erased."""
    seconds = []
    erased = 0
    for _ in range(runs):
        prepare_copy(tree, copy)
        result = subprocess.run(pinned + [os.path.abspath(ERASE_FLOOR)] + options, cwd=copy,
                                env=dict(os.environ, DOS_DRIVE_C=copy), stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, check=True)
        count, spent = result.stdout.decode().split()
        erased = int(count)
        seconds.append(float(spent))
    return statistics.median(seconds), erased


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
    parser.add_argument("--sizes", default="small,large,wide,cad")
    parser.add_argument("--threads", default="0,4/0,1,4/4,8/4,default")
    parser.add_argument("--cold", action="store_true")
    parser.add_argument("--cpus")
    parser.add_argument("--old-kernels", action="store_true")
    parser.add_argument("--pipe", action="store_true")
    parser.add_argument("--no-calls", action="store_true")
    parser.add_argument("--vosker", default=os.path.join(HERE, "..", "build-bench", "bin", "vosker"))
    parser.add_argument("--against")
    arguments = parser.parse_args()
    vosker = os.path.abspath(arguments.vosker)
    pinned = ["taskset", "-c", arguments.cpus] if arguments.cpus else []
    work = tempfile.mkdtemp(prefix="vosker-bench-")
    rows = []
    floors = []
    paired = []
    failed = False
    try:
        for size in arguments.sizes.split(","):
            dirs, files = SIZES[size]
            tree = os.path.join(work, size)
            shape = ["--cad"] if size == "cad" else []
            subprocess.run([sys.executable, os.path.join(HERE, "make-tree.py")] + shape + [tree, str(dirs), str(files)],
                           check=True)
            # The new tree's inodes are written back first, so that no run
            # shares the disk and the journal with that.
            os.sync()
            entries = dirs + files
            copy = os.path.join(work, "copy")
            programs = {"find": lambda root: (pinned + ["find", root, "-xdev", "-type", "f", "-iname", "*.bak",
                                                        "-print", "-delete"], dict(os.environ)),
                        "find -delete": lambda root: (pinned + ["find", root, "-xdev", "-type", "f", "-iname",
                                                                "*.bak", "-delete"], dict(os.environ))}
            # "S/E": S search workers and E erase workers; "N": N of each;
            # "default": the machine's own choice of both.
            for threads in arguments.threads.split(","):
                env = dict(os.environ)
                env.pop("DOS_SEARCH_THREADS", None)
                env.pop("DOS_ERASE_THREADS", None)
                if threads == "default":
                    name = "vosker"
                else:
                    search, _, erase = threads.partition("/")
                    erase = erase or search
                    name = "vosker, S=%s E=%s" % (search, erase)
                    env["DOS_SEARCH_THREADS"] = search
                    env["DOS_ERASE_THREADS"] = erase
                programs[name] = (lambda env: lambda root: (pinned + [vosker], dict(env, DOS_DRIVE_C=root)))(env)
            if arguments.pipe:
                env = dict(os.environ)
                env.pop("DOS_SEARCH_THREADS", None)
                env.pop("DOS_ERASE_THREADS", None)
                listing = os.path.join(work, "listing")
                programs[VOSKER_PIPE] = (lambda env: lambda root: (
                    pinned + ["sh", "-c", '"$0" | cat > /dev/null', vosker], dict(env, DOS_DRIVE_C=root)))(env)
                programs[FIND_PIPE] = lambda root: (pinned + [
                    "sh", "-c", 'find "$0" -xdev -type f -iname "*.bak" -print -delete | cat > /dev/null', root],
                    dict(os.environ))
                # The file lies outside the tree, so that it is no file left behind.
                programs[VOSKER_FILE] = (lambda env: lambda root: (
                    pinned + ["sh", "-c", '"$0" > "$1"', vosker, listing], dict(env, DOS_DRIVE_C=root)))(env)
                programs[FIND_FILE] = lambda root: (pinned + [
                    "sh", "-c", 'find "$0" -xdev -type f -iname "*.bak" -print -delete > "$1"', root, listing],
                    dict(os.environ))
            if arguments.against:
                env = dict(os.environ)
                env.pop("DOS_SEARCH_THREADS", None)
                env.pop("DOS_ERASE_THREADS", None)
                other = os.path.abspath(arguments.against)
                programs[AGAINST] = (lambda env: lambda root: (pinned + [other], dict(env, DOS_DRIVE_C=root)))(env)
            if arguments.old_kernels:
                env = dict(os.environ)
                env.pop("DOS_SEARCH_THREADS", None)
                for kernel, refused in OLD_KERNELS:
                    programs["vosker, " + kernel] = (lambda refused: lambda root: (
                        pinned + [os.path.abspath(OLD_KERNEL), "run", refused, vosker],
                        dict(env, DOS_DRIVE_C=root)))(refused)
            image = os.path.join(work, "image")
            run_image = os.path.join(work, "run-image")
            if arguments.cold:
                os.makedirs(copy, exist_ok=True)
                make_image(tree, image, copy)
            times = {name: [] for name in programs}
            leftovers = {}
            for run in range(arguments.runs):
                order = list(programs) if run % 2 == 0 else list(reversed(list(programs)))
                for name in order:
                    if arguments.cold:
                        mount_cold(image, run_image, copy)
                    else:
                        prepare_copy(tree, copy)
                    command, env = programs[name](copy)
                    times[name].append(run_timed(command, copy, env))
                    leftovers[name] = left_behind(copy)
                    if arguments.cold:
                        unmount_cold(run_image, copy)
            expected_difference = read_only_backups(tree)
            # find erases the read-only backups too, which DOS keeps.
            def expected(name):
                return leftovers["find"] if name.startswith("find") else leftovers["find"] | expected_difference
            same = all(leftovers[name] == expected(name) for name in programs if name != "find")
            calls = {name: 0 for name in programs}
            for name in programs if not arguments.no_calls else []:
                prepare_copy(tree, copy)
                command, env = programs[name](copy)
                calls[name] = syscalls(command, copy, env, os.path.join(work, "trace"))
            medians = {name: [statistics.median(t[i] for t in times[name]) for i in range(4)] for name in programs}
            label = size + (" cold" if arguments.cold else "") + (" cpus " + arguments.cpus if pinned else "")
            for name in programs:
                wall, user, system, _ = medians[name]
                peak = max(t[3] for t in times[name])
                ratio = wall / max(medians["find"][0], 1e-9)
                rows.append((label, entries, name, wall, ratio, user, system, peak, calls[name] / entries))
            pairs = PAIRS if arguments.pipe else ()
            if arguments.against and "vosker" in programs:
                pairs = pairs + (("vosker", AGAINST),)
            for slower, baseline in pairs if "vosker" in programs else ():
                ratios = [a[0] / max(b[0], 1e-9) for a, b in zip(times[slower], times[baseline])]
                paired.append((label, slower, baseline, statistics.median(ratios), min(ratios), max(ratios),
                               len(ratios)))
            if not arguments.cold and os.path.exists(ERASE_FLOOR):
                for mode, options in ERASE_MODES:
                    spent, erased = erase_floor(tree, copy, pinned, arguments.runs, options)
                    floors.append((label, erased, mode, spent, spent / max(medians["find"][0], 1e-9)))
            if not same:
                failed = True
                for name in programs:
                    differing = leftovers[name] ^ expected(name)
                    if name != "find" and differing:
                        print("%s: %s left %d files otherwise, as %s" % (size, name, len(differing),
                                                                    sorted(differing)[:3]), file=sys.stderr)
                print("%s: vosker and find left different files behind" % size, file=sys.stderr)
            if arguments.cold:
                os.unlink(image)
            shutil.rmtree(tree)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("| tree | entries | program | median wall s | / find | user s | system s | peak RSS KB | syscalls/entry |")
    print("|---|---|---|---|---|---|---|---|---|")
    for size, entries, name, wall, ratio, user, system, peak, per_entry in rows:
        print("| %s | %d | %s | %.3f | %.2f | %.3f | %.3f | %d | %.2f |"
              % (size, entries, name, wall, ratio, user, system, peak, per_entry))
    print("Some left other files behind than find (see above)." if failed else
          "All left the same files behind, but for the read-only backups that DOS keeps.")
    if paired:
        print()
        print("| tree | program | against | median of the rounds' ratios | lowest | highest | rounds |")
        print("|---|---|---|---|---|---|---|")
        for label, slower, baseline, ratio, low, high, rounds in paired:
            against = baseline if baseline == AGAINST else baseline + " to /dev/null"
            print("| %s | %s | %s | %.3f | %.3f | %.3f | %d |" % (label, slower, against, ratio, low, high, rounds))
    if floors:
        print()
        print("| tree | files erased | the erase calls alone | median s | / find's whole run |")
        print("|---|---|---|---|---|")
        for label, erased, mode, spent, ratio in floors:
            print("| %s | %d | %s | %.3f | %.2f |" % (label, erased, mode, spent, ratio))
    if failed:
        sys.exit(1)


if __name__ == "__main__":
    main()
