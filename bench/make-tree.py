#!/usr/bin/env python3
"""Makes a test tree for the remover benchmark: DIRS directories nested a
few levels deep below ROOT, FILES files spread evenly over them, all with
8.3 names. One file in ten is a backup (.bak or .BAK); of those, one in
twenty is hidden (DOS attribute 0x22 in user.DOSATTRIB) and one in twenty
read-only.

With --flat KIND, ROOT is one directory of FILES backups, all of one size:
  dos          8.3 names (F0000001.BAK, ...)
  shared-stem  long names that share their first characters, as tools that
               number their backups write them (backup_file_000001.bak, ...)
  look-alikes  8.3 names, three in twenty of them in pairs that differ only
               in case (C000001.BAK and c000001.bak)

With --cad, ROOT is a tree as a CAD office keeps one: DIRS project folders
nested up to eight deep, FILES files among them, three in ten with long
names ("Floor plan level 3.dwg"), drawings with a few backups beside them
in most folders, and big files: the backups hold 80 KB on average.

Usage: make-tree.py ROOT DIRS FILES
       make-tree.py --flat KIND ROOT FILES
       make-tree.py --cad ROOT DIRS FILES"""
import os
import random
import sys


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


def main():
    if sys.argv[1] == "--flat":
        make_flat(sys.argv[2], sys.argv[3], int(sys.argv[4]))
        return
    if sys.argv[1] == "--cad":
        make_cad(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]))
        return
    root, dirs, files = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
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
    backups = 0
    for number in range(files):
        directory = directories[1 + number % dirs]
        if number % 10 == 0:
            extension = ".bak" if backups % 2 == 0 else ".BAK"
            path = os.path.join(directory, "F%06d%s" % (number % 1000000, extension))
            with open(path, "wb") as out:
                out.write(b"x" * (number % 200))
            if backups % 20 == 1:
                os.setxattr(path, "user.DOSATTRIB", b"0x22")
            elif backups % 20 == 2:
                os.chmod(path, 0o444)
            backups += 1
        else:
            open(os.path.join(directory, "F%06d.DWG" % (number % 1000000)), "wb").close()


if __name__ == "__main__":
    main()
