// Linux back end: may use POSIX and Linux system calls (openat2, statx,
// renameat2, read, write, fsync) and the C library's string helpers.
//
// Files by DOS name, and DOS handles. A DOS handle indexes a fixed table of
// host descriptors; handles 0 to 2 are the process's own standard ones.
// Every name is resolved beneath its drive root (internal.h), and erase,
// create and rename act relative to the parent directory's descriptor.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "dos/linux/errors.h"
#include "dos/linux/internal.h"
#include "dos/names.h"
#include "dos/platform.h"

namespace {

// DOS's default FILES=20: five standard handles and fifteen for files.
constexpr unsigned HandleCount = 20;
constexpr unsigned FirstFileHandle = 5;

enum class Terminal : uint8_t { Unknown, Yes, No };
enum class Stalling : uint8_t { Unknown, May, Never };

struct OpenHandle {
    bool Open;
    bool Written;
    Terminal IsTerminal;
    int Fd;
    Stalling Writes;  // standard handles only
};

OpenHandle Handles[HandleCount] = {
    {true, false, Terminal::Unknown, 0, Stalling::Unknown},
    {true, false, Terminal::Unknown, 1, Stalling::Unknown},
    {true, false, Terminal::Unknown, 2, Stalling::Unknown},
};

OpenHandle* HandleOf(uint16_t handle) {
    if (handle >= HandleCount || !Handles[handle].Open)
        return nullptr;
    return &Handles[handle];
}

DosErrorCode ClaimHandle(int fd, uint16_t& handle) {
    for (unsigned i = FirstFileHandle; i < HandleCount; ++i) {
        if (!Handles[i].Open) {
            Handles[i] = {true, false, Terminal::No, fd, Stalling::Never};
            handle = static_cast<uint16_t>(i);
            return DosError::None;
        }
    }
    close(fd);
    return DosError::TooManyOpenFiles;
}

// A DOS name for a file, taken apart and checked; 3 when it names a
// directory rather than a file, 2 when its last part is no valid name.
DosErrorCode ParseFileName(const char* name, DosLocation& location) {
    DosErrorCode code = ParseDosPath(name, location);
    if (code != DosError::None)
        return code;
    if (location.Name[0] == '\0')
        return DosError::PathNotFound;
    if (!IsValidShortName(location.Name, static_cast<unsigned>(strlen(location.Name))))
        return DosError::FileNotFound;
    return DosError::None;
}

// An existing file or directory by DOS name: its parent directory open in
// `parent`, its host name and its status. FileNotFound leaves `parent` open,
// so that a caller can create the name there.
DosErrorCode ResolveEntry(const DosLocation& location, ScopedFd& parent, char (&hostName)[HostNameCapacity],
                          EntryStatus& status) {
    int fd = -1;
    DosErrorCode code = OpenDirectory(location.Drive, location.Directory, false, fd);
    if (code != DosError::None)
        return code;
    parent.Reset(fd);
    Drive& drive = Drives[location.Drive];
    if (LookUpSearchedName(location.Drive, location.Directory, location.Name, hostName) &&
        StatEntry(parent.Fd, hostName, drive, status) == DosError::None)
        return DosError::None;
    code = FindHostName(parent.Fd, location.Name, hostName);
    if (code != DosError::None)
        return code;
    return StatEntry(parent.Fd, hostName, drive, status);
}

// ParseFileName and ResolveEntry together, for an operation on an existing
// file or directory.
DosErrorCode ResolveExisting(const char* name, DosLocation& location, ScopedFd& parent,
                             char (&hostName)[HostNameCapacity], EntryStatus& status) {
    DosErrorCode code = ParseFileName(name, location);
    if (code != DosError::None)
        return code;
    return ResolveEntry(location, parent, hostName, status);
}

bool IsTerminal(OpenHandle& open) {
    if (open.IsTerminal == Terminal::Unknown) {
        struct termios settings;
        open.IsTerminal = tcgetattr(open.Fd, &settings) == 0 ? Terminal::Yes : Terminal::No;
    }
    return open.IsTerminal == Terminal::Yes;
}

// Whether a write to a standard handle can wait for a reader: one to a
// pipe, a socket or a terminal can, one to a file or another device cannot.
bool MayStall(OpenHandle& open) {
    if (open.Writes == Stalling::Unknown) {
        struct stat st;
        bool may = fstat(open.Fd, &st) != 0 || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) || IsTerminal(open);
        open.Writes = may ? Stalling::May : Stalling::Never;
    }
    return open.Writes == Stalling::May;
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

DosErrorCode Platform::Erase(const char* name) {
    DosLocation location;
    DosErrorCode code = ParseFileName(name, location);
    if (code != DosError::None)
        return code;
    Drive& drive = Drives[location.Drive];
    // unlink would remove a read-only file, and root may remove anything:
    // DOS refuses both a read-only file and a directory. The removal checks
    // once more at its own moment, and removes only the file found here.
    // The entry a search has just returned is found with what that search
    // knows, without resolving the name again.
    SearchedEntry searched;
    if (LookUpSearchedEntry(location.Drive, location.Directory, location.Name, searched)) {
        if (searched.Attributes & (Attribute::ReadOnly | Attribute::Directory))
            return DosError::AccessDenied;
        return RemoveCheckedEntry(searched.DirectoryFd, searched.HostName, drive, searched.Inode);
    }
    ScopedFd parent;
    char hostName[HostNameCapacity];
    EntryStatus status;
    code = ResolveEntry(location, parent, hostName, status);
    if (code != DosError::None)
        return code;
    if (status.Attributes & (Attribute::ReadOnly | Attribute::Directory))
        return DosError::AccessDenied;
    return RemoveCheckedEntry(parent.Fd, hostName, drive, status.Inode);
}

DosErrorCode Platform::Rename(const char* oldName, const char* newName) {
    DosLocation from, to;
    DosErrorCode code = ParseFileName(newName, to);
    if (code != DosError::None)
        return code == DosError::FileNotFound ? DosError::PathNotFound : code;
    ScopedFd fromParent;
    char fromHost[HostNameCapacity];
    EntryStatus status;
    code = ResolveExisting(oldName, from, fromParent, fromHost, status);
    if (code != DosError::None)
        return code;
    if (from.Drive != to.Drive)
        return DosError::NotSameDevice;
    int fd = -1;
    code = OpenDirectory(to.Drive, to.Directory, false, fd);
    if (code != DosError::None)
        return code;
    ScopedFd toParent(fd);
    char existing[HostNameCapacity];
    if (FindHostName(toParent.Fd, to.Name, existing) == DosError::None)
        return DosError::AccessDenied;
    if (renameat2(fromParent.Fd, fromHost, toParent.Fd, to.Name, RENAME_NOREPLACE) != 0)
        return DosErrorFromErrno(errno);
    // The new name reaches the disk before success is reported, so that a
    // crash cannot undo a rename that the caller has built on.
    ScopedFd directory(SafeOpen(toParent.Fd, ".", O_RDONLY | O_DIRECTORY));
    if (directory.Fd < 0 || fsync(directory.Fd) != 0)
        return DosErrorFromErrno(errno);
    return DosError::None;
}

DosErrorCode Platform::OpenRead(const char* name, uint16_t& handle) {
    DosLocation location;
    ScopedFd parent;
    char hostName[HostNameCapacity];
    EntryStatus status;
    DosErrorCode code = ResolveExisting(name, location, parent, hostName, status);
    if (code != DosError::None)
        return code;
    if (status.Attributes & Attribute::Directory)
        return DosError::AccessDenied;
    int fd = SafeOpen(parent.Fd, hostName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return DosErrorFromErrno(errno);
    return ClaimHandle(fd, handle);
}

DosErrorCode Platform::CreateWrite(const char* name, uint16_t& handle) {
    DosLocation location;
    DosErrorCode code = ParseFileName(name, location);
    if (code != DosError::None)
        return code;
    ScopedFd parent;
    char hostName[HostNameCapacity];
    EntryStatus status;
    code = ResolveEntry(location, parent, hostName, status);
    int fd = -1;
    if (code == DosError::None) {
        if (status.Attributes & (Attribute::ReadOnly | Attribute::Directory))
            return DosError::AccessDenied;
        fd = SafeOpen(parent.Fd, hostName, O_WRONLY | O_TRUNC | O_NOFOLLOW | O_NONBLOCK);
    } else if (code == DosError::FileNotFound && parent.Fd >= 0) {
        // O_EXCL: a name that appeared meanwhile, or one that DOS cannot see
        // (a link), is refused rather than opened.
        fd = SafeOpen(parent.Fd, location.Name, O_WRONLY | O_CREAT | O_EXCL);
    } else {
        return code;
    }
    if (fd < 0)
        return DosErrorFromErrno(errno);
    return ClaimHandle(fd, handle);
}

DosErrorCode Platform::Read(uint16_t handle, void* buffer, uint16_t count, uint16_t& done) {
    done = 0;
    OpenHandle* open = HandleOf(handle);
    if (open == nullptr)
        return DosError::InvalidHandle;
    bool terminal = handle == StandardInputHandle && IsTerminal(*open);
    // The DOS console gives each line with CR LF, where a Linux terminal
    // gives LF alone: read half as much and widen each LF.
    uint16_t wanted = terminal ? static_cast<uint16_t>(count / 2) : count;
    ssize_t length;
    for (;;) {
        if (handle == StandardInputHandle)
            (void)WaitUntilReady(open->Fd, POLLIN);
        if (BreakRequested())
            return DosError::None;
        length = read(open->Fd, buffer, wanted);
        if (length >= 0)
            break;
        if (errno != EINTR && errno != EAGAIN)
            return DosErrorFromErrno(errno);
    }
    char* bytes = static_cast<char*>(buffer);
    if (terminal) {
        ssize_t widened = length;
        for (ssize_t i = 0; i < length; ++i)
            widened += bytes[i] == '\n';
        for (ssize_t from = length, to = widened; from > 0;) {
            char c = bytes[--from];
            bytes[--to] = c;
            if (c == '\n')
                bytes[--to] = '\r';
        }
        length = widened;
    }
    done = static_cast<uint16_t>(length);
    return DosError::None;
}

DosErrorCode Platform::Write(uint16_t handle, const void* buffer, uint16_t count, uint16_t& done) {
    done = 0;
    OpenHandle* open = HandleOf(handle);
    if (open == nullptr)
        return DosError::InvalidHandle;
    const char* bytes = static_cast<const char*>(buffer);
    // A standard handle may be a pipe or a terminal that nobody reads: a
    // break ends the wait for room, and after a break only what the output
    // takes at once is written.
    bool mayStall = handle < FirstFileHandle && MayStall(*open);
    while (done < count) {
        if (mayStall && !WaitUntilReady(open->Fd, POLLOUT))
            break;
        ssize_t length = write(open->Fd, bytes + done, count - done);
        if (length > 0) {
            done = static_cast<uint16_t>(done + length);
            open->Written = true;
            continue;
        }
        if (length < 0 && (errno == EINTR || (mayStall && errno == EAGAIN)) && !BreakRequested())
            continue;
        // A full disk is no error to DOS: the write just comes up short.
        if (length == 0 || errno == ENOSPC || errno == EDQUOT || errno == EINTR)
            break;
        return DosErrorFromErrno(errno);
    }
    return DosError::None;
}

DosErrorCode Platform::Close(uint16_t handle) {
    OpenHandle* open = HandleOf(handle);
    if (open == nullptr || handle < FirstFileHandle)
        return DosError::InvalidHandle;
    DosErrorCode code = DosError::None;
    // What was written reaches the disk before the close reports success, so
    // that a caller may rely on the file once it is closed.
    if (open->Written && fsync(open->Fd) != 0)
        code = DosErrorFromErrno(errno);
    if (close(open->Fd) != 0 && code == DosError::None && errno != EINTR)
        code = DosErrorFromErrno(errno);
    open->Open = false;
    return code;
}

DosErrorCode Platform::MatchOwnership(uint16_t from, uint16_t to) {
    OpenHandle* source = HandleOf(from);
    OpenHandle* target = HandleOf(to);
    if (source == nullptr || target == nullptr)
        return DosError::InvalidHandle;
    struct stat st;
    if (fstat(source->Fd, &st) != 0)
        return DosErrorFromErrno(errno);
    // Only root may give a file away; anyone else's copy is theirs already.
    if (fchown(target->Fd, st.st_uid, st.st_gid) != 0 && errno != EPERM)
        return DosErrorFromErrno(errno);
    if (fchmod(target->Fd, (st.st_mode & 07777) | S_IWUSR) != 0)
        return DosErrorFromErrno(errno);
    return DosError::None;
}

bool Platform::IsCharDevice(uint16_t handle) {
    OpenHandle* open = HandleOf(handle);
    struct stat st;
    return open != nullptr && fstat(open->Fd, &st) == 0 && S_ISCHR(st.st_mode);
}
