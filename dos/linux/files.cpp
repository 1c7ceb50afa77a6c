// Linux back end: may use POSIX and Linux system calls (openat2, open,
// statx, fstat, fstatat, fcntl, dup2, renameat2, renameat, linkat, unlinkat,
// read, write, pwritev2, fsync, fchown, fchmod), the erase workers
// (erasers.h), the writing behind of standard output (writebehind.h), the
// splitting of DOS paths (paths.h) and the C library's
// string helpers.
//
// Files by DOS name, and DOS handles. A DOS handle indexes a fixed table of
// host descriptors; handles 0 to 2 are the process's own standard ones.
// Every name is resolved beneath its drive root (internal.h), and erase,
// create and rename act relative to the parent directory's descriptor. Open,
// create and rename bind the names they resolve (internal.h), so that later
// operations of the run on a DOS name reach the same host entry; what a
// descriptor was opened on is checked with fstat, never taken from the
// lookup before the open.
//
// An erase handed over of the entry a search has just returned goes to the
// erase workers with what the search found; any other is carried out at
// once, after the erases queued before it, and so is every other change:
// the program's own changes reach the drive in the order it makes them.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/uio.h>
#include <termios.h>
#include <unistd.h>

#include "dos/linux/attributes.h"
#include "dos/linux/erasers.h"
#include "dos/linux/errors.h"
#include "dos/linux/internal.h"
#include "dos/linux/writebehind.h"
#include "dos/names.h"
#include "dos/paths.h"
#include "dos/platform.h"

namespace {

// DOS's default FILES=20: five standard handles and fifteen for files.
constexpr unsigned HandleCount = 20;
constexpr unsigned FirstFileHandle = 5;

// The line ends of standard output that its own writes have put there (not
// those written behind).
uint32_t OwnLineEndsTaken = 0;

enum class Terminal : uint8_t { Unknown, Yes, No };
// How a write to a standard handle waits for a reader. Never: a file or a
// device other than a terminal, which takes every write. TryFirst: a pipe
// or a socket, written without waiting and waited for only when full.
// WaitFirst: a terminal, or a pipe or socket that cannot be written without
// waiting, waited for before every write.
enum class Stalling : uint8_t { Unknown, Never, TryFirst, WaitFirst };

struct OpenHandle {
    bool Open;
    bool Written;
    bool Created;  // a new file that this run made
    Terminal IsTerminal;
    int Fd;
    Stalling Writes;  // standard handles only
};

OpenHandle Handles[HandleCount] = {
    {true, false, false, Terminal::Unknown, 0, Stalling::Unknown},
    {true, false, false, Terminal::Unknown, 1, Stalling::Unknown},
    {true, false, false, Terminal::Unknown, 2, Stalling::Unknown},
};

OpenHandle* HandleOf(uint16_t handle) {
    if (handle >= HandleCount || !Handles[handle].Open)
        return nullptr;
    return &Handles[handle];
}

DosErrorCode ClaimHandle(int fd, bool created, uint16_t& handle) {
    for (unsigned i = FirstFileHandle; i < HandleCount; ++i) {
        if (!Handles[i].Open) {
            Handles[i] = {true, false, created, Terminal::No, fd, Stalling::Never};
            handle = static_cast<uint16_t>(i);
            return DosError::None;
        }
    }
    close(fd);
    return DosError::TooManyOpenFiles;
}

// A DOS name for a file, taken apart and checked; 3 when it names a
// directory rather than a file, 2 when its last part is no valid name.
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
struct SplitDirectory {
    size_t PrefixLength;  // 0 while none is kept
    char Prefix[DosPathCapacity];
    uint8_t Drive;
    char Directory[DosPathCapacity];
};
SplitDirectory LastErasedDirectory;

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

// An existing file or directory by DOS name, resolved afresh from the drive
// root: its parent directory open in `parent`, its host name and its status.
// FileNotFound leaves `parent` open, so that a caller can create the name
// there.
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

// Where a file operation finds a DOS name: its bound directory, the host
// name the DOS name means, and (in `status`) what that host name holds.
// FileNotFound when it holds nothing DOS can see, or no longer the inode
// the name is bound to; HostName is then the name to create.
struct Target {
    int DirectoryFd = -1;
    char HostName[HostNameCapacity];
};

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

// Opens the regular file a location names for reading, checked with fstat
// to be the one just looked at: a pipe, a device or a directory swapped in
// meanwhile is never read. `replaced` tells a 2 that means another file took
// the name between the look and the open.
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

bool IsTerminal(OpenHandle& open) {
    if (open.IsTerminal == Terminal::Unknown) {
        struct termios settings;
        open.IsTerminal = tcgetattr(open.Fd, &settings) == 0 ? Terminal::Yes : Terminal::No;
    }
    return open.IsTerminal == Terminal::Yes;
}

// How writes to a standard handle go, learnt at its first write.
Stalling StallingOf(OpenHandle& open) {
    if (open.Writes == Stalling::Unknown) {
        struct stat st;
        if (fstat(open.Fd, &st) != 0)
            open.Writes = Stalling::WaitFirst;
        else if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))
            open.Writes = Stalling::TryFirst;
        else
            open.Writes = IsTerminal(open) ? Stalling::WaitFirst : Stalling::Never;
    }
    return open.Writes;
}

// Whether an answer of pwritev2 with RWF_NOWAIT means that the handle
// cannot be written so, rather than a write that failed: EOPNOTSUPP from
// kernels whose pipes take no RWF_NOWAIT (before Linux 6.4), from older
// kernels that know no such flag, and from other kinds of file; ENOSYS from
// kernels without the call (before 4.6; the C library makes it EOPNOTSUPP);
// EPERM from a sandbox that forbids the call. EINVAL and ESPIPE, which no
// known kernel gives here, are taken for a refusal too: the plain write
// then tells whether the output itself failed.
bool RefusesNoWait(int error) {
    return error == EOPNOTSUPP || error == ENOSYS || error == EINVAL || error == ESPIPE || error == EPERM;
}

// One write to a standard handle that may wait for its reader: a pipe or a
// terminal that nobody reads must not keep a break from ending the program,
// and a break may land at any moment, also just between the last test of
// the break flag and the write.
//
// The write is first tried without waiting (pwritev2 with RWF_NOWAIT, at
// the current position): it takes what the output has room for and never
// sleeps, so a break that landed just before it is seen at the next line
// end. Only an output that is full (EAGAIN) is waited for, in
// WaitUntilReady, whose wait every break ends (the user, or whoever sends
// SIGTERM or SIGHUP, owns it; the reader ends it by making room); after the
// wait comes the plain write. A handle that refuses the try is waited for
// before every write from then on, as a terminal is. After a break the
// output gets a short while (OutputGraceLeft) to take the rest, and what
// it has no room for then is not written. Gives the write's answer;
// `stopped` when a break ended the wait and that while passed too.
ssize_t WriteToStallingHandle(OpenHandle& open, const char* bytes, size_t count, bool& stopped) {
    stopped = false;
    if (open.Writes == Stalling::TryFirst) {
        struct iovec piece = {const_cast<char*>(bytes), count};
        ssize_t length = pwritev2(open.Fd, &piece, 1, -1, RWF_NOWAIT);
        if (length >= 0 || (errno != EAGAIN && !RefusesNoWait(errno)))
            return length;
        if (errno != EAGAIN)
            open.Writes = Stalling::WaitFirst;
    }
    if (!WaitUntilReady(open.Fd, POLLOUT) && !AwaitRoomAfterBreak(open.Fd)) {
        stopped = true;
        return -1;
    }
    return write(open.Fd, bytes, count);
}

// A write to a standard handle written behind: the bytes the ring takes
// count as written, and the failure of an earlier block is this write's,
// as if it had been its own.
DosErrorCode WriteBehindFrom(OpenHandle& open, const char* bytes, uint16_t count, uint16_t& done) {
    size_t taken = 0;
    int failure = WriteBehind(bytes, count, taken);
    done = static_cast<uint16_t>(taken);
    if (taken > 0)
        open.Written = true;
    // A full disk is no error to DOS: the write just comes up short.
    if (failure == 0 || failure == ENOSPC || failure == EDQUOT)
        return DosError::None;
    return DosErrorFromErrno(failure);
}

// The entry that the last erase, or check of an erase, took: its DOS name,
// where it was and its host name, for the line that tells the user which
// host file went. Its host path is found only when that line is asked for
// (install never asks), while the search that found it is still open.
struct TakenEntry {
    bool Known;
    char DosName[DosPathCapacity];
    DosLocation Location;
    char HostName[HostNameCapacity];
    // Found already, by an erase handed over, as the search was still open.
    bool PathKnown;
    bool Plain;
    char HostPath[HostPathCapacity];
};

TakenEntry Taken;

void RememberTaken(const char* dosName, const DosLocation& location, const char* hostName) {
    Taken.Known = true;
    CopyCutToFit(Taken.DosName, sizeof Taken.DosName, dosName);
    Taken.Location = location;
    CopyCutToFit(Taken.HostName, sizeof Taken.HostName, hostName);
    Taken.PathKnown = false;
}

char LowerCase(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The host path of the entry taken; `plain` when the part below the drive
// root spells the DOS path but for case ("work/plan.bak" for
// "WORK\PLAN.BAK").
bool HostPathOf(const DosLocation& location, const char* hostName, char (&hostPath)[HostPathCapacity], bool& plain) {
    char directory[HostPathCapacity];
    if (!LookUpSearchedDirectory(location.Drive, location.Directory, directory)) {
        int fd = -1;
        if (OpenDirectory(location.Drive, location.Directory, false, fd, directory) != DosError::None)
            return false;
        close(fd);
        if (directory[0] == '\0')
            return false;
    }
    const char* below = strcmp(directory, ".") == 0 ? "" : directory;
    const char* root = Drives[location.Drive].HostRoot;
    bool atTop = strcmp(root, "/") == 0;
    int written = snprintf(hostPath, sizeof hostPath, "%s%s%s%s%s", root, atTop ? "" : "/", below,
                           below[0] != '\0' ? "/" : "", hostName);
    if (written < 0 || static_cast<size_t>(written) >= sizeof hostPath)
        return false;
    char dosPath[2 * DosPathCapacity];
    snprintf(dosPath, sizeof dosPath, "%s\\%s", location.Directory, location.Name);
    const char* dos = dosPath + 1;
    const char* host = hostPath + strlen(root) + (atTop ? 0 : 1);
    plain = true;
    for (; *dos != '\0' || *host != '\0'; ++dos, ++host) {
        char expected = *dos == '\\' ? '/' : LowerCase(*dos);
        if (LowerCase(*host) != expected) {
            plain = false;
            break;
        }
    }
    return true;
}

// Erases the entry found under `location`, or with `check` only answers
// what the erase would. unlink would remove a read-only file, and root may
// remove anything: DOS refuses both a read-only file and a directory. The
// removal checks once more at its own moment and removes only the file
// found (its inode); the names and the open searches of the directory then
// learn that it is gone.
DosErrorCode TakeFoundEntry(const char* dosName, const DosLocation& location, int directoryFd, const char* hostName,
                            uint8_t attributes, uint64_t inode, bool check) {
    // Taken or not, the note that names a file left knows it too.
    RememberTaken(dosName, location, hostName);
    if (attributes & (Attribute::ReadOnly | Attribute::Directory))
        return DosError::AccessDenied;
    Drive& drive = Drives[location.Drive];
    DosErrorCode code = check ? CheckRemovableEntry(directoryFd, hostName, drive, inode)
                              : RemoveCheckedEntry(directoryFd, hostName, drive, inode);
    if (code != DosError::None)
        return code;
    if (!check) {
        ForgetCreatedFile(drive.Mount.Device, inode);
        NoteEntryRemoved(directoryFd, hostName);
        ForgetErasedEntry(location.Drive, location.Directory, location.Name);
    }
    return DosError::None;
}

bool HostPathOfTaken(char (&hostPath)[HostPathCapacity], bool& plain) {
    if (Taken.PathKnown) {
        plain = Taken.Plain;
        CopyCutToFit(hostPath, sizeof hostPath, Taken.HostPath);
        return true;
    }
    return HostPathOf(Taken.Location, Taken.HostName, hostPath, plain);
}

DosErrorCode EraseOrCheck(const char* name, bool check) {
    if (!check)
        FinishErases();
    DosLocation location;
    DosErrorCode code = ParseFileName(name, location);
    if (code != DosError::None)
        return code;
    // A bound name erases the very file it was bound to, and keeps its host
    // name for a rename or create onto it.
    NameBinding bound;
    if (LookUpBinding(location, bound)) {
        Target target;
        EntryStatus status;
        code = ResolveTarget(location, target, status);
        if (code == DosError::None)
            code = TakeFoundEntry(name, location, target.DirectoryFd, target.HostName, status.Attributes,
                                  status.Inode, check);
        if (code == DosError::None && !check)
            Bind(location, target.HostName, 0);
        return code;
    }
    // The entry a search has just returned is that very file, in the
    // directory the search holds open, or nothing: the name is never
    // resolved again, as by now it may lead to another directory (one moved
    // into its place, or a link) and to files that no search returned.
    // Should the searched directory have moved since, on the drive or off
    // it, the file found still goes, and is reported by the name it was
    // found under.
    SearchedEntry searched;
    if (LookUpSearchedEntry(location.Drive, location.Directory, location.Name, searched))
        return TakeFoundEntry(name, location, searched.DirectoryFd, searched.HostName, searched.Attributes,
                              searched.Inode, check);
    // A name that no open search has just returned.
    ScopedFd parent;
    char hostName[HostNameCapacity];
    EntryStatus status;
    code = ResolveEntry(location, parent, hostName, status);
    if (code != DosError::None)
        return code;
    return TakeFoundEntry(name, location, parent.Fd, hostName, status.Attributes, status.Inode, check);
}

}  // namespace

void HoldClosedStandardHandles() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        int null = open("/dev/null", O_RDWR);
        if (null >= 0 && null != fd) {
            dup2(null, fd);
            close(null);
        }
        Handles[fd].Open = false;
    }
}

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
    return EraseOrCheck(name, false);
}

DosErrorCode Platform::CheckErase(const char* name) {
    return EraseOrCheck(name, true);
}

void Platform::TellHostName(const char* name, bool always) {
    char hostPath[HostPathCapacity];
    bool plain = false;
    if (!Taken.Known || strcmp(Taken.DosName, name) != 0 || !HostPathOfTaken(hostPath, plain) || (plain && !always))
        return;
    char shown[4 * HostPathCapacity];
    EscapeForALine(hostPath, shown, sizeof shown);
    TellOnStandardError(name, " is ", shown);
}

bool Platform::HandOverErase(const char* name, uint8_t attributes, uint32_t size) {
    bool pooled = EraseThreads() > 0;
    EraseJob* job = NextEraseJob();
    if (job == nullptr)
        return false;
    CopyCutToFit(job->DosName, sizeof job->DosName, name);
    job->Attributes = attributes;
    job->Size = size;
    job->Searched = false;
    job->Named = false;
    // The entry a search has just returned, not bound to a file by an
    // earlier operation: the worker removes that very file from the
    // directory the search holds open, on a copy of its descriptor, as Erase
    // would.
    DosLocation& location = job->Location;
    NameBinding bound;
    SearchedEntry searched;
    if (pooled && ParseErasedFileName(name, location) == DosError::None && !LookUpBinding(location, bound) &&
        LookUpSearchedEntry(location.Drive, location.Directory, location.Name, searched) &&
        PlaceOfSearchedEntry(location.Drive, location.Directory, location.Name, job->Place)) {
        // While the search is open its directory's host path is known.
        CopyCutToFit(job->HostName, sizeof job->HostName, searched.HostName);
        char hostPath[HostPathCapacity];
        job->Plain = true;
        if (HostPathOf(location, job->HostName, hostPath, job->Plain) && !job->Plain)
            CopyCutToFit(job->HostPath, sizeof job->HostPath, hostPath);
        job->Named = true;
        if (searched.Attributes & (Attribute::ReadOnly | Attribute::Directory)) {
            job->Code = DosError::AccessDenied;
            QueueDoneJob();
            return true;
        }
        job->DirectoryFd = ShareSearchedDirectory(*job, searched.DirectoryFd, searched.Search);
        if (job->DirectoryFd >= 0) {
            job->Inode = searched.Inode;
            job->Searched = true;
            QueueEraseJob();
            return true;
        }
    }
    job->Code = Platform::Erase(name);
    QueueDoneJob();
    return true;
}

bool Platform::TakeErase(bool wait, char (&name)[80], uint8_t& attributes, uint32_t& size, DosErrorCode& code) {
    EraseJob* job = OldestDoneJob(wait);
    if (job == nullptr)
        return false;
    // Only now is the erase known to be done: the searches and the naming
    // learn of it as Erase tells them at once, and the note that names its
    // host file knows it.
    if (job->Named) {
        RememberTaken(job->DosName, job->Location, job->HostName);
        Taken.PathKnown = true;
        Taken.Plain = job->Plain;
        if (!job->Plain)
            CopyCutToFit(Taken.HostPath, sizeof Taken.HostPath, job->HostPath);
        else
            Taken.HostPath[0] = '\0';
    }
    if (job->Searched && job->Code == DosError::None) {
        ForgetCreatedFile(Drives[job->Location.Drive].Mount.Device, job->Inode);
        ForgetErasedPlace(job->Place, job->HostName);
    }
    CopyCutToFit(name, sizeof name, job->DosName);
    attributes = job->Attributes;
    size = job->Size;
    code = job->Code;
    ReleaseOldestJob();
    return true;
}

void Platform::ChangeNothing() {
    ChangeNothingOnTheDisk(true);
}

void Platform::StopErases() {
    StopErasers();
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
    SettleIncomingFile(one, exchanged);
    SettleIncomingFile(other, exchanged);
    if (!exchanged)
        return error == EINVAL || error == ENOSYS ? DosError::InvalidFunction : DosErrorFromErrno(error);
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
        // Only the wait for standard input ends with a break; a file is read
        // whole even then, since a read cut short would look like its end
        // to a caller that holds breaks.
        if (handle == StandardInputHandle) {
            // What the program has written, a question perhaps, is out
            // before it waits for an answer.
            CatchUpWritingBehind();
            (void)WaitUntilReady(open->Fd, POLLIN);
            if (BreakRequested())
                return DosError::None;
        }
        length = read(open->Fd, buffer, wanted);
        if (length >= 0)
            break;
        // Only standard input waits for data; a file never makes a read
        // start over.
        if (errno != EINTR && !(errno == EAGAIN && handle == StandardInputHandle))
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
    // Standard output may share the terminal with the progress line.
    if (handle < FirstFileHandle)
        ClearProgress();
    if (handle < FirstFileHandle && WrittenBehind(open->Fd))
        return WriteBehindFrom(*open, bytes, count, done);
    // A standard handle may be a pipe or a terminal that nobody reads.
    bool mayStall = handle < FirstFileHandle && StallingOf(*open) != Stalling::Never;
    while (done < count) {
        bool stopped = false;
        ssize_t length = mayStall ? WriteToStallingHandle(*open, bytes + done, count - done, stopped)
                                  : write(open->Fd, bytes + done, count - done);
        if (stopped)
            break;
        if (length > 0) {
            if (handle == StandardOutputHandle)
                OwnLineEndsTaken += CountLineEnds(bytes + done, static_cast<size_t>(length));
            done = static_cast<uint16_t>(done + length);
            open->Written = true;
            continue;
        }
        if (length < 0 && (errno == EINTR || (mayStall && errno == EAGAIN)) &&
            (!BreakRequested() || (mayStall && OutputGraceLeft() > 0)))
            continue;
        // A full disk is no error to DOS: the write just comes up short.
        if (length == 0 || errno == ENOSPC || errno == EDQUOT || errno == EINTR)
            break;
        return DosErrorFromErrno(errno);
    }
    // A file, or a pipe or a socket that takes writes without waiting, is
    // written behind from here on, where that is wanted.
    if (handle == StandardOutputHandle && (open->Writes == Stalling::TryFirst || open->Writes == Stalling::Never))
        StartWritingBehind(open->Fd);
    return DosError::None;
}

uint32_t Platform::LineEndsTaken(uint16_t handle, uint32_t handed) {
    if (handle != StandardOutputHandle)
        return handed;
    // What is written behind is written, after a break within the while
    // the output gets, or given up; from here on the program writes itself.
    EndWritingBehind(true);
    return OwnLineEndsTaken + LineEndsWrittenBehind();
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
    // Only a file this run made is given away, never one it found.
    if (!target->Created)
        return DosError::AccessDenied;
    struct stat st, made;
    if (fstat(source->Fd, &st) != 0 || fstat(target->Fd, &made) != 0)
        return DosErrorFromErrno(errno);
    // Only root may give a file away, and an owner only to a group of its
    // own. A run that cannot keep owner and group is refused (5) rather
    // than leave the user's file owned by someone else, or its group's
    // rights given to another group. A filesystem that made the copy with
    // the right ones already (one that maps every file to one owner, as
    // CIFS and FUSE mounts often do) is asked nothing.
    if ((made.st_uid != st.st_uid || made.st_gid != st.st_gid) && fchown(target->Fd, st.st_uid, st.st_gid) != 0)
        return DosErrorFromErrno(errno);
    if (fchmod(target->Fd, (st.st_mode & 07777) | S_IWUSR) != 0)
        return DosErrorFromErrno(errno);
    return DosError::None;
}

DosErrorCode Platform::FileIdentity(uint16_t handle, uint64_t& identity) {
    OpenHandle* open = HandleOf(handle);
    if (open == nullptr)
        return DosError::InvalidHandle;
    struct stat st;
    if (fstat(open->Fd, &st) != 0)
        return DosErrorFromErrno(errno);
    identity = st.st_ino;
    return DosError::None;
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

bool Platform::IsCharDevice(uint16_t handle) {
    OpenHandle* open = HandleOf(handle);
    struct stat st;
    return open != nullptr && fstat(open->Fd, &st) == 0 && S_ISCHR(st.st_mode);
}
