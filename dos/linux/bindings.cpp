// Linux back end: may use POSIX and Linux system calls (fcntl, open through
// SafeOpen, fstat, close) and the C library's string helpers.
//
// What a DOS name meant when a file operation first resolved it, kept for
// the run: the directory, held open, and the host name and inode of the
// entry. Two fixed tables; when one is full its oldest record gives way (a
// directory with its names), except a directory this run has reserved.
//
// A reservation keeps other runs out of a directory until this process
// ends. It is an open file description write lock (F_OFD_SETLK) on the file
// that the run opened, held through a second descriptor of that file opened
// for writing, which NFS passes to its server and FUSE keeps in the kernel.
// Only a user who may write the file can take such a lock, so no one who
// may merely read the directory can keep a run out (an flock on the
// directory, which any reader can take, would let them); a read lock in
// the way, which a reader can take, leaves the run unguarded rather than
// kept out. The lock ends
// with the process, however it ends, and no lock file is ever made, so a
// killed run leaves nothing stale behind; a client machine that crashes
// holds an NFS lock until the server's lease on it runs out.
#include "dos/linux/bindings.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "dos/linux/capacities.h"
#include "dos/linux/drivetable.h"
#include "dos/linux/entries.h"
#include "dos/linux/resolve.h"
#include "dos/linux/safeopen.h"

namespace {

constexpr unsigned BoundDirectoryCount = 8;
constexpr unsigned BoundNameCount = 16;

struct BoundDirectory {
    bool Used;
    bool Reserved;
    bool Unguarded;  // no lock of either kind could be had
    uint8_t Drive;
    int Fd;
    int LockFd;  // the locked file's descriptor, or -1
    int CopyLockFd;  // the file about to take the locked one's name, or -1
    uint64_t Age;
    char DosDirectory[DosPathCapacity];
};

struct BoundName {
    bool Used;
    uint8_t Directory;
    uint64_t Age;
    uint64_t Inode;
    char DosName[DosPathCapacity];
    char HostName[HostNameCapacity];
};

BoundDirectory Directories[BoundDirectoryCount];
BoundName Names[BoundNameCount];
uint64_t Clock = 0;

void DropDirectory(unsigned index) {
    BoundDirectory& directory = Directories[index];
    if (directory.Used)
        close(directory.Fd);
    if (directory.Used && directory.LockFd >= 0)
        close(directory.LockFd);
    if (directory.Used && directory.CopyLockFd >= 0)
        close(directory.CopyLockFd);
    directory.LockFd = -1;
    directory.CopyLockFd = -1;
    directory.Used = false;
    directory.Reserved = false;
    directory.Unguarded = false;
    for (BoundName& name : Names)
        if (name.Used && name.Directory == index)
            name.Used = false;
}

BoundDirectory* FindDirectory(const DosLocation& location, unsigned& index) {
    for (unsigned i = 0; i < BoundDirectoryCount; ++i) {
        BoundDirectory& directory = Directories[i];
        if (directory.Used && directory.Drive == location.Drive &&
            strcmp(directory.DosDirectory, location.Directory) == 0) {
            index = i;
            directory.Age = ++Clock;
            return &directory;
        }
    }
    return nullptr;
}

BoundName* FindName(const DosLocation& location) {
    unsigned index = 0;
    if (FindDirectory(location, index) == nullptr)
        return nullptr;
    for (BoundName& name : Names)
        if (name.Used && name.Directory == index && strcmp(name.DosName, location.Name) == 0)
            return &name;
    return nullptr;
}

// A free directory record, or the oldest one not reserved.
bool ClaimDirectory(unsigned& index) {
    bool found = false;
    for (unsigned i = 0; i < BoundDirectoryCount; ++i) {
        const BoundDirectory& directory = Directories[i];
        if (!directory.Used) {
            index = i;
            return true;
        }
        if (!directory.Reserved && (!found || directory.Age < Directories[index].Age)) {
            index = i;
            found = true;
        }
    }
    if (found)
        DropDirectory(index);
    return found;
}

enum class WriteLock : uint8_t { Taken, HeldByWriter, Impossible };

// Takes a write lock on the whole of `fd`'s file. A lock in the way counts only when
// it is a write lock, another run's: a read lock needs no right to write,
// and where readers hold the file no run can lock it, and each goes on
// unguarded. Which kind is in the way is asked of the kernel, which answers
// for the moment of the question: where nothing is in the way any more (the
// holder has just ended), the lock is tried again.
WriteLock LockForWriting(int fd) {
    struct flock whole;
    memset(&whole, 0, sizeof whole);
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    constexpr unsigned Attempts = 8;
    for (unsigned attempt = 0; attempt < Attempts; ++attempt) {
        struct flock wanted = whole;
        if (fcntl(fd, F_OFD_SETLK, &wanted) == 0)
            return WriteLock::Taken;
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EACCES)
            return WriteLock::Impossible;
        // A write lock is kept out by any lock, a read lock by write locks
        // alone: the two questions tell the kinds in the way apart.
        struct flock any = whole;
        if (fcntl(fd, F_OFD_GETLK, &any) != 0)
            return WriteLock::HeldByWriter;
        if (any.l_type == F_UNLCK)
            continue;
        if (any.l_type == F_WRLCK)
            return WriteLock::HeldByWriter;
        struct flock writers = whole;
        writers.l_type = F_RDLCK;
        if (fcntl(fd, F_OFD_GETLK, &writers) != 0 || writers.l_type != F_UNLCK)
            return WriteLock::HeldByWriter;
        return WriteLock::Impossible;
    }
    return WriteLock::HeldByWriter;
}

}  // namespace

DosErrorCode BindDirectory(const DosLocation& location, int& fd) {
    unsigned index = 0;
    if (BoundDirectory* known = FindDirectory(location, index)) {
        fd = known->Fd;
        return DosError::None;
    }
    // Readable where it may be, so that it can be locked and synced; a
    // directory that only lets its names be looked up still serves.
    int opened = -1;
    DosErrorCode code = OpenDirectory(location.Drive, location.Directory, true, opened);
    if (code != DosError::None && OpenDirectory(location.Drive, location.Directory, false, opened) != DosError::None)
        return code;
    if (!ClaimDirectory(index)) {
        close(opened);
        return DosError::TooManyOpenFiles;
    }
    BoundDirectory& directory = Directories[index];
    directory = {true, false, false, location.Drive, opened, -1, -1, ++Clock, {}};
    strcpy(directory.DosDirectory, location.Directory);
    fd = opened;
    return DosError::None;
}

DosErrorCode ReserveDirectory(const DosLocation& location) {
    int fd = -1;
    return BindDirectory(location, fd);
}

DosErrorCode ReserveByFile(const DosLocation& location, const char* hostName, uint64_t inode) {
    unsigned index = 0;
    BoundDirectory* directory = FindDirectory(location, index);
    if (directory == nullptr || directory->Reserved)
        return DosError::None;
    // A file this user may not write, or a filesystem that keeps no locks,
    // cannot keep runs apart: the directory is left unguarded, and the run
    // goes on as DOS without file sharing would (see IsUnguarded).
    int fd = SafeOpen(directory->Fd, hostName, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0 && errno == ENOENT)
        return DosError::FileNotFound;
    if (fd < 0) {
        directory->Unguarded = true;
        return DosError::None;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_ino != inode) {
        close(fd);
        return DosError::FileNotFound;
    }
    switch (LockForWriting(fd)) {
    case WriteLock::Taken:
        break;
    case WriteLock::HeldByWriter:
        close(fd);
        return DosError::SharingViolation;
    case WriteLock::Impossible:
        close(fd);
        directory->Unguarded = true;
        return DosError::None;
    }
    // The run that held the lock may have put a new file in the name and
    // ended just before this lock was taken: the lock then guards a file
    // that is gone, and the caller looks again.
    EntryStatus status;
    if (StatEntry(directory->Fd, hostName, Drives[location.Drive], status) != DosError::None ||
        status.Inode != inode) {
        close(fd);
        return DosError::FileNotFound;
    }
    directory->LockFd = fd;
    directory->Reserved = true;
    return DosError::None;
}

namespace {

bool OpenOnInode(int fd, uint64_t inode) {
    struct stat st;
    return fstat(fd, &st) == 0 && st.st_ino == inode;
}

// Of the two locks a directory holds, keeps the incoming file's
// (`keepIncoming`) or the reserved file's, and lets the other go, so that
// no descriptor of this run holds a file it erases (a FUSE mount would keep
// such a file under a hidden name until the run ends).
void KeepOneLock(BoundDirectory& directory, bool keepIncoming) {
    int release = keepIncoming ? directory.LockFd : directory.CopyLockFd;
    if (keepIncoming)
        directory.LockFd = directory.CopyLockFd;
    directory.CopyLockFd = -1;
    close(release);
}

}  // namespace

void ReserveIncomingFile(const DosLocation& location, const char* hostName, uint64_t inode) {
    unsigned index = 0;
    BoundDirectory* directory = FindDirectory(location, index);
    if (directory == nullptr || directory->LockFd < 0 || directory->CopyLockFd >= 0)
        return;
    int fd = SafeOpen(directory->Fd, hostName, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd >= 0 && OpenOnInode(fd, inode) && LockForWriting(fd) == WriteLock::Taken) {
        directory->CopyLockFd = fd;
        return;
    }
    if (fd >= 0)
        close(fd);
}

void SettleIncomingFile(const DosLocation& location, bool tookTheName) {
    unsigned index = 0;
    BoundDirectory* directory = FindDirectory(location, index);
    if (directory != nullptr && directory->CopyLockFd >= 0)
        KeepOneLock(*directory, tookTheName);
}

void SettleErasedFile(const DosLocation& location, uint64_t inode) {
    unsigned index = 0;
    BoundDirectory* directory = FindDirectory(location, index);
    if (directory == nullptr || directory->CopyLockFd < 0)
        return;
    if (OpenOnInode(directory->CopyLockFd, inode))
        KeepOneLock(*directory, false);
    else if (OpenOnInode(directory->LockFd, inode))
        KeepOneLock(*directory, true);
}

bool IsUnguarded(const DosLocation& location) {
    unsigned index = 0;
    BoundDirectory* directory = FindDirectory(location, index);
    return directory != nullptr && directory->Unguarded;
}

bool LookUpBinding(const DosLocation& location, NameBinding& bound) {
    BoundName* name = FindName(location);
    if (name == nullptr)
        return false;
    bound = {Directories[name->Directory].Fd, name->HostName, name->Inode};
    return true;
}

void Bind(const DosLocation& location, const char* hostName, uint64_t inode) {
    char kept[HostNameCapacity];
    strcpy(kept, hostName);
    unsigned directory = 0;
    if (FindDirectory(location, directory) == nullptr)
        return;
    BoundName* name = FindName(location);
    if (name == nullptr) {
        name = &Names[0];
        for (BoundName& candidate : Names) {
            if (!candidate.Used) {
                name = &candidate;
                break;
            }
            if (candidate.Age < name->Age)
                name = &candidate;
        }
    }
    name->Used = true;
    name->Directory = static_cast<uint8_t>(directory);
    name->Age = ++Clock;
    name->Inode = inode;
    strcpy(name->DosName, location.Name);
    strcpy(name->HostName, kept);
}

void ForgetBindings() {
    for (unsigned i = 0; i < BoundDirectoryCount; ++i)
        DropDirectory(i);
}
