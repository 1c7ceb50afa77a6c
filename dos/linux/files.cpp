// Linux back end: may use POSIX and Linux system calls (openat2, fstat,
// fstatat, renameat2, renameat, linkat, unlinkat, fsync), the names of files
// (targets.h), their bindings and the reservation of a directory
// (bindings.h), DOS handles (handles.h), the checked removal (remove.h) and
// the erase workers (erasers.h), whose queued erases every other change
// waits for, so that the program's own changes reach the drive in the order
// it makes them.
//
// Files by DOS name: open, create, rename, exchange, and what a name or a
// directory holds. Every name is resolved beneath its drive root
// (resolve.h), and create and rename act relative to the parent
// directory's descriptor. Open, create and rename bind the names they
// resolve (bindings.h), so that later operations of the run on a DOS name
// reach the same host entry; what a descriptor was opened on is checked
// with fstat, never taken from the lookup before the open.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "dos/linux/attributes.h"
#include "dos/linux/bindings.h"
#include "dos/linux/drivetable.h"
#include "dos/linux/entries.h"
#include "dos/linux/erasers.h"
#include "dos/linux/errors.h"
#include "dos/linux/handles.h"
#include "dos/linux/remove.h"
#include "dos/linux/resolve.h"
#include "dos/linux/searchtable.h"
#include "dos/linux/targets.h"
#include "dos/platform.h"

namespace {

// How often an open looks again when the file it reserved a directory by
// was replaced at that moment; each time another run has finished.
constexpr unsigned ReserveAttempts = 3;

// Whether the entry `name` of a directory is the file `inode`.
bool HoldsInode(int directoryFd, const char* name, uint64_t inode) {
    struct stat st;
    return fstatat(directoryFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_ino == inode;
}

// A rename that never replaces, where the filesystem takes no rename flags
// (NFS, FUSE daemons without rename2, 9p; renameat2 answers EINVAL). A hard
// link under the new name is made only where that name is free, then the
// old name goes; between the two both names hold the file. Where links are
// refused too, a plain rename follows a check that the new name is free: a
// file made under it in the moment between the two calls would be replaced.
DosErrorCode RenameWithoutFlags(const Target& source, const Target& destination, uint64_t inode) {
    if (linkat(source.DirectoryFd, source.HostName, destination.DirectoryFd, destination.HostName, 0) == 0 ||
        (errno == EEXIST && HoldsInode(destination.DirectoryFd, destination.HostName, inode))) {
        // NFS may answer a retransmitted request with the error of its
        // second arrival: EEXIST for a link it made, ENOENT for an unlink.
        if (unlinkat(source.DirectoryFd, source.HostName, 0) == 0 ||
            (errno == ENOENT && !HoldsInode(source.DirectoryFd, source.HostName, inode)))
            return DosError::None;
        return DosErrorFromErrno(errno);
    }
    if (errno == EEXIST)
        return DosError::AccessDenied;
    if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS && errno != EMLINK)
        return DosErrorFromErrno(errno);
    struct stat st;
    if (fstatat(destination.DirectoryFd, destination.HostName, &st, AT_SYMLINK_NOFOLLOW) == 0)
        return DosError::AccessDenied;
    if (errno != ENOENT)
        return DosErrorFromErrno(errno);
    if (renameat(source.DirectoryFd, source.HostName, destination.DirectoryFd, destination.HostName) != 0)
        return DosErrorFromErrno(errno);
    return DosError::None;
}

}  // namespace

uint8_t Platform::CurrentDrive() {
    return CurrentDriveIndex;
}

DosErrorCode Platform::CurrentDirectory(uint8_t drive, char (&path)[64]) {
    if (drive < 1 || drive > DriveCount || !Drives[drive - 1].Mapped)
        return 15;  // invalid drive
    snprintf(path, sizeof path, "%s", drive - 1 == CurrentDriveIndex ? CurrentDosDirectory : "");
    return DosError::None;
}

DosErrorCode Platform::Rename(const char* oldName, const char* newName) {
    FinishErases();
    DosLocation from, to;
    DosErrorCode code = ParseFileName(newName, to);
    if (code != DosError::None)
        return code == DosError::FileNotFound ? DosError::PathNotFound : code;
    code = ParseFileName(oldName, from);
    if (code != DosError::None)
        return code;
    Target source;
    EntryStatus status;
    code = ResolveTarget(from, source, status);
    if (code != DosError::None)
        return code;
    if (from.Drive != to.Drive)
        return DosError::NotSameDevice;
    // A new name that is bound goes to its own host name (an erased
    // "acad.pgp" comes back as "acad.pgp"), else to the DOS name itself.
    Target destination;
    EntryStatus existing;
    code = ResolveTarget(to, destination, existing);
    if (code == DosError::None)
        return DosError::AccessDenied;
    if (code != DosError::FileNotFound)
        return code;
    if (renameat2(source.DirectoryFd, source.HostName, destination.DirectoryFd, destination.HostName,
                  RENAME_NOREPLACE) != 0) {
        if (errno != EINVAL)
            return DosErrorFromErrno(errno);
        code = RenameWithoutFlags(source, destination, status.Inode);
        if (code != DosError::None)
            return code;
    }
    NoteEntryRemoved(source.DirectoryFd, source.HostName);
    ForgetListedStatuses();
    Bind(to, destination.HostName, status.Inode);
    Bind(from, source.HostName, 0);
    return DosError::None;
}

// renameat2's RENAME_EXCHANGE swaps the two entries at once. NFS, FUSE
// daemons without rename2 and CIFS answer EINVAL: the caller then erases
// and renames, as DOS does.
DosErrorCode Platform::Exchange(const char* first, const char* second) {
    FinishErases();
    DosLocation one, other;
    DosErrorCode code = ParseFileName(first, one);
    if (code == DosError::None)
        code = ParseFileName(second, other);
    if (code != DosError::None)
        return code;
    if (one.Drive != other.Drive)
        return DosError::NotSameDevice;
    Target oneTarget, otherTarget;
    EntryStatus oneStatus, otherStatus;
    code = ResolveTarget(one, oneTarget, oneStatus);
    if (code == DosError::None)
        code = ResolveTarget(other, otherTarget, otherStatus);
    if (code != DosError::None)
        return code;
    if ((oneStatus.Attributes | otherStatus.Attributes) & Attribute::Directory)
        return DosError::AccessDenied;
    // Whichever name a run reserved its directory by, the file coming into
    // that name is locked too, before it gets there.
    ReserveIncomingFile(one, oneTarget.HostName, oneStatus.Inode);
    ReserveIncomingFile(other, otherTarget.HostName, otherStatus.Inode);
    bool exchanged = renameat2(oneTarget.DirectoryFd, oneTarget.HostName, otherTarget.DirectoryFd,
                               otherTarget.HostName, RENAME_EXCHANGE) == 0;
    int error = errno;
    // Without an exchange the caller erases the one and renames the other
    // into its name: the incoming file stays locked until then.
    bool noExchange = !exchanged && (error == EINVAL || error == ENOSYS);
    if (!noExchange) {
        SettleIncomingFile(one, exchanged);
        SettleIncomingFile(other, exchanged);
    }
    if (!exchanged)
        return noExchange ? DosError::InvalidFunction : DosErrorFromErrno(error);
    ForgetListedStatuses();
    Bind(one, oneTarget.HostName, otherStatus.Inode);
    Bind(other, otherTarget.HostName, oneStatus.Inode);
    return DosError::None;
}

DosErrorCode Platform::CommitDirectory(const char* name) {
    DosLocation location;
    DosErrorCode code = ParseFileName(name, location);
    if (code != DosError::None)
        return code;
    int fd = -1;
    code = BindDirectory(location, fd);
    if (code != DosError::None)
        return code;
    if (fsync(fd) == 0)
        return DosError::None;
    // A directory bound for lookups only is opened for the sync.
    if (errno == EBADF) {
        ScopedFd readable(SafeOpen(fd, ".", O_RDONLY | O_DIRECTORY));
        if (readable.Fd < 0)
            return DosErrorFromErrno(errno);
        if (fsync(readable.Fd) == 0)
            return DosError::None;
    }
    // EINVAL: a filesystem whose directories take no sync.
    if (errno == EINVAL)
        return DosError::None;
    return DosErrorFromErrno(errno);
}

DosErrorCode Platform::OpenRead(const char* name, uint16_t& handle) {
    DosLocation location;
    DosErrorCode code = ParseFileName(name, location);
    if (code != DosError::None)
        return code;
    code = ReserveDirectory(location);
    if (code != DosError::None)
        return code;
    // The file may be replaced by another run as it is opened, or just
    // after its lock was taken (the other run then put its copy in the
    // name); the name is then opened again, a few times.
    for (unsigned attempt = 0;; ++attempt) {
        int fd = -1;
        uint64_t inode = 0;
        char hostName[HostNameCapacity];
        bool replaced = false;
        code = OpenForReading(location, fd, inode, hostName, replaced);
        if (code != DosError::None && !replaced)
            return code;
        if (code == DosError::None)
            code = ReserveByFile(location, hostName, inode);
        if (code == DosError::None) {
            Bind(location, hostName, inode);
            return ClaimHandle(fd, false, handle);
        }
        if (!replaced)
            close(fd);
        if (code != DosError::FileNotFound || attempt == ReserveAttempts)
            return code == DosError::FileNotFound ? DosError::SharingViolation : code;
    }
}

DosErrorCode Platform::CreateWrite(const char* name, uint16_t& handle) {
    FinishErases();
    DosLocation location;
    DosErrorCode code = ParseFileName(name, location);
    if (code != DosError::None)
        return code;
    Target target;
    EntryStatus status;
    code = ResolveTarget(location, target, status);
    bool unguarded = IsUnguarded(location);
    if (code == DosError::None) {
        if (status.Attributes & (Attribute::ReadOnly | Attribute::Directory))
            return DosError::AccessDenied;
        if (unguarded)
            return DosError::SharingViolation;
        // The file that is there gives way to a new one rather than being
        // emptied in place: another name of its inode (a hard link) keeps
        // its contents, owner and mode.
        code = RemoveCheckedEntry(target.DirectoryFd, target.HostName, Drives[location.Drive], status.Inode);
        if (code != DosError::None)
            return code;
    } else if (code != DosError::FileNotFound || target.DirectoryFd < 0) {
        return code;
    }
    // O_EXCL: a name that appeared meanwhile, or one that DOS cannot see (a
    // link, a pipe), is refused rather than opened.
    int fd = SafeOpen(target.DirectoryFd, target.HostName, O_WRONLY | O_CREAT | O_EXCL);
    if (fd < 0)
        return unguarded && errno == EEXIST ? DosError::SharingViolation : DosErrorFromErrno(errno);
    ForgetListedStatuses();
    // A create that fails after all takes away the file it made.
    struct stat st;
    if (fstat(fd, &st) != 0) {
        code = DosErrorFromErrno(errno);
        close(fd);
        (void)unlinkat(target.DirectoryFd, target.HostName, 0);
        return code;
    }
    NoteCreatedFile(static_cast<uint64_t>(major(st.st_dev)) << 32 | minor(st.st_dev), st.st_ino);
    Bind(location, target.HostName, st.st_ino);
    code = ClaimHandle(fd, true, handle);
    if (code != DosError::None)
        (void)RemoveCheckedEntry(target.DirectoryFd, target.HostName, Drives[location.Drive], st.st_ino);
    return code;
}

DosErrorCode Platform::NameIdentity(const char* name, uint64_t& identity) {
    DosLocation location;
    DosErrorCode code = ParseFileName(name, location);
    if (code != DosError::None)
        return code;
    // A bound name is looked at under its own host name, whatever file that
    // holds now; another name is resolved afresh.
    int directoryFd = -1;
    code = BindDirectory(location, directoryFd);
    if (code != DosError::None)
        return code;
    char hostName[HostNameCapacity];
    NameBinding bound;
    if (LookUpBinding(location, bound))
        strcpy(hostName, bound.HostName);
    else if ((code = FindHostName(directoryFd, location.Name, hostName)) != DosError::None)
        return code;
    EntryStatus status;
    code = StatEntry(directoryFd, hostName, Drives[location.Drive], status);
    if (code != DosError::None)
        return code;
    if (status.Attributes & Attribute::Directory)
        return DosError::AccessDenied;
    identity = status.Inode;
    return DosError::None;
}
