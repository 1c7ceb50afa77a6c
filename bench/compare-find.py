#!/usr/bin/env python3
"""Benchmark of vosker against GNU find doing the same job:

    find ROOT -xdev -type f -iname '*.bak' -print -delete

For each tree (make-tree.py; --sizes, of small, large, wide, cad, sparse,
flat and flatdirs) it builds the tree, then runs find, find without -print,
vosker with each number of search and erase threads (DOS_SEARCH_THREADS and
DOS_ERASE_THREADS: "S/E", or "N" for N of each, 0 for the serial walk;
"default" for the machine's own choice), vosker's dry run without workers
against `find -print` (which erase nothing), and, where fd-find is
installed, `fdfind -u -t f -e bak -X rm -f`, in turn on fresh copies of it
(hard-linked, so that a copy is cheap and all see the same files), RUNS
times each, in an order that turns round from one round to the next. It
prints the median wall time, the spread of the runs (the fastest and the
slowest against the median, in percent), its ratio to find's and to the
serial walk's, the processor time (user and system), peak resident memory,
and, from one more run of each under `strace -f -o`, the system calls per
directory entry: every call line of the trace, getxattrat (which strace 6.1
shows as syscall_0x1d0) included, and getxattrat, statx and getdents64
apart. It checks that all leave the same files behind, apart from the
read-only backups, which DOS does not erase and find does, and that the dry
runs leave every file.

With --fs, where the trees lie: "disk" (a folder on the disk the bench runs
on, as before), "nodiscard" (an ext4 image made with `mkfs.ext4 -E
nodiscard`, loop-mounted nodiscard, where an unlink costs only processor
time; a tmpfs where loop mounts are refused, as the table's heading then
says) or "both", one table each. Mounts and loop devices are undone on every
way out, SIGTERM and SIGHUP included.

Beside them (hot runs only), erase_floor times the calls that stay on
vosker's own thread for each file it erases, whatever its read-ahead does
(the check that the directory is in place and the checked removal), and
find's plain unlink of the same files: the first is a floor under vosker's
time that no number of workers lowers.

An erase of one of several hard links frees no blocks: the erases of these
copies never wait for a discard, whatever the filesystem. With --own-data
the backups of each copy are files of their own instead, their data
written back before each run, so that each erase frees its blocks and, on
the disk's `discard` mount, waits for the device as on a real drive (each
run then writes its backups' data anew: the CAD tree's 740 MB).

With --old-kernels, vosker (the machine's own choice of threads) also runs
as on kernels that lack the newer calls, which a seccomp filter refuses
(bench/old_kernel run): without getxattrat (before Linux 6.13), so that it
reads each attribute through a descriptor of the file, and without openat2
and getxattrat (before 5.6), so that it also opens names one component at
a time.

With --cold, each run instead walks a fresh loop mount of an ext4 image of
the tree whose pages are dropped first, so that no inode of it is cached
(needs root and loop devices; the image nodiscard with --fs nodiscard), and
each program also runs hot, for the column of its cold processor time
against its hot. With --cpus, every program runs on those cores alone
(taskset), as on a smaller machine.

With --goals, the table of the goals instead (goals.py): for each tree and
each count of cores of --cores (15,8,4,2,1 by default, cores 0 to N-1
through taskset), vosker's default settings, the serial walk and its dry
run against find -delete and find -print, and fd, each goal's figure with
its threshold, met or missed; the trees small, wide, cad, flat and flatdirs
unless --sizes names others, the no-discard filesystem unless --fs says
otherwise, nine runs unless --runs. With --cold, the cold goals.

With --against PATH, another build of vosker (the one before a change, say)
runs at the machine's own choice of threads in the same rounds, and a last
table gives the median over the rounds of vosker's time against its time.

With --no-calls the runs under strace are left out (the columns stay empty).
With --pipe, vosker (the machine's own choice of threads) and find also
write their lists into a pipe (to cat) and into a file outside the tree
rather than to /dev/null, each through sh (which starts in a millisecond or
two), and a second table gives, for each, the median over the rounds of its
time against that of the same program to /dev/null in the same round.

Usage: bench/compare-find.py [--runs N] [--sizes small,large,wide,cad,sparse,flat,flatdirs]
                             [--threads 0,4/0,4/4,default] [--fs disk|nodiscard|both] [--cold]
                             [--cpus 0,1] [--old-kernels] [--pipe] [--no-calls] [--own-data] [--vosker PATH]
                             [--against PATH]
       bench/compare-find.py --goals [--cores 15,8,4,2,1] [--sizes ...] [--fs ...] [--runs N] [--cold] [--own-data]
                             [--threads 1/1,...]
"""
import argparse
import contextlib
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
# No compiled copies of the bench's modules in the source tree.
sys.dont_write_bytecode = True
import filesystems  # noqa: E402
import goals  # noqa: E402
import runs as bench  # noqa: E402

ERASE_FLOOR = os.path.join(HERE, "..", "build-bench", "bin", "erase_floor")
OLD_KERNEL = os.path.join(HERE, "..", "build-bench", "bin", "old_kernel")
OLD_KERNELS = (("without getxattrat (Linux 5.6 to 6.12)", "getxattrat"),
               ("without openat2 and getxattrat (before 5.6)", "openat2,getxattrat"))
ERASE_MODES = (("checked erases (statx of the directory, rename aside, statx and attribute read, unlink)", []),
               ("plain unlinks, as find makes them", ["--unlink"]))
VOSKER_PIPE = "vosker into a pipe (`\\| cat`)"
FIND_PIPE = "find into a pipe (`\\| cat`)"
VOSKER_FILE = "vosker into a file (`> file`)"
FIND_FILE = "find into a file (`> file`)"
AGAINST = "the other vosker (--against)"
# With --pipe, each of these against the same program's run to /dev/null
# in the same round, as a median of the rounds' ratios: the runs of one
# round follow each other, so the machine's load changes less between them
# than between rounds.
PAIRS = ((VOSKER_PIPE, bench.DEFAULT), (VOSKER_FILE, bench.DEFAULT), (FIND_PIPE, bench.FIND),
         (FIND_FILE, bench.FIND))
GOAL_SIZES = "small,wide,cad,flat,flatdirs"


def erase_floor(tree, copy, pinned, runs, options):
    """Median seconds of erase_floor's timed calls, and the files it erased."""
    seconds = []
    erased = 0
    for _ in range(runs):
        bench.prepare_copy(tree, copy)
        result = subprocess.run(pinned + [os.path.abspath(ERASE_FLOOR)] + options, cwd=copy,
                                env=dict(os.environ, DOS_DRIVE_C=copy), stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, check=True)
        count, spent = result.stdout.decode().split()
        erased = int(count)
        seconds.append(float(spent))
    subprocess.run(["rm", "-rf", copy], check=True)
    return statistics.median(seconds), erased


def table_programs(arguments, pinned, vosker, work):
    programs = {bench.FIND: bench.find_program(pinned, ["-print", "-delete"]),
                bench.FIND_DELETE: bench.find_program(pinned, ["-delete"])}
    for threads in arguments.threads.split(","):
        env, name = bench.threads_env(threads)
        programs[name] = bench.vosker_program(pinned, vosker, env)
    programs[bench.DRY] = bench.dry_program(pinned, vosker)
    programs[bench.FIND_PRINT] = bench.find_program(pinned, ["-print"])
    if bench.fd_installed():
        programs[bench.FD] = bench.fd_program(pinned)
    env, _ = bench.threads_env("default")
    if arguments.pipe:
        listing = os.path.join(work, "listing")
        programs[VOSKER_PIPE] = bench.Program(lambda root: (
            pinned + ["sh", "-c", '"$0" | cat > /dev/null', vosker], dict(env, DOS_DRIVE_C=root)), True)
        programs[FIND_PIPE] = bench.Program(lambda root: (pinned + [
            "sh", "-c", 'find "$0" -xdev -type f -iname "*.bak" -print -delete | cat > /dev/null', root],
            dict(os.environ)), True)
        # The file lies outside the tree, so that it is no file left behind.
        programs[VOSKER_FILE] = bench.Program(lambda root: (
            pinned + ["sh", "-c", '"$0" > "$1"', vosker, listing], dict(env, DOS_DRIVE_C=root)), True)
        programs[FIND_FILE] = bench.Program(lambda root: (pinned + [
            "sh", "-c", 'find "$0" -xdev -type f -iname "*.bak" -print -delete > "$1"', root, listing],
            dict(os.environ)), True)
    if arguments.against:
        programs[AGAINST] = bench.vosker_program(pinned, os.path.abspath(arguments.against), env)
    if arguments.old_kernels:
        for kernel, refused in OLD_KERNELS:
            programs["vosker, " + kernel] = bench.vosker_program(
                pinned + [os.path.abspath(OLD_KERNEL), "run", refused], vosker, env)
    return programs


class Report:
    """The tables of one filesystem, printed when its trees are done."""

    def __init__(self):
        self.rows = []
        self.paired = []
        self.floors = []
        self.wrong = []


def table_tree(arguments, report, size, tree, entries, scratch, work, mounts, fs, pinned, vosker):
    programs = table_programs(arguments, pinned, vosker, work)
    cold = None
    if arguments.cold:
        cold = bench.Cold(work, tree, mounts, fs == "nodiscard")
    with cold or contextlib.nullcontext():
        times, wrong = bench.measure(programs, arguments.runs, tree, scratch, cold, arguments.own_data)
    hot = {}
    if arguments.cold:
        hot_times, _ = bench.measure(programs, arguments.runs, tree, scratch, None, arguments.own_data)
        hot = {name: bench.summary(hot_times[name]) for name in programs}
    report.wrong += [(size, name, sample) for name, sample in wrong]
    calls = {} if arguments.no_calls else bench.traced(programs, tree, scratch, list(programs))
    medians = {name: bench.summary(times[name]) for name in programs}
    label = size + (" cold" if arguments.cold else "") + (" cpus " + arguments.cpus if pinned else "")
    for name in programs:
        figures = medians[name]
        ratio = figures["wall"] / max(medians[bench.FIND]["wall"], 1e-9)
        serial = ""
        if bench.SERIAL in medians and name.startswith("vosker") and name not in (bench.SERIAL, bench.DRY):
            serial = "%.2f" % (figures["wall"] / max(medians[bench.SERIAL]["wall"], 1e-9))
        per_entry = ["%.2f" % (calls[name][0] / entries)] + ["%.3f" % (n / entries) for n in calls[name][1:]] \
            if name in calls else ["", "", "", ""]
        cold_hot = ["%.2f" % (figures["cpu"] / max(hot[name]["cpu"], 1e-9))] if arguments.cold else []
        report.rows.append([label, str(entries), name, "%.3f" % figures["wall"],
                            "%+.0f/%+.0f" % (figures["low"], figures["high"]), "%.2f" % ratio, serial,
                            "%.3f" % figures["cpu"]] + cold_hot +
                           ["%.3f" % figures["user"], "%.3f" % figures["system"], str(figures["peak"])] +
                           per_entry)
    pairs = PAIRS if arguments.pipe else ()
    if arguments.against:
        pairs = pairs + ((bench.DEFAULT, AGAINST),)
    for slower, baseline in pairs if bench.DEFAULT in programs else ():
        ratios = [a[0] / max(b[0], 1e-9) for a, b in zip(times[slower], times[baseline])]
        report.paired.append((label, slower, baseline, statistics.median(ratios), min(ratios), max(ratios),
                              len(ratios)))
    if not arguments.cold and os.path.exists(ERASE_FLOOR):
        for mode, options in ERASE_MODES:
            spent, erased = erase_floor(tree, os.path.join(scratch, "copy"), pinned, arguments.runs, options)
            report.floors.append((label, erased, mode, spent, spent / max(medians[bench.FIND]["wall"], 1e-9)))


def print_table(arguments, report, description, load):
    print("### %s, %s; medians of %d runs; load average %s" % (
        "Cold" if arguments.cold else "Hot", description, arguments.runs, load))
    print()
    names = ["tree", "entries", "program", "median wall s", "spread %", "/ find", "/ serial", "CPU s"]
    names += ["cold CPU / hot CPU"] if arguments.cold else []
    names += ["user s", "system s", "peak RSS KB", "calls/entry", "getxattrat", "statx", "getdents64"]
    print("| " + " | ".join(names) + " |")
    print("|" + "---|" * len(names))
    for cells in report.rows:
        print("| " + " | ".join(cells) + " |")
    print()
    if report.paired:
        print("| tree | program | against | median of the rounds' ratios | lowest | highest | rounds |")
        print("|---|---|---|---|---|---|---|")
        for label, slower, baseline, ratio, low, high, rounds in report.paired:
            against = baseline if baseline == AGAINST else baseline + " to /dev/null"
            print("| %s | %s | %s | %.3f | %.3f | %.3f | %d |" % (label, slower, against, ratio, low, high, rounds))
        print()
    if report.floors:
        print("| tree | files erased | the erase calls alone | median s | / find's whole run |")
        print("|---|---|---|---|---|")
        for label, erased, mode, spent, ratio in report.floors:
            print("| %s | %d | %s | %.3f | %.2f |" % (label, erased, mode, spent, ratio))
        print()


def goal_tree(arguments, report, tally, size, tree, entries, scratch, work, mounts, fs, vosker):
    explicit = [t for t in (arguments.threads or "").split(",") if t and t not in ("default", "0", "0/0")]
    explicit_names = [bench.threads_env(t)[1] for t in explicit]
    cold = bench.Cold(work, tree, mounts, fs == "nodiscard") if arguments.cold else None
    first = None
    with cold or contextlib.nullcontext():
        for cores in [int(n) for n in arguments.cores.split(",")]:
            if cores > os.cpu_count():
                print("(%s: no run on %d cores, this machine has %d)" % (size, cores, os.cpu_count()),
                      file=sys.stderr)
                continue
            pinned = ["taskset", "-c", "0" if cores == 1 else "0-%d" % (cores - 1)]
            programs = goals.programs(pinned, vosker, explicit, arguments.cold)
            times, wrong = bench.measure(programs, arguments.runs, tree, scratch, cold, arguments.own_data)
            report.wrong += [("%s, %d cores" % (size, cores), name, sample) for name, sample in wrong]
            medians = {name: bench.summary(times[name]) for name in programs}
            hot = {}
            if arguments.cold:
                hot_programs = {bench.DEFAULT: programs[bench.DEFAULT]}
                hot_times, _ = bench.measure(hot_programs, arguments.runs, tree, scratch, None, arguments.own_data)
                hot = {name: bench.summary(hot_times[name]) for name in hot_programs}
            report.rows.append(goals.row(tally, size, cores, fs, arguments.cold, medians, hot, explicit_names))
            if first is None:
                first = (programs, medians)
    if first and not arguments.cold:
        programs, medians = first
        calls = {} if arguments.no_calls else bench.traced(programs, tree, scratch,
                                                           [bench.SERIAL, bench.FIND_DELETE])
        report.floors.append(goals.per_tree(tally, size, entries, calls, medians))


def print_goals(arguments, report, tally, description, load):
    print("### Goals, %s, %s; medians of %d runs; load average %s" % (
        "cold" if arguments.cold else "hot", description, arguments.runs, load))
    print()
    for line in goals.heading(arguments.cold):
        print(line)
    for cells in report.rows:
        print("| " + " | ".join(cells) + " |")
    print()
    if report.floors:
        for line in goals.tree_heading():
            print(line)
        for cells in report.floors:
            print("| " + " | ".join(cells) + " |")
        print()


def load_average():
    return "%.1f" % os.getloadavg()[0]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int)
    parser.add_argument("--sizes")
    parser.add_argument("--threads")
    parser.add_argument("--fs", choices=("disk", "nodiscard", "both"))
    parser.add_argument("--cold", action="store_true")
    parser.add_argument("--cpus")
    parser.add_argument("--goals", action="store_true")
    parser.add_argument("--cores", default="15,8,4,2,1")
    parser.add_argument("--old-kernels", action="store_true")
    parser.add_argument("--pipe", action="store_true")
    parser.add_argument("--no-calls", action="store_true")
    parser.add_argument("--own-data", action="store_true")
    parser.add_argument("--vosker", default=os.path.join(HERE, "..", "build-bench", "bin", "vosker"))
    parser.add_argument("--against")
    arguments = parser.parse_args()
    if arguments.goals:
        arguments.runs = arguments.runs or 9
        arguments.sizes = arguments.sizes or GOAL_SIZES
        arguments.fs = arguments.fs or "nodiscard"
    else:
        arguments.runs = arguments.runs or 5
        arguments.sizes = arguments.sizes or "small,large,wide,cad"
        arguments.fs = arguments.fs or "disk"
        arguments.threads = arguments.threads or "0,4/0,1,4/4,8/4,default"
    sizes = arguments.sizes.split(",")
    for size in sizes:
        if size not in bench.TREES:
            parser.error("no tree called %s: the trees are %s" % (size, ", ".join(bench.TREES)))
    vosker = os.path.abspath(arguments.vosker)
    pinned = ["taskset", "-c", arguments.cpus] if arguments.cpus else []
    kinds = filesystems.KINDS if arguments.fs == "both" else (arguments.fs,)
    inodes = max(bench.TREES[size][1] for size in sizes) * 3 + 20000
    work = tempfile.mkdtemp(prefix="vosker-bench-")
    failed = False
    missed = 0
    try:
        with filesystems.Mounts() as mounts:
            for fs in kinds:
                scratch, description = filesystems.scratch(fs, work, mounts, inodes)
                description += ("; the backups of each copy files of their own, written back" if arguments.own_data
                                else "; each copy hard links to its tree")
                report = Report()
                tally = goals.Tally()
                load = load_average()
                try:
                    for size in sizes:
                        tree = os.path.join(scratch, "tree-" + size)
                        entries = bench.make_tree(size, tree, HERE)
                        if arguments.goals:
                            goal_tree(arguments, report, tally, size, tree, entries, scratch, work, mounts, fs,
                                      vosker)
                        else:
                            table_tree(arguments, report, size, tree, entries, scratch, work, mounts, fs, pinned,
                                       vosker)
                        subprocess.run(["rm", "-rf", tree], check=True)
                finally:
                    filesystems.release(fs, scratch, mounts)
                load += " at the start, %s at the end (the machine is shared)" % load_average()
                if arguments.goals:
                    print_goals(arguments, report, tally, description, load)
                    print("Goals met: %d; missed: %d." % (tally.met, tally.missed))
                    print()
                    missed += tally.missed
                else:
                    print_table(arguments, report, description, load)
                for size, name, sample in report.wrong:
                    print("%s: %s left other files behind than it should, as %s" % (size, name, sample),
                          file=sys.stderr)
                failed = failed or bool(report.wrong)
                print("Some left other files behind than they should have (see above)." if report.wrong else
                      "All left the same files behind, but for the read-only backups that DOS keeps; the dry "
                      "runs left every file.")
                print()
                sys.stdout.flush()
    finally:
        shutil.rmtree(work, ignore_errors=True)
    if failed:
        sys.exit(1)


if __name__ == "__main__":
    main()
