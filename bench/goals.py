"""The goals of the walk's speed, each with its threshold, and the table
that says of each whether a set of runs met it (compare-find.py --goals).

Against `find -xdev -type f -iname '*.bak' -delete` on the same tree, hot
unless said otherwise:
- vosker's default settings: at most 0.5 times on 8 or more cores, 0.8 on
  2, 1.0 on 1, hot and cold; on the no-discard filesystem also 0.8 on 4
  cores hot and 1.0 cold;
- the serial walk (no workers): at most 1.0 times; its dry run at most 1.2
  times `find -print`;
- on 2 or more cores, the default no slower than
  `fdfind -u -t f -e bak -X rm -f`;
- on the no-discard filesystem, hot, the default's runs within 15% of
  their median;
- explicit worker settings (--threads) at most 1.1 times the serial walk;
- cold, the default's processor time at most 1.5 times its hot one;
- per tree: the serial walk's system calls per entry at most find's, and
  the default's peak memory within 4 MiB of find's."""
import runs as bench


def default_goal(cores, fs, cold):
    if cores >= 8:
        return 0.5
    if cores >= 4:
        if fs != "nodiscard":
            return None
        return 1.0 if cold else 0.8
    return 0.8 if cores >= 2 else 1.0


class Tally:
    def __init__(self):
        self.met = 0
        self.missed = 0

    def cell(self, value, goal, form="%.2f"):
        """The figure and, where a goal applies, the goal and whether it was met."""
        if value is None:
            return ""
        if goal is None:
            return form % value
        met = value <= goal + 1e-9
        self.met += met
        self.missed += not met
        shown = form % value
        if not met and shown == form % goal and form == "%.2f":
            # A miss by less than the last figure shown.
            shown = "%.3f" % value
        return ("%s met (<= %s)" if met else "%s **missed** (<= %s)") % (shown, form % goal)


def programs(pinned, vosker, explicit, cold):
    """The programs the goals compare: the default settings, the serial
    walk, its dry run, find with and without -delete, fd, and the explicit
    settings asked for (cold: those the cold goals name alone)."""
    chosen = {}
    env, _ = bench.threads_env("default")
    chosen[bench.DEFAULT] = bench.vosker_program(pinned, vosker, env)
    if not cold:
        env, _ = bench.threads_env("0/0")
        chosen[bench.SERIAL] = bench.vosker_program(pinned, vosker, env)
        for threads in explicit:
            env, name = bench.threads_env(threads)
            chosen[name] = bench.vosker_program(pinned, vosker, env)
        chosen[bench.DRY] = bench.dry_program(pinned, vosker)
        chosen[bench.FIND_PRINT] = bench.find_program(pinned, ["-print"])
    chosen[bench.FIND_DELETE] = bench.find_program(pinned, ["-delete"])
    if bench.fd_installed():
        chosen[bench.FD] = bench.fd_program(pinned)
    return chosen


def row(tally, size, cores, fs, cold, medians, hot_medians, explicit_names):
    """One row of the goals table, from the medians of one set of runs."""
    def ratio(name, against):
        if name not in medians or against not in medians:
            return None
        return medians[name]["wall"] / max(medians[against]["wall"], 1e-9)
    default = medians[bench.DEFAULT]
    cells = [size, str(cores),
             tally.cell(ratio(bench.DEFAULT, bench.FIND_DELETE), default_goal(cores, fs, cold)),
             "%.3f s, find -delete %.3f s" % (default["wall"], medians[bench.FIND_DELETE]["wall"]),
             tally.cell(ratio(bench.DEFAULT, bench.FD), 1.0 if cores >= 2 else None)]
    spread = max(0.0, -default["low"], default["high"])
    cells.append(tally.cell(spread, 15.0 if fs == "nodiscard" and not cold else None, "%.0f%%"))
    if cold:
        hot = hot_medians.get(bench.DEFAULT)
        cells.append(tally.cell(default["cpu"] / max(hot["cpu"], 1e-9) if hot else None, 1.5))
    else:
        cells.append(tally.cell(ratio(bench.SERIAL, bench.FIND_DELETE), 1.0))
        cells.append(tally.cell(ratio(bench.DRY, bench.FIND_PRINT), 1.2))
        cells.append("; ".join("%s: %s" % (name[len("vosker, "):], tally.cell(ratio(name, bench.SERIAL), 1.1))
                               for name in explicit_names))
    return cells


def heading(cold):
    names = ["tree", "cores", "default / find -delete", "default, median", "default / fdfind",
             "default's spread (the farthest run from the median)"]
    names += ["cold CPU / hot CPU, default"] if cold else [
        "serial / find -delete", "dry run serial / find -print", "explicit settings / serial"]
    return ["| " + " | ".join(names) + " |", "|" + "---|" * len(names)]


def per_tree(tally, size, entries, calls, medians):
    """The goals of one tree that do not depend on the cores: system calls
    per entry of the serial walk against find's, peak memory against find's."""
    cells = [size]
    mine = calls.get(bench.SERIAL)
    theirs = calls.get(bench.FIND_DELETE)
    if mine and theirs:
        cells.append(tally.cell(mine[0] / entries, theirs[0] / entries))
        cells.append("getxattrat %.3f, statx %.3f, getdents64 %.3f" % tuple(n / entries for n in mine[1:]))
        cells.append("%.2f" % (theirs[0] / entries))
    else:
        cells += ["", "", ""]
    peak = medians[bench.DEFAULT]["peak"]
    cells.append(tally.cell(peak, medians[bench.FIND_DELETE]["peak"] + 4096, "%d"))
    return cells


def tree_heading():
    names = ["tree", "calls/entry, serial (goal: find's)", "of which, per entry", "calls/entry, find -delete",
             "peak RSS KB, default (goal: find's + 4096)"]
    return ["| " + " | ".join(names) + " |", "|" + "---|" * len(names)]
