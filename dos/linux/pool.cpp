// Linux back end: may use POSIX threads and signals, futexes, eventfd, poll,
// sched_getaffinity, getrlimit and mmap, C++ atomics, and the C library's
// environment helpers.
//
// The word of an Event is a futex: FUTEX_WAIT sleeps only while the word
// still holds what the sleeper read before its look, which is what makes a
// bump that comes after the look end the sleep. The break signals are taken
// without SA_RESTART (hooks.cpp), so a break interrupts a futex wait as it
// does a poll.
#include "dos/linux/pool.h"

#include <errno.h>
#include <linux/futex.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include "dos/platform.h"

#if TORQIN_POOL_CHECKED
void PoolBroken(const char* file, int line, const char* condition) {
    const char* name = file;
    for (const char* at = file; *at != '\0'; ++at)
        if (*at == '/')
            name = at + 1;
    fprintf(stderr, "%s:%d: the pool's protocol is broken: %s\n", name, line, condition);
    abort();
}
#endif

namespace {

// The sleep of the program's thread that a break ends, for the handler.
std::atomic<Event*> BreakSleep{nullptr};

#if TORQIN_POOL_CHECKED
// The event this thread has counted itself asleep on, between step 1 and
// step 3 of its wait.
thread_local Event* PreparedOn = nullptr;
#endif

void Prepared(Event& event) {
#if TORQIN_POOL_CHECKED
    EXPECT_POOL(PreparedOn == nullptr);
    PreparedOn = &event;
#else
    (void)event;
#endif
}

void Finished(Event& event) {
#if TORQIN_POOL_CHECKED
    EXPECT_POOL(PreparedOn == &event);
    PreparedOn = nullptr;
#else
    (void)event;
#endif
}

long FutexWait(std::atomic<uint32_t>& word, uint32_t seen, int milliseconds) {
    struct timespec bound = {milliseconds / 1000, (milliseconds % 1000) * 1000000L};
    return syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_PRIVATE, seen, &bound, nullptr, 0);
}

void FutexWake(std::atomic<uint32_t>& word, unsigned count) {
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE_PRIVATE, count, nullptr, nullptr, 0);
}

void Drain(int fd) {
    uint64_t count;
    ssize_t length = read(fd, &count, sizeof count);
    (void)length;
}

}  // namespace

unsigned CoresToRunOn() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return 1;
    return static_cast<unsigned>(CPU_COUNT(&set));
}

bool WorkersSet(const PoolSize& pool, unsigned& wanted) {
    return ReadSettingText(pool.Setting, getenv(pool.Setting.Name), wanted) == SettingGiven::Yes;
}

unsigned WorkersWanted(const PoolSize& pool, unsigned byDefault) {
    unsigned wanted = 0;
    if (WorkersSet(pool, wanted))
        return wanted;
    unsigned cores = CoresToRunOn();
    if (cores <= 1)
        return 0;
    return cores < byDefault ? cores : byDefault;
}

unsigned DescriptorShare(unsigned keptBack, unsigned parts, unsigned most) {
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return most;
    if (limit.rlim_cur <= keptBack)
        return 0;
    rlim_t share = (limit.rlim_cur - keptBack) / parts;
    return share < most ? static_cast<unsigned>(share) : most;
}

void* MapPoolMemory(size_t bytes) {
    void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return memory != MAP_FAILED ? memory : nullptr;
}

void UnmapPoolMemory(void* memory, size_t bytes) {
    if (memory != nullptr)
        munmap(memory, bytes);
}

unsigned StartPoolThreads(pthread_t* threads, PoolStack* stacks, unsigned wanted, void* (*work)(void*)) {
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &previous);
    unsigned count = 0;
    for (; count < wanted; ++count) {
        pthread_attr_t attributes;
        pthread_attr_init(&attributes);
        pthread_attr_setstack(&attributes, stacks[count], PoolWorkerStackSize);
        bool started = pthread_create(&threads[count], &attributes, work, nullptr) == 0;
        pthread_attr_destroy(&attributes);
        if (!started)
            break;
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return count;
}

uint32_t PrepareToSleep(Event& event) {
    Prepared(event);
    event.Sleepers.fetch_add(1);
    return event.Word.load();
}

uint32_t PrepareToSleepBeside(Event& event) {
    EXPECT_POOL(event.PollFd >= 0);
    Prepared(event);
    event.Pollers.fetch_add(1);
    event.Sleepers.fetch_add(1);
    return event.Word.load();
}

void CancelSleep(Event& event) {
    pool_detail::EndSleep(event, false);
}

void CancelSleepBeside(Event& event) {
    pool_detail::EndSleep(event, true);
}

void Wake(Event& event, unsigned count) {
    if (event.Sleepers.load() == 0)
        return;
    event.Word.fetch_add(1);
    if (event.Pollers.load() > 0) {
        uint64_t one = 1;
        ssize_t length = write(event.PollFd, &one, sizeof one);
        (void)length;
    }
    FutexWake(event.Word, count);
}

namespace {

// A poll of the event's PollFd, and of `fd` where that is not -1. Where a
// break ends it, every signal is held back from the look at the break flag
// until the poll begins, which lets through what the thread lets through
// otherwise: a break signal that lands meanwhile interrupts the poll.
Slept PollBeside(Event& event, WaitEnds ends, int bound, int fd, short events) {
    struct pollfd wanted[2] = {{event.PollFd, POLLIN, 0}, {fd, events, 0}};
    nfds_t count = fd >= 0 ? 2 : 1;
    struct timespec limit = {bound / 1000, (bound % 1000) * 1000000L};
    int answer;
    if (ends == WaitEnds::Break) {
        sigset_t all, previous;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, &previous);
        answer = Platform::BreakRequested() ? 1 : ppoll(wanted, count, &limit, &previous);
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    } else {
        answer = ppoll(wanted, count, &limit, nullptr);
    }
    if (answer > 0 && wanted[0].revents != 0)
        Drain(event.PollFd);
    if (ends == WaitEnds::Break && Platform::BreakRequested())
        return Slept::Broken;
    return answer == 0 ? Slept::TimedOut : Slept::Woken;
}

}  // namespace

Slept pool_detail::SleepOnce(Event& event, uint32_t seen, WaitEnds ends, int milliseconds, bool beside, int fd,
                             short events) {
#if TORQIN_POOL_CHECKED
    EXPECT_POOL(PreparedOn == &event && event.Sleepers.load() > 0);
#endif
    int bound = milliseconds < 0 ? SafetyNetMilliseconds : milliseconds;
    if (beside)
        return event.Word.load() == seen ? PollBeside(event, ends, bound, fd, events) : Slept::Woken;
    if (ends == WaitEnds::Break) {
        // Named before the last look at the flag: a break after that look
        // bumps the word, so the wait below does not sleep through it.
        BreakSleep.store(&event);
        if (Platform::BreakRequested()) {
            BreakSleep.store(nullptr);
            return Slept::Broken;
        }
    }
    Slept slept = Slept::Woken;
    if (FutexWait(event.Word, seen, bound) != 0 && errno == ETIMEDOUT)
        slept = Slept::TimedOut;
    if (ends == WaitEnds::Break) {
        BreakSleep.store(nullptr);
        if (Platform::BreakRequested())
            return Slept::Broken;
    }
    return slept;
}

void pool_detail::ExpectLateWake(Event& event, uint32_t seen) {
    // Still counted asleep, so a waker that is only late bumps the word.
    struct timespec start, now;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        if (event.Word.load() != seen)
            return;
        clock_gettime(CLOCK_MONOTONIC, &now);
        long spent = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
        if (spent >= SafetyNetMilliseconds)
            break;
        (void)FutexWait(event.Word, seen, SafetyNetMilliseconds - static_cast<int>(spent));
    }
    EXPECT_POOL(!"a wake-up was lost: the condition held and no wake came");
}

void pool_detail::EndSleep(Event& event, bool beside) {
    Finished(event);
    uint32_t before = event.Sleepers.fetch_sub(1);
    EXPECT_POOL(before > 0);
    if (beside) {
        before = event.Pollers.fetch_sub(1);
        EXPECT_POOL(before > 0);
    }
    (void)before;
}

bool OpenPollFd(Event& event) {
    if (event.PollFd < 0)
        event.PollFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    return event.PollFd >= 0;
}

void ClosePollFd(Event& event) {
    if (event.PollFd >= 0)
        close(event.PollFd);
    event.PollFd = -1;
}

void WakeOnBreak() {
    Event* sleeping = BreakSleep.load();
    if (sleeping != nullptr) {
        sleeping->Word.fetch_add(1);
        FutexWake(sleeping->Word, AllSleepers);
    }
}
