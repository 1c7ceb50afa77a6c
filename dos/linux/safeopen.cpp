// Linux back end: may use Linux system calls (openat2, openat, statx,
// name_to_handle_at, fstat, close).
//
// Opening host names beneath a directory: one openat2 that refuses links,
// mount crossings and climbing out, where the kernel has it, else one
// openat per component with the same checks.
#include "dos/linux/safeopen.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

uint64_t DeviceOf(const struct statx& st) {
    return static_cast<uint64_t>(st.stx_dev_major) << 32 | st.stx_dev_minor;
}

ScopedFd::~ScopedFd() {
    if (Fd >= 0)
        close(Fd);
}

void ScopedFd::Reset(int fd) {
    if (Fd >= 0)
        close(Fd);
    Fd = fd;
}

bool IdentifyMount(int directoryFd, const char* path, MountIdentity& mount) {
    struct statx st;
    int flags = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | (path[0] == '\0' ? AT_EMPTY_PATH : 0);
    if (statx(directoryFd, path, flags, STATX_MNT_ID, &st) != 0)
        return false;
    mount = {DeviceOf(st), (st.stx_mask & STATX_MNT_ID) != 0, st.stx_mnt_id};
    if (!mount.IdKnown) {
        // Before Linux 5.8 statx has no mount id, but the mount id comes
        // with a file handle; asking for a handle of no bytes gets the id
        // alone (EOVERFLOW).
        struct file_handle handle;
        handle.handle_bytes = 0;
        int id = 0;
        int answer = name_to_handle_at(directoryFd, path, &handle, &id, flags & ~AT_SYMLINK_NOFOLLOW & ~AT_NO_AUTOMOUNT);
        if (answer == 0 || errno == EOVERFLOW) {
            mount.IdKnown = true;
            mount.Id = static_cast<uint64_t>(id);
        }
    }
    return true;
}

namespace {

enum class OpenWay : uint8_t { Unknown, Openat2, ByComponents };
// Set once, by whichever thread opens first; the workers open too.
std::atomic<OpenWay> ChosenOpenWay{OpenWay::Unknown};

long OpenAt2(int directoryFd, const char* hostPath, int flags) {
    struct open_how how;
    memset(&how, 0, sizeof how);
    how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
    // A new file is private to this user until MatchOwnership gives it the
    // owner and rights it is meant to have: nobody else may open it before.
    if (flags & O_CREAT)
        how.mode = 0600;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_XDEV | RESOLVE_NO_MAGICLINKS;
    return syscall(SYS_openat2, directoryFd, hostPath, &how, sizeof how);
}

// Kernels before 5.6 answer ENOSYS; a container's system-call filter that
// does not know openat2 answers EPERM, which an O_PATH open of "." never
// meets otherwise (no permission is checked for it).
OpenWay ChooseOpenWay(int directoryFd) {
    OpenWay way = ChosenOpenWay.load(std::memory_order_relaxed);
    if (way != OpenWay::Unknown)
        return way;
    long probe;
    do
        probe = OpenAt2(directoryFd, ".", O_PATH | O_DIRECTORY);
    while (probe < 0 && (errno == EAGAIN || errno == EINTR));
    if (probe >= 0)
        close(static_cast<int>(probe));
    else if (errno == EBADF)
        return OpenWay::Openat2;  // nothing learnt; the caller's open fails alike
    way = probe < 0 && (errno == ENOSYS || errno == EPERM) ? OpenWay::ByComponents : OpenWay::Openat2;
    ChosenOpenWay.store(way, std::memory_order_relaxed);
    return way;
}

// A file it creates is private to this user, as with openat2.
int OpenComponent(int directoryFd, const char* name, int flags) {
    for (;;) {
        int fd = openat(directoryFd, name, flags | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0 || errno != EINTR)
            return fd;
    }
}

// openat2's promises, one component at a time: no ".." and no absolute
// path (nothing above `directoryFd`), no link (O_NOFOLLOW, and for an O_PATH
// open a look at what was opened, as O_PATH opens a link itself), and every
// directory passed and the entry opened on the mount of `directoryFd`. "."
// stays where it is, so it needs no check.
int OpenByComponents(int directoryFd, const char* hostPath, int flags) {
    if (hostPath[0] == '/') {
        errno = EXDEV;
        return -1;
    }
    MountIdentity start;
    if (!IdentifyMount(directoryFd, "", start))
        return -1;
    ScopedFd current;
    const char* at = hostPath;
    for (;;) {
        const char* slash = strchr(at, '/');
        size_t length = slash != nullptr ? static_cast<size_t>(slash - at) : strlen(at);
        while (slash != nullptr && slash[1] == '/')
            ++slash;
        bool last = slash == nullptr || slash[1] == '\0';
        char name[HostNameCapacity];
        if (!CopyComponent(at, length, name))
            return -1;
        if (strcmp(name, "..") == 0) {
            errno = EXDEV;
            return -1;
        }
        int from = current.Fd >= 0 ? current.Fd : directoryFd;
        int fd = OpenComponent(from, name, last ? flags : O_PATH | O_DIRECTORY);
        if (fd < 0)
            return -1;
        ScopedFd opened(fd);
        if (strcmp(name, ".") != 0) {
            MountIdentity mount;
            if (!IdentifyMount(fd, "", mount))
                return -1;
            if (!SameMount(mount, start)) {
                errno = EXDEV;
                return -1;
            }
        }
        if (last) {
            struct stat st;
            if ((flags & O_PATH) && fstat(fd, &st) != 0)
                return -1;
            if ((flags & O_PATH) && S_ISLNK(st.st_mode)) {
                errno = ELOOP;
                return -1;
            }
            opened.Fd = -1;
            return fd;
        }
        current.Reset(opened.Fd);
        opened.Fd = -1;
        at = slash + 1;
    }
}

}  // namespace

bool SameFile(int first, int second) {
    struct stat a, b;
    return fstat(first, &a) == 0 && fstat(second, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool CopyComponent(const char* at, size_t length, char (&name)[HostNameCapacity]) {
    if (length >= sizeof name) {
        errno = ENAMETOOLONG;
        return false;
    }
    memcpy(name, at, length);
    name[length] = '\0';
    return true;
}

int SafeOpen(int directoryFd, const char* hostPath, int flags) {
    if (ChooseOpenWay(directoryFd) == OpenWay::ByComponents)
        return OpenByComponents(directoryFd, hostPath, flags);
    for (;;) {
        long fd = OpenAt2(directoryFd, hostPath, flags);
        // openat2 asks for a retry when a rename raced with the lookup.
        if (fd < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        return static_cast<int>(fd);
    }
}

bool OpensByComponents() {
    return ChosenOpenWay.load(std::memory_order_relaxed) == OpenWay::ByComponents;
}
