#!/usr/bin/env python3
"""Makes a test tree for the remover benchmark: DIRS directories nested a
few levels deep below ROOT, FILES files spread evenly over them, all with
8.3 names. One file in ten is a backup (.bak or .BAK); of those, one in
twenty is hidden (DOS attribute 0x22 in user.DOSATTRIB) and one in twenty
read-only."""
import os
import sys


def main():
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
