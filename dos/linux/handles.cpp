// Linux back end: may use POSIX and Linux system calls (read, write,
// pwritev2, fsync, fstat, fchown, fchmod, fcntl, dup2, tcgetattr), the
// waits that a break ends (hooks.h), the writing behind of standard output
// (writebehind.h) and the progress line (progress.h).
//
// DOS handles. A DOS handle indexes a fixed table of host descriptors;
// handles 0 to 2 are the process's own standard ones. A standard handle may
// be a pipe or a terminal that nobody reads, so its writes wait in a way
// that a break ends; a file's are plain.
#include "dos/linux/handles.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <termios.h>
#include <unistd.h>

#include "dos/linux/errors.h"
#include "dos/linux/hooks.h"
#include "dos/linux/progress.h"
#include "dos/linux/writebehind.h"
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

}  // namespace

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

namespace {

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

bool Platform::IsCharDevice(uint16_t handle) {
    OpenHandle* open = HandleOf(handle);
    struct stat st;
    return open != nullptr && fstat(open->Fd, &st) == 0 && S_ISCHR(st.st_mode);
}
