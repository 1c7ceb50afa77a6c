#!/usr/bin/env python3
"""Makes a test tree for the remover benchmark: DIRS directories nested a
few levels deep below ROOT, FILES files spread evenly over them, all with
8.3 names. One file in ten is a backup (.bak or .BAK); of those, one in
twenty is hidden (DOS attribute 0x22 in user.DOSATTRIB) and one in twenty
read-only.

With --flat KIND, ROOT is one directory of FILES files, all of one size,
all backups but for the first kind:
  mixed        8.3 names, one file in six a backup, some hidden and
               read-only as in the tree above ("flat")
  dos          8.3 names (F0000001.BAK, ...)
  shared-stem  long names that share their first characters, as tools that
               number their backups write them (backup_file_000001.bak, ...)
  look-alikes  8.3 names, three in twenty of them in pairs that differ only
               in case (C000001.BAK and c000001.bak)

With --cad, ROOT is a tree as a CAD office keeps one: DIRS project folders
nested up to eight deep, FILES files among them, three in ten with long
names ("Floor plan level 3.dwg"), drawings with a few backups beside them
in most folders, and big files: the backups hold 80 KB on average.

With --sparse, ROOT is a big drive with few backups: DIRS directories
nested as in the first tree, FILES files spread evenly over them, BACKUPS
of them backups (some hidden and read-only as there), one name in twenty
long ("Drawing 123.dwg").

With --subdirs, ROOT is one directory of DIRS sub-directories, FILES files
among them, one in five a backup ("flatdirs").

Every tree comes out the same from one run to the next.

Usage: make-tree.py ROOT DIRS FILES
       make-tree.py --flat KIND ROOT FILES
       make-tree.py --cad ROOT DIRS FILES
       make-tree.py --sparse ROOT DIRS FILES BACKUPS
       make-tree.py --subdirs ROOT DIRS FILES"""
import os
import random
import sys


def write_backup(path, number, backups):
    """A backup of up to 199 bytes, one in twenty hidden and one in twenty
    read-only; `backups` counts those written before."""
    with open(path, "wb") as out:
        out.write(b"x" * (number % 200))
    if backups % 20 == 1:
        os.setxattr(path, "user.DOSATTRIB", b"0x22")
    elif backups % 20 == 2:
        os.chmod(path, 0o444)


def flat_names(kind, files):
    if kind == "dos":
        return ["F%07d.BAK" % number for number in range(files)]
    if kind == "shared-stem":
        return ["backup_file_%06d.bak" % number for number in range(files)]
    if kind == "look-alikes":
        pairs = files * 3 // 20
        names = []
        for number in range(pairs):
            names += ["C%06d.BAK" % number, "c%06d.bak" % number]
        return names + ["F%07d.BAK" % number for number in range(files - 2 * pairs)]
    sys.exit("unknown kind of tree: " + kind)


def make_flat(kind, root, files):
    os.makedirs(root, exist_ok=True)
    if kind == "mixed":
        for number in range(files):
            if number % 6 == 0:
                write_backup(os.path.join(root, "F%07d.BAK" % number), number, number // 6)
            else:
                open(os.path.join(root, "F%07d.DWG" % number), "wb").close()
        return
    for name in flat_names(kind, files):
        with open(os.path.join(root, name), "wb") as out:
            out.write(b"x")


CAD_WORDS = ("Floor plan", "Section", "Detail", "Elevation", "Site", "Roof", "Stair", "Survey")
CAD_KINDS = (".dwg", ".dwg", ".dwg", ".dxf", ".pdf", ".txt", ".lsp", ".bak", ".bak", ".BAK")


def make_cad(root, dirs, files):
    chooser = random.Random(26)
    os.makedirs(root, exist_ok=True)
    directories = [(root, 0)]
    while len(directories) - 1 < dirs:
        parent, depth = directories[chooser.randrange(len(directories))]
        if depth >= 8:
            continue
        number = len(directories)
        # Long names near the top alone, so that every DOS path fits its 79
        # characters.
        name = ("Project %d" % number) if depth < 3 and chooser.random() < 0.3 else "P%05d" % number
        path = os.path.join(parent, name)
        os.mkdir(path)
        directories.append((path, depth + 1))
    block = bytes(chooser.randrange(256) for _ in range(4096))
    for number in range(files):
        directory = directories[1 + chooser.randrange(dirs)][0]
        kind = CAD_KINDS[chooser.randrange(len(CAD_KINDS))]
        if chooser.random() < 0.3:
            stem = "%s level %d" % (CAD_WORDS[chooser.randrange(len(CAD_WORDS))], number)
        else:
            stem = "D%06d" % number
        size = chooser.randrange(160 * 1024) if kind.lower() == ".bak" else chooser.randrange(8 * 1024)
        with open(os.path.join(directory, stem + kind), "wb") as out:
            for _ in range(size // len(block)):
                out.write(block)
            out.write(block[:size % len(block)])


def nested_directories(root, dirs):
    """DIRS directories below ROOT, twenty at the top and ten in each below."""
    os.makedirs(root, exist_ok=True)
    directories = [root]
    parents = [root]
    while len(directories) - 1 < dirs:
        children = []
        for parent in parents:
            for _ in range(20 if parent == root else 10):
                if len(directories) - 1 >= dirs:
                    break
                path = os.path.join(parent, "D%05d" % len(directories))
                os.mkdir(path)
                directories.append(path)
                children.append(path)
        parents = children
    return directories


def make_sparse(root, dirs, files, backups):
    directories = nested_directories(root, dirs)
    every = max(files // max(backups, 1), 1)
    written = 0
    for number in range(files):
        directory = directories[1 + number % dirs]
        if number % every == every // 2 and written < backups:
            extension = ".bak" if written % 2 == 0 else ".BAK"
            write_backup(os.path.join(directory, "F%06d%s" % (number % 1000000, extension)), number, written)
            written += 1
        elif number % 20 == 7:
            open(os.path.join(directory, "Drawing %d.dwg" % number), "wb").close()
        else:
            open(os.path.join(directory, "F%06d.DWG" % (number % 1000000)), "wb").close()


def make_subdirs(root, dirs, files):
    os.makedirs(root, exist_ok=True)
    for number in range(dirs):
        os.mkdir(os.path.join(root, "D%07d" % number))
    every = max(dirs // max(files, 1), 1)
    for number in range(files):
        directory = os.path.join(root, "D%07d" % ((number * every) % dirs))
        if number % 5 == 0:
            write_backup(os.path.join(directory, "F%06d.BAK" % number), number, number // 5)
        else:
            open(os.path.join(directory, "F%06d.DWG" % number), "wb").close()


def main():
    if sys.argv[1] == "--sparse":
        make_sparse(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5]))
        return
    if sys.argv[1] == "--subdirs":
        make_subdirs(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]))
        return
    if sys.argv[1] == "--flat":
        make_flat(sys.argv[2], sys.argv[3], int(sys.argv[4]))
        return
    if sys.argv[1] == "--cad":
        make_cad(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]))
        return
    root, dirs, files = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    directories = nested_directories(root, dirs)
    backups = 0
    for number in range(files):
        directory = directories[1 + number % dirs]
        if number % 10 == 0:
            extension = ".bak" if backups % 2 == 0 else ".BAK"
            write_backup(os.path.join(directory, "F%06d%s" % (number % 1000000, extension)), number, backups)
            backups += 1
        else:
            open(os.path.join(directory, "F%06d.DWG" % (number % 1000000)), "wb").close()


if __name__ == "__main__":
    main()
