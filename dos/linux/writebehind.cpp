// Linux back end: may use POSIX threads (through StartPoolThreads), eventfd,
// fstat, poll, pwritev2, writev, read and write, and C++ atomics.
//
// Standard output written behind: the ring, the writer thread and the waits
// of both sides, as writebehind.h sets them out.
#include "dos/linux/writebehind.h"

#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>

#include "dos/linux/erasers.h"
#include "dos/linux/hooks.h"
#include "dos/linux/pool.h"
#include "dos/linux/readahead.h"
#include "dos/platform.h"

namespace {

bool Asked = false;
bool Running = false;  // the program's thread's own view: it hands bytes over
int Output = -1;
// A pipe or a socket, which may be full; a file takes every write.
bool MayBeFull = false;
bool LookBeforeSleep = false;

char Ring[WriteBehindCapacity];
std::atomic<uint64_t> Handed{0};
std::atomic<uint64_t> Written{0};
std::atomic<uint32_t> LineEnds{0};  // of the bytes written
std::atomic<int> Failure{0};
// Hurry: a break came, and the writer waits for room only within the while
// the output gets after a break; it ends at the first write that the
// output cannot take once that has passed. Closing: no more
// bytes come, and it ends once it has written them all.
std::atomic<bool> Hurry{false};
std::atomic<bool> Closing{false};
std::atomic<bool> Ended{false};
std::atomic<bool> WriterAsleep{false};
std::atomic<bool> ProgramWaiting{false};
// Each eventfd wakes one side; either may hold a count left from a wake
// that came while its side was awake, which costs one more look. A wake
// that is lost (its write failed) costs no more than WakeBound: every wait
// looks again then.
int WakeWriter = -1;
int WakeProgram = -1;
constexpr int WakeBound = 100;  // milliseconds
// A sleeping writer is woken for half a ring, not for each block: a wake
// costs the program's thread about what the write itself would, and fewer
// writes wake the reader less often. Whatever is handed over is written
// within WakeBound all the same, and at once where the program's thread
// waits for it.
constexpr uint64_t WakeWriterAt = WriteBehindCapacity / 2;

pthread_t Writer;
PoolStack* WriterStack = nullptr;  // mapped where the writing starts

void Signal(int eventFd) {
    uint64_t one = 1;
    ssize_t length = write(eventFd, &one, sizeof one);
    (void)length;
}

void Drain(int eventFd) {
    uint64_t count;
    ssize_t length = read(eventFd, &count, sizeof count);
    (void)length;
}

void TellProgram() {
    if (ProgramWaiting.load())
        Signal(WakeProgram);
}

// The writer, with nothing to write past `written`.
void AwaitBytes(uint64_t written) {
    if (LookBeforeSleep && SpinUntil([written] {
            return Handed.load(std::memory_order_relaxed) != written || Closing.load(std::memory_order_relaxed);
        }))
        return;
    WriterAsleep.store(true);
    if (Handed.load() == written && !Closing.load()) {
        struct pollfd wake = {WakeWriter, POLLIN, 0};
        (void)poll(&wake, 1, WakeBound);
    }
    WriterAsleep.store(false);
    Drain(WakeWriter);
}

// The writer, with the output full.
void AwaitRoom() {
    struct pollfd wanted[2] = {{Output, POLLOUT, 0}, {WakeWriter, POLLIN, 0}};
    (void)poll(wanted, 2, WakeBound);
    if (wanted[1].revents != 0)
        Drain(WakeWriter);
}

void* Write(void*) {
    uint64_t written = Written.load();
    for (;;) {
        uint64_t handed = Handed.load();
        if (handed == written) {
            if (Closing.load())
                break;
            AwaitBytes(written);
            continue;
        }
        size_t start = static_cast<size_t>(written % WriteBehindCapacity);
        size_t length = static_cast<size_t>(handed - written);
        struct iovec pieces[2];
        int count = 1;
        pieces[0].iov_base = Ring + start;
        pieces[0].iov_len = length;
        if (start + length > WriteBehindCapacity) {
            pieces[0].iov_len = WriteBehindCapacity - start;
            pieces[1].iov_base = Ring;
            pieces[1].iov_len = length - pieces[0].iov_len;
            count = 2;
        }
        ssize_t taken = MayBeFull ? pwritev2(Output, pieces, count, -1, RWF_NOWAIT) : writev(Output, pieces, count);
        if (taken > 0) {
            size_t first = static_cast<size_t>(taken) < pieces[0].iov_len ? static_cast<size_t>(taken) : pieces[0].iov_len;
            uint32_t lineEnds = CountLineEnds(static_cast<const char*>(pieces[0].iov_base), first);
            if (count == 2 && static_cast<size_t>(taken) > first)
                lineEnds += CountLineEnds(Ring, static_cast<size_t>(taken) - first);
            LineEnds.store(LineEnds.load(std::memory_order_relaxed) + lineEnds);
            written += static_cast<uint64_t>(taken);
            Written.store(written);
            TellProgram();
            continue;
        }
        if (taken < 0 && errno == EINTR)
            continue;
        if (taken < 0 && errno == EAGAIN) {
            // After a break, only what the output takes within the while
            // it gets.
            if (Hurry.load() && OutputGraceLeft() == 0)
                break;
            AwaitRoom();
            continue;
        }
        // A write that takes nothing comes up short, as on a full disk.
        Failure.store(taken < 0 ? errno : ENOSPC);
        break;
    }
    Ended.store(true);
    TellProgram();
    return nullptr;
}

// The program's thread, until `ready` answers true or the writer has ended;
// false when a break ended the wait. Without `breakable` only for a writer
// that hurries or closes, which ends or gets on within the while the output
// gets after a break.
template <typename Ready>
bool AwaitWriter(Ready ready, bool breakable = true) {
    for (;;) {
        if (ready() || Ended.load())
            return true;
        if (breakable && Platform::BreakRequested())
            return false;
        ProgramWaiting.store(true);
        // Once it is to wait no more, a writer that waits for room is woken
        // too.
        if (!breakable || WriterAsleep.load())
            Signal(WakeWriter);
        bool woken = true;
        if (!ready() && !Ended.load()) {
            if (breakable) {
                woken = WaitUntilReady(WakeProgram, POLLIN, WakeBound);
            } else {
                struct pollfd wake = {WakeProgram, POLLIN, 0};
                (void)poll(&wake, 1, WakeBound);
            }
        }
        ProgramWaiting.store(false);
        Drain(WakeProgram);
        if (!woken)
            return false;
    }
}

bool AllWritten() {
    return Written.load() == Handed.load(std::memory_order_relaxed);
}

// Where the writing cannot start after all, the program's own writes go on.
void CloseWakes() {
    if (WakeWriter >= 0)
        close(WakeWriter);
    if (WakeProgram >= 0)
        close(WakeProgram);
    WakeWriter = WakeProgram = -1;
}

}  // namespace

void StartWritingBehind(int fd) {
    if (Asked || !BreakHooksTaken() || Platform::BreakRequested() || !EraseWorkersRunning())
        return;
    Asked = true;
    struct stat st;
    if (fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)))
        return;
    MayBeFull = !S_ISREG(st.st_mode);
    // Each note to the same file or pipe would wait for the writer first.
    struct stat errors;
    if (fstat(2, &errors) == 0 && errors.st_dev == st.st_dev && errors.st_ino == st.st_ino)
        return;
    WakeWriter = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    WakeProgram = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (WakeWriter < 0 || WakeProgram < 0) {
        CloseWakes();
        return;
    }
    Output = fd;
    // The writer is one thread more than the pools': it looks before it
    // sleeps only where every thread has a core of its own.
    LookBeforeSleep = CoresToRunOn() > CoresForEveryThread;
    if (WriterStack == nullptr)
        WriterStack = static_cast<PoolStack*>(MapPoolMemory(sizeof(PoolStack)));
    if (WriterStack == nullptr || StartPoolThreads(&Writer, WriterStack, 1, Write) != 1) {
        CloseWakes();
        return;
    }
    Running = true;
}

bool WrittenBehind(int fd) {
    return Running && fd == Output;
}

int WriteBehind(const char* bytes, size_t count, size_t& done) {
    done = 0;
    // A block goes into the ring whole, where it fits, so that the writer
    // never sees a part of it: a failed write then leaves whole blocks.
    size_t wanted = count < WriteBehindCapacity ? count : WriteBehindCapacity;
    while (done < count) {
        uint64_t handed = Handed.load(std::memory_order_relaxed);
        if (count - done < wanted)
            wanted = count - done;
        auto hasRoom = [handed, wanted] { return WriteBehindCapacity - (handed - Written.load()) >= wanted; };
        // After a break the ring still takes what the output takes at once,
        // as the program's own writes would: the writer no longer waits for
        // room, and the ring is waited for only while it writes.
        if (!hasRoom() && (Platform::BreakRequested() || !AwaitWriter(hasRoom))) {
            Hurry.store(true);
            (void)AwaitWriter(hasRoom, false);
        }
        int failure = Failure.load();
        if (failure != 0)
            return failure;
        if (Ended.load())
            return 0;
        size_t room = static_cast<size_t>(WriteBehindCapacity - (handed - Written.load()));
        size_t length = count - done < room ? count - done : room;
        size_t start = static_cast<size_t>(handed % WriteBehindCapacity);
        size_t first = length < WriteBehindCapacity - start ? length : WriteBehindCapacity - start;
        memcpy(Ring + start, bytes + done, first);
        memcpy(Ring, bytes + done + first, length - first);
        done += length;
        Handed.store(handed + length);
        if (WriterAsleep.load() && handed + length - Written.load() >= WakeWriterAt)
            Signal(WakeWriter);
    }
    return 0;
}

uint32_t LineEndsWrittenBehind() {
    return LineEnds.load();
}

void CatchUpWritingBehind() {
    if (Running)
        (void)AwaitWriter(AllWritten);
}

void EndWritingBehind(bool catchUp) {
    if (!Running)
        return;
    if (!catchUp || Platform::BreakRequested() || !AwaitWriter(AllWritten))
        Hurry.store(true);
    Closing.store(true);
    // Bounded: the writer writes what is left, after a break only what the
    // output takes at once, and then ends.
    (void)AwaitWriter([] { return false; }, false);
    // It has returned, or is about to.
    pthread_join(Writer, nullptr);
    Running = false;
}
