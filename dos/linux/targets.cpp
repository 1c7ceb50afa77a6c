// Linux back end: may use POSIX system calls (openat, fstat), the
// resolution of DOS names (resolve.h), the bindings of names (bindings.h),
// the open searches (search.h) and the splitting of DOS paths (paths.h).
//
// Where a DOS file name leads: the name taken apart and checked, and the
// host entry it means now, found through its binding, the search that just
// returned it, or the directory's names.
#include "dos/linux/targets.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "dos/linux/bindings.h"
#include "dos/linux/errors.h"
#include "dos/linux/resolve.h"
#include "dos/linux/searchtable.h"
#include "dos/names.h"
#include "dos/paths.h"

DosErrorCode CheckFileName(const DosLocation& location) {
    if (location.Name[0] == '\0')
        return DosError::PathNotFound;
    if (!IsValidShortName(location.Name, static_cast<unsigned>(strlen(location.Name))))
        return DosError::FileNotFound;
    return DosError::None;
}

DosErrorCode ParseFileName(const char* name, DosLocation& location) {
    DosErrorCode code = ParseDosPath(name, location);
    if (code != DosError::None)
        return code;
    return CheckFileName(location);
}

// The erases handed over come file after file from one directory, by paths
// that differ only in their last part. A path that names its drive and
// begins at the root splits the same way whatever the current directory,
// so the split of the last such directory is kept, under its text up to
// the last separator, and a path that repeats that text byte for byte
// splits only its last part.
namespace {

struct SplitDirectory {
    size_t PrefixLength;  // 0 while none is kept
    char Prefix[DosPathCapacity];
    uint8_t Drive;
    char Directory[DosPathCapacity];
};
SplitDirectory LastErasedDirectory;

}  // namespace

DosErrorCode ParseErasedFileName(const char* name, DosLocation& location) {
    size_t length = strlen(name);
    size_t last = length;
    while (last > 0 && !IsDosSeparator(name[last - 1]))
        --last;
    bool rooted = length >= 3 && name[1] == ':' && IsDosSeparator(name[2]) && last < DosPathCapacity &&
                  strchr(name + last, ':') == nullptr;
    SplitDirectory& kept = LastErasedDirectory;
    if (rooted && kept.PrefixLength == last && memcmp(kept.Prefix, name, last) == 0) {
        // Without a drive or a separator the last part splits alone as it
        // would at the end of the whole path.
        uint8_t drive = 0;
        char directory[DosPathCapacity];
        DosErrorCode code = SplitDosPath(name + last, 0, "", DosPathCapacity, drive, directory, location.Name);
        if (code != DosError::None)
            return code;
        location.Drive = kept.Drive;
        strcpy(location.Directory, kept.Directory);
        if (!Drives[location.Drive].Mapped)
            return DosError::PathNotFound;
        return CheckFileName(location);
    }
    DosErrorCode code = ParseFileName(name, location);
    if (code == DosError::None && rooted) {
        memcpy(kept.Prefix, name, last);
        kept.PrefixLength = last;
        kept.Drive = location.Drive;
        strcpy(kept.Directory, location.Directory);
    }
    return code;
}

DosErrorCode ResolveEntry(const DosLocation& location, ScopedFd& parent, char (&hostName)[HostNameCapacity],
                          EntryStatus& status) {
    int fd = -1;
    DosErrorCode code = OpenDirectory(location.Drive, location.Directory, false, fd);
    if (code != DosError::None)
        return code;
    parent.Reset(fd);
    code = FindHostName(parent.Fd, location.Name, hostName);
    if (code != DosError::None)
        return code;
    return StatEntry(parent.Fd, hostName, Drives[location.Drive], status);
}

DosErrorCode ResolveTarget(const DosLocation& location, Target& target, EntryStatus& status) {
    DosErrorCode code = BindDirectory(location, target.DirectoryFd);
    if (code != DosError::None)
        return code;
    Drive& drive = Drives[location.Drive];
    NameBinding bound;
    if (LookUpBinding(location, bound)) {
        strcpy(target.HostName, bound.HostName);
        code = StatEntry(target.DirectoryFd, target.HostName, drive, status);
        if (code == DosError::None && bound.Inode != 0 && status.Inode != bound.Inode)
            return DosError::FileNotFound;
        return code;
    }
    if (LookUpSearchedName(location.Drive, location.Directory, location.Name, target.HostName) &&
        StatEntry(target.DirectoryFd, target.HostName, drive, status) == DosError::None)
        return DosError::None;
    code = FindHostName(target.DirectoryFd, location.Name, target.HostName);
    if (code == DosError::FileNotFound)
        strcpy(target.HostName, location.Name);
    if (code != DosError::None)
        return code;
    return StatEntry(target.DirectoryFd, target.HostName, drive, status);
}

DosErrorCode OpenForReading(const DosLocation& location, int& fd, uint64_t& inode,
                            char (&hostName)[HostNameCapacity], bool& replaced) {
    replaced = false;
    Target target;
    EntryStatus status;
    DosErrorCode code = ResolveTarget(location, target, status);
    if (code != DosError::None)
        return code;
    if (status.Attributes & Attribute::Directory)
        return DosError::AccessDenied;
    fd = SafeOpen(target.DirectoryFd, target.HostName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return DosErrorFromErrno(errno);
    struct stat st;
    if (fstat(fd, &st) != 0) {
        code = DosErrorFromErrno(errno);
        close(fd);
        return code;
    }
    if (!S_ISREG(st.st_mode) || st.st_ino != status.Inode) {
        close(fd);
        replaced = S_ISREG(st.st_mode);
        return S_ISDIR(st.st_mode) ? DosError::AccessDenied : DosError::FileNotFound;
    }
    inode = st.st_ino;
    strcpy(hostName, target.HostName);
    return DosError::None;
}
