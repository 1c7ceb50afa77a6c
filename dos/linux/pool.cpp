// Linux back end: may use POSIX threads and signals, futexes, eventfd, poll,
// sched_getaffinity, getrlimit and mmap, open and read (of the cgroup files
// under /proc and /sys), C++ atomics, and the C library's environment and
// string helpers.
//
// The word of an Event is a futex: FUTEX_WAIT sleeps only while the word
// still holds what the sleeper read before its look, which is what makes a
// bump that comes after the look end the sleep. The break signals are taken
// without SA_RESTART (hooks.cpp), so a break interrupts a futex wait as it
// does a poll.
#include "dos/linux/pool.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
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

namespace {

// The number at `text` (digits alone), and where it ends; false for none
// or one beyond 32 bits.
bool ReadNumber(const char*& text, const char* end, uint64_t& number) {
    const char* start = text;
    number = 0;
    while (text < end && *text >= '0' && *text <= '9') {
        number = number * 10 + static_cast<uint64_t>(*text - '0');
        if (number > 0xffffffffu)
            return false;
        ++text;
    }
    return text > start;
}

// The whole of a small file, zero-terminated, at most `capacity` - 1
// bytes; -1 where it cannot be read or is longer.
long ReadSmallFile(const char* path, char* buffer, size_t capacity) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    size_t length = 0;
    for (;;) {
        ssize_t got = read(fd, buffer + length, capacity - 1 - length);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        length += static_cast<size_t>(got);
        if (length == capacity - 1)
            break;
    }
    char more;
    bool whole = length < capacity - 1 || read(fd, &more, 1) == 0;
    close(fd);
    if (!whole)
        return -1;
    buffer[length] = '\0';
    return static_cast<long>(length);
}

constexpr size_t CgroupPathCapacity = 512;

// The cgroup2 path of this process ("0::/a/b" in /proc/self/cgroup).
bool OwnCgroup(char* path, size_t capacity) {
    char text[4096];
    long length = ReadSmallFile("/proc/self/cgroup", text, sizeof text);
    if (length < 0)
        return false;
    for (const char* line = text; *line != '\0';) {
        const char* end = strchr(line, '\n');
        size_t size = end != nullptr ? static_cast<size_t>(end - line) : strlen(line);
        if (size > 3 && strncmp(line, "0::", 3) == 0 && size - 3 < capacity) {
            memcpy(path, line + 3, size - 3);
            path[size - 3] = '\0';
            return path[0] == '/';
        }
        line += size + (end != nullptr ? 1 : 0);
    }
    return false;
}

unsigned CoresOfTheProcess() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return 1;
    unsigned cores = static_cast<unsigned>(CPU_COUNT(&set));
    char cgroup[CgroupPathCapacity];
    if (OwnCgroup(cgroup, sizeof cgroup)) {
        // The unified hierarchy alone, and the hybrid one's.
        unsigned quota = QuotaOfCgroup("/sys/fs/cgroup", cgroup);
        if (quota == 0)
            quota = QuotaOfCgroup("/sys/fs/cgroup/unified", cgroup);
        if (quota != 0 && quota < cores)
            cores = quota;
    }
    return cores > 0 ? cores : 1;
}

std::atomic<unsigned> PoolThreads{0};
std::atomic<unsigned> ProcessCores{0};  // 0 until read
// The program's thread's alone.
bool RunCountsKnown = false;
ThreadCounts RunCounts;

// The order in which the machine's own choice gives the cores beside the
// program's thread away, one a step: the erase workers carry a run of many
// backups, where each erase takes some twenty microseconds of one worker's
// time, so two come first; the program's thread finds the statuses the
// walk needs itself where no search worker runs, so one comes next; the
// writer of standard output, which only starts beside erase workers, after
// that.
enum class Step : uint8_t { Erase, Search, Writer };
constexpr Step CoresGiven[] = {Step::Erase,  Step::Erase,  Step::Search, Step::Writer, Step::Erase,
                               Step::Search, Step::Search, Step::Erase,  Step::Search, Step::Search};

}  // namespace

unsigned CoresOfQuota(const char* text, size_t length) {
    const char* at = text;
    const char* end = text + length;
    uint64_t quota = 0;
    uint64_t period = 0;
    if (!ReadNumber(at, end, quota) || at == end || *at != ' ')
        return 0;
    ++at;
    if (!ReadNumber(at, end, period) || period == 0 || quota == 0)
        return 0;
    if (at != end && *at != '\n')
        return 0;
    return static_cast<unsigned>((quota + period - 1) / period);
}

unsigned QuotaOfCgroup(const char* hierarchy, const char* cgroup) {
    constexpr char Leaf[] = "/cpu.max";
    // The path of the cgroup's directory, and room behind it for the leaf.
    char path[CgroupPathCapacity + sizeof Leaf];
    size_t top = strlen(hierarchy);
    size_t below = strcmp(cgroup, "/") == 0 ? 0 : strlen(cgroup);
    if (top + below >= CgroupPathCapacity)
        return 0;
    memcpy(path, hierarchy, top);
    memcpy(path + top, cgroup, below);
    size_t length = top + below;
    unsigned tightest = 0;
    for (;;) {
        memcpy(path + length, Leaf, sizeof Leaf);
        char text[64];
        long read = ReadSmallFile(path, text, sizeof text);
        unsigned quota = read > 0 ? CoresOfQuota(text, static_cast<size_t>(read)) : 0;
        if (quota != 0 && (tightest == 0 || quota < tightest))
            tightest = quota;
        // Up to the cgroup above, and no further than the hierarchy's root.
        while (length > top && path[length - 1] != '/')
            --length;
        if (length <= top)
            break;
        --length;
    }
    return tightest;
}

unsigned CoresToRunOn() {
    // Asked by workers too: a thread that finds it unknown reads it, and
    // any two that do so read the same. No guarded static, which would
    // link the C++ runtime library into the programs.
    unsigned cores = ProcessCores.load(std::memory_order_relaxed);
    if (cores == 0) {
        cores = CoresOfTheProcess();
        ProcessCores.store(cores, std::memory_order_relaxed);
    }
    return cores;
}

bool WorkersSet(const PoolSize& pool, unsigned& wanted) {
    return ReadSettingText(pool.Setting, getenv(pool.Setting.Name), wanted) == SettingGiven::Yes;
}

ThreadCounts ThreadsFor(unsigned cores, GivenCounts given) {
    ThreadCounts counts = {0, 0, 0, false};
    counts.Search = given.SearchGiven ? given.Search : 0;
    if (cores <= 1) {
        counts.SearchGrown = counts.Search;
        return counts;
    }
    counts.Erase = given.EraseGiven ? given.Erase : 0;
    // The counts given take their cores first, the writer with the erase
    // workers set by hand, as it always starts beside them.
    counts.Writer = given.EraseGiven && counts.Erase > 0;
    unsigned taken = counts.Search + counts.Erase + (counts.Writer ? 1 : 0);
    unsigned free = cores - 1 > taken ? cores - 1 - taken : 0;
    for (Step step : CoresGiven) {
        if (free == 0)
            break;
        if (step == Step::Erase && !given.EraseGiven && counts.Erase < EraseWorkers.Default) {
            ++counts.Erase;
            --free;
        } else if (step == Step::Search && !given.SearchGiven && counts.Search < SearchWorkers.Default) {
            ++counts.Search;
            --free;
        } else if (step == Step::Writer && !given.EraseGiven && counts.Erase > 0) {
            counts.Writer = true;
            --free;
        }
    }
    // Erase workers of the machine's own choice for which the writer found
    // no core run without it: the program's thread writes for itself.
    // A search pool grows only while its workers wait on the disk, where a
    // thread takes no core: up to one a core, as many reads in flight as
    // the walk can use; once the threads are more than the cores, none spins.
    counts.SearchGrown = counts.Search;
    if (!given.SearchGiven && counts.Search > 0) {
        unsigned most = cores > counts.Search ? cores : counts.Search;
        counts.SearchGrown = most < SearchWorkers.Grown ? most : SearchWorkers.Grown;
    }
    return counts;
}

const ThreadCounts& ThreadsOfTheRun() {
    if (!RunCountsKnown) {
        GivenCounts given = {false, 0, false, 0};
        given.SearchGiven = WorkersSet(SearchWorkers, given.Search);
        given.EraseGiven = WorkersSet(EraseWorkers, given.Erase);
        RunCounts = ThreadsFor(CoresToRunOn(), given);
        RunCountsKnown = true;
    }
    return RunCounts;
}

unsigned ThreadsRunning() {
    return 1 + PoolThreads.load(std::memory_order_relaxed);
}

bool CoreFreeToSpin() {
    return ThreadsRunning() <= CoresToRunOn();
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
    PoolThreads.fetch_add(count, std::memory_order_relaxed);
    return count;
}

uint32_t PrepareToSleep(Event& event) {
    Prepared(event);
    if (event.Awaited.load(std::memory_order_relaxed) != AnyCondition)
        event.Awaited.store(AnyCondition);
    event.Sleepers.fetch_add(1);
    return event.Word.load();
}

uint32_t PrepareToSleepFor(Event& event, uint32_t awaited) {
    Prepared(event);
    event.Awaited.store(awaited);
    event.Sleepers.fetch_add(1);
    return event.Word.load();
}

void WakeFor(Event& event, uint32_t condition) {
    if (event.Sleepers.load() == 0)
        return;
    uint32_t awaited = event.Awaited.load();
    if (awaited == AnyCondition || awaited == condition)
        Wake(event);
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
