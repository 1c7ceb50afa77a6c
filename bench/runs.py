"""The runs themselves: the programs compared, a timed run, a traced run,
the copies each run starts on, and the medians and spreads of the runs.

A program is a `Program`: a function of the root it works on to its
command and environment, and whether it erases (a run that erases starts on
a hard-linked copy of the tree, `Copies`; one that does not, the dry run and
`find -print`, on one copy that it leaves as it found it)."""
import collections
import os
import re
import shutil
import statistics
import subprocess
import tempfile
import time

import filesystems

Program = collections.namedtuple("Program", "command erases")

FIND = "find"
FIND_DELETE = "find -delete"
FIND_PRINT = "find -print (erases nothing)"
FD = "fdfind -u -t f -e bak -X rm -f"
DEFAULT = "vosker"
SERIAL = "vosker, S=0 E=0"
DRY = "vosker --dry-run, S=0 E=0"

# The trees of make-tree.py, and about how many entries each has (the
# figures per entry count them).
TREES = {
    "small": (lambda root: [root, "2000", "60000"], 62000),
    "large": (lambda root: [root, "20000", "600000"], 620000),
    # 20 directories of 5,000 files, each more than the 64 KiB that one
    # listing of the search workers holds.
    "wide": (lambda root: [root, "20", "100000"], 100020),
    # A CAD office's projects: deep folders, three backups in ten files,
    # big files.
    "cad": (lambda root: ["--cad", root, "1900", "31000"], 32900),
    # A big drive with few backups.
    "sparse": (lambda root: ["--sparse", root, "60000", "540000", "300"], 600000),
    "flat": (lambda root: ["--flat", "mixed", root, "25000"], 25000),
    "flatdirs": (lambda root: ["--subdirs", root, "25000", "250"], 25250),
}

# One call line of `strace -f -o`: "PID name(" (an unfinished call is one
# line and its "<... name resumed>" another, which this does not match).
CALL = re.compile(r"^(?:\d+\s+)?([A-Za-z_][A-Za-z0-9_]*)\(")
# getxattrat, which strace 6.1 does not name (and `strace -c` leaves out).
GETXATTRAT = ("getxattrat", "syscall_0x1d0")


def fd_installed():
    return shutil.which("fdfind") is not None


def threads_env(threads):
    """The environment and the name of vosker at a choice of threads: "S/E"
    search and erase workers, "N" N of each, "default" the machine's own."""
    env = dict(os.environ)
    env.pop("DOS_SEARCH_THREADS", None)
    env.pop("DOS_ERASE_THREADS", None)
    if threads == "default":
        return env, DEFAULT
    search, _, erase = threads.partition("/")
    erase = erase or search
    env["DOS_SEARCH_THREADS"] = search
    env["DOS_ERASE_THREADS"] = erase
    return env, "vosker, S=%s E=%s" % (search, erase)


def vosker_program(pinned, vosker, env, arguments=()):
    return Program(lambda root: (pinned + [vosker] + list(arguments), dict(env, DOS_DRIVE_C=root)),
                   "--dry-run" not in arguments)


def find_program(pinned, actions):
    return Program(lambda root: (pinned + ["find", root, "-xdev", "-type", "f", "-iname", "*.bak"] + actions,
                                 dict(os.environ)), "-delete" in actions)


def fd_program(pinned):
    # fd searches the folder it starts in.
    return Program(lambda root: (pinned + ["fdfind", "-u", "-t", "f", "-e", "bak", "-X", "rm", "-f"],
                                 dict(os.environ)), True)


def dry_program(pinned, vosker):
    env, _ = threads_env("0/0")
    return vosker_program(pinned, vosker, env, ["--dry-run"])


def make_tree(size, root, here):
    arguments, _ = TREES[size]
    subprocess.run(["python3", os.path.join(here, "make-tree.py")] + arguments(root), check=True)
    # The new tree's inodes are written back first, so that no run shares
    # the disk and the journal with that (its own filesystem alone: other
    # work on the machine may have much more to write).
    subprocess.run(["sync", "-f", root], check=True)
    return sum(len(d) + len(f) for _, d, f in os.walk(root))


def prepare_copy(tree, copy):
    subprocess.run(["rm", "-rf", copy], check=True)
    subprocess.run(["cp", "-al", tree, copy], check=True)


def listing(tree):
    """The names in each directory of the tree, by its path in the tree."""
    return {os.path.relpath(directory, tree): set(subdirectories) | set(files)
            for directory, subdirectories, files in os.walk(tree)}


def is_backup(name):
    return name.lower().endswith(".bak")


def own_copy(source, target):
    """TARGET a file of its own with SOURCE's data, mode and attributes."""
    temporary = target + ".copying"
    shutil.copy2(source, temporary)
    os.replace(temporary, target)


class Copies:
    """The copy each erasing run starts on: the first a fresh hard-linked
    copy of the tree, each later one the copy the run before left with what
    it erased linked back in, which takes a tenth of the time of a copy of
    the whole tree; made anew where anything else in it differs (a name left
    aside, a directory gone).

    An erase of one of several links frees no blocks, so that it never waits
    for a discard. With OWN_DATA the backups of the copy are files of their
    own, their data written back before each run, so that each erase frees
    its blocks as on a real drive (and on a `discard` mount waits for it)."""

    def __init__(self, tree, copy, own_data=False):
        self.tree = tree
        self.copy = copy
        self.names = listing(tree)
        self.own_data = own_data
        self.made = False

    def prepare(self):
        if not (self.made and self.restore()):
            prepare_copy(self.tree, self.copy)
            self.made = True
            if self.own_data:
                for directory, names in self.names.items():
                    for name in names:
                        source = os.path.join(self.tree, directory, name)
                        if is_backup(name) and os.path.isfile(source) and not os.path.islink(source):
                            own_copy(source, os.path.join(self.copy, directory, name))
        if self.own_data:
            subprocess.run(["sync", "-f", self.copy], check=True)

    def restore(self):
        for directory, names in self.names.items():
            try:
                there = set(os.listdir(os.path.join(self.copy, directory)))
            except OSError:
                return False
            if there - names:
                return False
            for name in names - there:
                source = os.path.join(self.tree, directory, name)
                if os.path.isdir(source) and not os.path.islink(source):
                    return False
                if self.own_data and is_backup(name):
                    own_copy(source, os.path.join(self.copy, directory, name))
                else:
                    os.link(source, os.path.join(self.copy, directory, name))
        return True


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
    """Every call of a run and of its threads and children, from a full
    trace: the total, getxattrat, statx and getdents64."""
    subprocess.run(["strace", "-f", "-o", trace] + command, cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    counts = collections.Counter()
    with open(trace, errors="replace") as lines:
        for line in lines:
            match = CALL.match(line)
            if match:
                counts[match.group(1)] += 1
    os.unlink(trace)
    return (sum(counts.values()), sum(counts[name] for name in GETXATTRAT), counts["statx"],
            counts["getdents64"])


def left_behind(root):
    paths = set()
    for directory, subdirectories, files in os.walk(root):
        if directory == root and os.path.ismount(root) and "lost+found" in subdirectories:
            # The cold runs' mounts, which no tree has.
            subdirectories.remove("lost+found")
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


class Cold:
    """What a cold run needs: an image of the tree and where to mount it."""

    def __init__(self, work, tree, mounts, nodiscard):
        self.image = os.path.join(work, "image")
        self.run_image = os.path.join(work, "run-image")
        self.mount = os.path.join(work, "cold")
        self.mounts = mounts
        self.nodiscard = nodiscard
        os.makedirs(self.mount, exist_ok=True)
        filesystems.make_image(tree, self.image, self.mount, mounts, nodiscard)

    def __enter__(self):
        return self

    def __exit__(self, *_):
        if os.path.exists(self.image):
            os.unlink(self.image)
        return False


def measure(programs, runs, tree, scratch, cold=None, own_data=False):
    """Runs each program RUNS times, alternating their order from one round
    to the next; answers the runs of each (wall, user, system, peak) and the
    names of those that left other files behind than they should have."""
    times = {name: [] for name in programs}
    leftovers = {}
    copy = os.path.join(scratch, "copy")
    standing = os.path.join(scratch, "standing")
    if not cold:
        prepare_copy(tree, standing)
        copies = Copies(tree, copy, own_data)
    for run in range(runs):
        order = list(programs) if run % 2 == 0 else list(reversed(list(programs)))
        for name in order:
            program = programs[name]
            if cold:
                filesystems.mount_cold(cold.image, cold.run_image, cold.mount, cold.mounts, cold.nodiscard)
                root = cold.mount
            elif program.erases:
                copies.prepare()
                root = copy
            else:
                root = standing
            try:
                command, env = program.command(root)
                times[name].append(run_timed(command, root, env))
                if run == 0:
                    leftovers[name] = left_behind(root)
            finally:
                if cold:
                    filesystems.unmount_cold(cold.run_image, cold.mount, cold.mounts)
    everything = left_behind(tree)
    kept = read_only_backups(tree)
    erased = leftovers.get(FIND_DELETE, leftovers.get(FIND))
    wrong = []
    for name in programs:
        if not programs[name].erases:
            expected = everything
        elif name.startswith("find") or name == FD:
            expected = erased
        elif erased is not None:
            # find erases the read-only backups too, which DOS keeps.
            expected = erased | kept
        else:
            # Nothing here to compare it with: the hot runs beside cold ones.
            expected = leftovers[name]
        if leftovers[name] != expected:
            wrong.append((name, sorted(leftovers[name] ^ expected)[:3]))
    subprocess.run(["rm", "-rf", copy, standing], check=True)
    return times, wrong


def traced(programs, tree, scratch, names):
    """The calls of one run of each program named, on a fresh copy."""
    calls = {}
    copy = os.path.join(scratch, "copy")
    for name in names:
        if name not in programs:
            continue
        prepare_copy(tree, copy)
        command, env = programs[name].command(copy)
        calls[name] = syscalls(command, copy, env, os.path.join(os.path.dirname(scratch), "trace"))
    subprocess.run(["rm", "-rf", copy], check=True)
    return calls


def summary(runs):
    """The median wall time, its spread (the fastest and the slowest run
    against it, in percent), the median processor time (user and system),
    user and system alone, and the highest peak memory."""
    walls = [run[0] for run in runs]
    wall = statistics.median(walls)
    low = 100.0 * (min(walls) / max(wall, 1e-9) - 1)
    high = 100.0 * (max(walls) / max(wall, 1e-9) - 1)
    cpu = statistics.median(run[1] + run[2] for run in runs)
    user = statistics.median(run[1] for run in runs)
    system = statistics.median(run[2] for run in runs)
    return {"wall": wall, "low": low, "high": high, "cpu": cpu, "user": user, "system": system,
            "peak": max(run[3] for run in runs)}
