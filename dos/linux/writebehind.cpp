// Linux back end: may use the pools' threads and sleeps (pool.h), fstat,
// pwritev2, writev and pthread_join, and C++ atomics.
//
// Standard output written behind: the ring, the writer thread and the waits
// of both sides, as writebehind.h sets them out.
#include "dos/linux/writebehind.h"

#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>

#include "dos/linux/erasers.h"
#include "dos/linux/hooks.h"
#include "dos/linux/pool.h"
#include "dos/platform.h"

namespace {

bool Asked = false;
bool Running = false;  // the program's thread's own view: it hands bytes over
int Output = -1;
// A pipe or a socket, which may be full; a file takes every write.
bool MayBeFull = false;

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
// The writer waits for bytes: set before it counts itself asleep on
// WriterWake, so that the program's thread wakes it for half a ring.
std::atomic<bool> WriterAsleep{false};
// The writer sleeps on WriterWake, beside the output where that is full;
// the program's thread on ProgramWake, in a poll that a break ends
// (pool.h).
Event WriterWake;
Event ProgramWake;
// A sleeping writer is woken for half a ring, not for each block: a wake
// costs the program's thread about what the write itself would, and fewer
// writes wake the reader less often. Whatever is handed over is written
// within FlushAfter all the same (milliseconds), and at once where the
// program's thread waits for it.
constexpr uint64_t WakeWriterAt = WriteBehindCapacity / 2;
constexpr int FlushAfter = 100;

pthread_t Writer;
PoolStack* WriterStack = nullptr;  // mapped where the writing starts

void TellProgram() {
    Wake(ProgramWake);
}

// The writer, with nothing to write past `written`.
void AwaitBytes(uint64_t written) {
    auto due = [written] {
        return Handed.load(std::memory_order_relaxed) != written || Closing.load(std::memory_order_relaxed);
    };
    // It looks a while first only where every thread has a core of its own.
    if (SpinUntil(due))
        return;
    WriterAsleep.store(true);
    uint32_t seen = PrepareToSleep(WriterWake);
    if (Handed.load() == written && !Closing.load()) {
        // The sleep ends after FlushAfter by design; a wake was owed before
        // that where half a ring waits, the writing closes, or the program's
        // thread waits for the writer.
        (void)Sleep(WriterWake, seen, WaitEnds::Woken, FlushAfter, [written] {
            return Handed.load() - written < WakeWriterAt && !Closing.load() && ProgramWake.Sleepers.load() == 0;
        });
    } else {
        CancelSleep(WriterWake);
    }
    WriterAsleep.store(false);
}

// The writer, with the output full.
// The program's thread wakes it once it has told it to hurry; after that
// it waits no longer than the while the output gets after a break.
void AwaitRoom() {
    uint32_t seen = PrepareToSleepBeside(WriterWake);
    bool hurried = Hurry.load();
    int bound = hurried ? OutputGraceLeft() : -1;
    if (bound == 0) {
        CancelSleepBeside(WriterWake);
        return;
    }
    (void)SleepBeside(WriterWake, seen, WaitEnds::Woken, Output, POLLOUT, bound,
                      [hurried] { return hurried || !Hurry.load(); });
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
        uint32_t seen = PrepareToSleepBeside(ProgramWake);
        // Once it is to wait no more, a writer that waits for room is woken
        // too.
        if (!breakable || WriterAsleep.load())
            Wake(WriterWake);
        if (ready() || Ended.load()) {
            CancelSleepBeside(ProgramWake);
            return true;
        }
        Slept slept = SleepBeside(ProgramWake, seen, breakable ? WaitEnds::Break : WaitEnds::Woken, -1, 0, -1,
                                  [&ready] { return !ready() && !Ended.load(); });
        if (slept == Slept::Broken)
            return false;
    }
}

bool AllWritten() {
    return Written.load() == Handed.load(std::memory_order_relaxed);
}

}  // namespace

void StartWritingBehind(int fd) {
    // Only beside erase workers, and only where the pools leave it a core
    // or the erase workers were set by hand (ThreadsFor, pool.h).
    if (Asked || !BreakHooksTaken() || Platform::BreakRequested() || !EraseWorkersRunning() ||
        !ThreadsOfTheRun().Writer)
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
    if (!OpenPollFd(WriterWake) || !OpenPollFd(ProgramWake)) {
        ClosePollFd(WriterWake);
        ClosePollFd(ProgramWake);
        return;
    }
    Output = fd;
    if (WriterStack == nullptr)
        WriterStack = static_cast<PoolStack*>(MapPoolMemory(sizeof(PoolStack)));
    // Where the writing cannot start after all, the program's own writes go on.
    if (WriterStack == nullptr || StartPoolThreads(&Writer, WriterStack, 1, Write) != 1) {
        ClosePollFd(WriterWake);
        ClosePollFd(ProgramWake);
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
            Wake(WriterWake);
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
