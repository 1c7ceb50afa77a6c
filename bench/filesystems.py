"""The filesystems the benchmark runs on, and the mounts it makes for them.

"disk" is a folder of the work directory on the disk the bench runs on
(this machine's root ext4 is mounted `discard`, so that each unlink of a
file with data waits for the device to discard its blocks). "nodiscard"
is an ext4 image made with `mkfs.ext4 -E nodiscard` and loop-mounted
`nodiscard` beside it, where an unlink costs only processor time; where
loop mounts are refused (no root, no loop devices), a tmpfs, which says so
in its description. The cold runs' images are made the same way: nodiscard
ones for "nodiscard", the defaults of mkfs and mount for "disk".

Every mount goes through one `Mounts`, which undoes them, newest first, and
detaches their loop devices on every way out: the end of its `with`, an
exception, and SIGTERM and SIGHUP, which it turns into SystemExit so that
the `finally` clauses run (SIGINT already raises KeyboardInterrupt)."""
import os
import signal
import subprocess
import tempfile

KINDS = ("disk", "nodiscard")


def _quiet(command):
    return subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL).returncode == 0


def _stop(signum, _frame):
    raise SystemExit(128 + signum)


class Mounts:
    def __init__(self):
        self.mounted = []

    def __enter__(self):
        for number in (signal.SIGTERM, signal.SIGHUP):
            signal.signal(number, _stop)
        return self

    def __exit__(self, *_):
        # A second signal while the mounts are undone must not leave some.
        for number in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
            signal.signal(number, signal.SIG_IGN)
        while self.mounted:
            self.unmount(self.mounted[-1][0])
        for number in (signal.SIGTERM, signal.SIGHUP):
            signal.signal(number, signal.SIG_DFL)
        signal.signal(signal.SIGINT, signal.default_int_handler)
        return False

    def loop(self, image, mount, options):
        """Mounts the ext4 image on a loop device of its own."""
        device = subprocess.run(["losetup", "--find", "--show", image], check=True, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE).stdout.decode().strip()
        try:
            subprocess.run(["mount", "-t", "ext4", "-o", options, device, mount], check=True,
                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        except BaseException:
            _quiet(["losetup", "-d", device])
            raise
        self.mounted.append((mount, device))

    def tmpfs(self, mount):
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=50%", "tmpfs", mount], check=True,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.mounted.append((mount, None))

    def unmount(self, mount):
        for index, (path, device) in enumerate(self.mounted):
            if path == mount:
                del self.mounted[index]
                # A child killed by a signal may still hold the mount for a
                # moment: a lazy unmount lets go of it when that ends.
                if not _quiet(["umount", mount]):
                    _quiet(["umount", "-l", mount])
                if device:
                    _quiet(["losetup", "-d", device])
                return


def mkfs(image, kilobytes, inodes, nodiscard):
    """An empty ext4 image; the inode tables written at once, so that no
    kernel thread writes them behind the runs."""
    subprocess.run(["truncate", "-s", "%dK" % kilobytes, image], check=True)
    extended = "lazy_itable_init=0,lazy_journal_init=0" + (",nodiscard" if nodiscard else "")
    subprocess.run(["mkfs.ext4", "-q", "-F", "-N", str(inodes), "-E", extended, image], check=True,
                   stdin=subprocess.DEVNULL)


def mount_options(nodiscard):
    return "nodiscard" if nodiscard else "defaults"


def scratch(kind, work, mounts, inodes):
    """A folder on the filesystem KIND to make the trees in, and the words
    that name that filesystem in a table's heading."""
    root = os.path.join(work, kind)
    os.makedirs(root)
    if kind == "disk":
        source = subprocess.run(["findmnt", "-n", "-o", "FSTYPE,OPTIONS", "-T", work], stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL).stdout.decode().split()
        fstype, options = (source + ["?", ""])[:2]
        discard = "discard" if "discard" in options.split(",") else "no discard option"
        return root, "disk: a folder on this machine's %s (%s)" % (fstype, discard)
    image = os.path.join(work, kind + ".img")
    try:
        # Room for the CAD tree's 740 MB and the directories of the copies;
        # the image is sparse, so that only what is written takes room.
        mkfs(image, 16 * 1024 * 1024, inodes, True)
        mounts.loop(image, root, mount_options(True))
        return root, "nodiscard: an ext4 image made with `mkfs.ext4 -E nodiscard`, loop-mounted `-o nodiscard`"
    except (subprocess.CalledProcessError, FileNotFoundError):
        if os.path.exists(image):
            os.unlink(image)
    try:
        mounts.tmpfs(root)
        return root, "nodiscard: a tmpfs, as loop mounts were refused"
    except (subprocess.CalledProcessError, FileNotFoundError):
        os.rmdir(root)
    shared = tempfile.mkdtemp(prefix="vosker-bench-", dir="/dev/shm")
    return shared, "nodiscard: a folder of /dev/shm (a tmpfs), as loop and tmpfs mounts were refused"


def release(kind, root, mounts):
    """Gives back what `scratch` made, the trees in it gone."""
    if any(path == root for path, _ in mounts.mounted):
        mounts.unmount(root)
    else:
        subprocess.run(["rm", "-rf", "--one-file-system", root], check=False)


def make_image(tree, image, mount, mounts, nodiscard):
    """An ext4 image holding a copy of `tree`, with room to spare."""
    size = subprocess.run(["du", "-sk", tree], check=True, stdout=subprocess.PIPE).stdout.split()[0]
    inodes = sum(len(d) + len(f) for _, d, f in os.walk(tree)) + 1000
    mkfs(image, int(size) * 2 + 65536, inodes * 2, nodiscard)
    mounts.loop(image, mount, mount_options(nodiscard))
    try:
        subprocess.run(["cp", "-a", tree + "/.", mount], check=True)
    finally:
        mounts.unmount(mount)


def mount_cold(image, run_image, mount, mounts, nodiscard):
    """Mounts a fresh copy of the image, none of its pages in memory."""
    subprocess.run(["cp", "--sparse=always", image, run_image], check=True)
    fd = os.open(run_image, os.O_RDONLY)
    try:
        os.fsync(fd)
        os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
    finally:
        os.close(fd)
    mounts.loop(run_image, mount, mount_options(nodiscard))


def unmount_cold(run_image, mount, mounts):
    mounts.unmount(mount)
    os.unlink(run_image)
