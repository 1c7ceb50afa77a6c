// Linux back end: opening host names beneath a directory without following
// a symbolic link, entering another mount or climbing above it, and telling
// mounts and files apart. Every host name the back end reaches goes through
// SafeOpen (or the checks beside it), so no DOS name can reach outside its
// drive. Keeps one setting, the way of opening, chosen once; any thread may
// call these.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include "dos/linux/capacities.h"

// Which mount a host entry lies on: the kernel's mount id where statx gives
// it (Linux 5.8 on) or else name_to_handle_at does (any filesystem that
// hands out file handles); without one, its device, so that entries of one
// device count as one mount (and a Btrfs subvolume, a device of its own, as
// another).
struct MountIdentity {
    uint64_t Device;
    bool IdKnown;
    uint64_t Id;
};

// The device of a statx answer, as MountIdentity keeps it.
[[nodiscard]] uint64_t DeviceOf(const struct statx& st);

// The mount of `path` beneath `directoryFd` ("" for the descriptor itself),
// no link followed; false with errno set when it cannot be had.
[[nodiscard]] bool IdentifyMount(int directoryFd, const char* path, MountIdentity& mount);
[[nodiscard]] inline bool SameMount(const MountIdentity& a, const MountIdentity& b) {
    return a.IdKnown && b.IdKnown ? a.Id == b.Id : a.Device == b.Device;
}

// Opens `hostPath` beneath `directoryFd`, never through a link, into
// another mount or above `directoryFd`: with one openat2 where the kernel has
// it (Linux 5.6 on), else one openat per component, each checked to lie on
// the mount of `directoryFd`. The way is chosen once, at the first call, from
// what the kernel answers. errno as openat2 sets it: ELOOP for a link, EXDEV
// for another mount or a way out.
[[nodiscard]] int SafeOpen(int directoryFd, const char* hostPath, int flags);
// Whether two descriptors are open on one file (device and inode).
[[nodiscard]] bool SameFile(int first, int second);
// The `length` characters at `at`, one component of a host path, as a name;
// false, with errno ENAMETOOLONG, where they do not fit.
[[nodiscard]] bool CopyComponent(const char* at, size_t length, char (&name)[HostNameCapacity]);
// Whether SafeOpen has had to do without openat2.
[[nodiscard]] bool OpensByComponents();

// Closes a descriptor when it leaves scope.
struct ScopedFd {
    int Fd = -1;
    ScopedFd() = default;
    explicit ScopedFd(int fd) : Fd(fd) {}
    ScopedFd(const ScopedFd&) = delete;
    ScopedFd& operator=(const ScopedFd&) = delete;
    ~ScopedFd();
    void Reset(int fd);
};
