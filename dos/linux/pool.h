// Linux back end: what the worker threads of the back end share, the search
// workers (readahead.h), the erase workers (erasers.h) and the writer of
// standard output (writebehind.h): how many each starts, the memory and the
// threads they start on, the share of descriptors each may hold, a short
// spin, and the one way a thread sleeps until another wakes it, Event.
//
// An Event is a parking word: a count that a waker bumps, a count of the
// threads asleep on it, and, for a sleeper that must also wait for a
// descriptor, an eventfd. It holds no condition of its own: each pool keeps
// its condition in its own atomics or under its own lock, and uses the
// event only to sleep on it and to end a sleep. A word rather than a mutex
// and condition variable, because the erase queue and the writer's ring
// hand work over without a lock, which a condition variable would make
// every waker take; a waker here pays one atomic load where nobody sleeps;
// a break handler may bump a word, never signal a condition variable; and a
// futex sleep ends on a signal where a condition wait does not.
//
// The protocol:
//
//   waiter                                  waker
//   1. seen = PrepareToSleep(event)         1. publishes the condition, by a
//      (counts itself asleep, then reads       sequentially consistent store
//      the word)                               or under the lock that the
//   2. looks at the condition, by a            waiter looks under
//      sequentially consistent load or      2. Wake(event): where anyone
//      under its lock                          counts itself asleep, bumps
//   3. ready: CancelSleep(event);              the word, then wakes the
//      else Sleep(event, seen, ...),           sleepers in the kernel
//      which sleeps only while the word
//      is still `seen`
//
// Either the waiter's look sees the condition, or the waker's look at the
// count of sleepers comes after the waiter's count and so sees it: then the
// word moves past `seen` and the sleep ends at once, or wakes. A wake-up is
// never lost, and a waker pays for a system call only where someone sleeps.
// A wake with nobody asleep, a wake for a condition that another took, or a
// break, only makes the waiter look again: every waiter loops until its
// condition holds.
//
// A sleep of the program's thread that a break ends (WaitEnds::Break) on
// the word names its event where the break handler finds it (WakeOnBreak),
// before its last look at the break flag; the handler sets the flag and
// bumps that event. One in a poll holds every signal back from that look
// into the poll (ppoll), so that a break landing between them ends the
// poll. Workers block every signal, so only the program's thread sleeps so.
//
// No sleep ends on a timeout unless its caller asks for one as part of what
// it waits for (a flush after a while, the while the output gets after a
// break). Every other sleep has a safety net of SafetyNetMilliseconds; in
// debug and sanitizer builds (TORQIN_CHECK_POOL) one that runs out while the
// condition it waited for holds and no wake has come within the same time
// again is a lost wake-up, and ends the program naming it. So do a sleep
// without PrepareToSleep, a second PrepareToSleep on one thread, and a
// count of sleepers that would go below zero.
#pragma once

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>

#include <atomic>

#include "dos/settings.h"

// Checks of the pools' protocols, in debug and sanitizer builds: a broken
// one ends the program at once, naming the file and the line.
#if !defined(NDEBUG) || defined(TORQIN_CHECK_POOL)
#define TORQIN_POOL_CHECKED 1
[[noreturn]] void PoolBroken(const char* file, int line, const char* condition);
#define EXPECT_POOL(condition) ((condition) ? (void)0 : PoolBroken(__FILE__, __LINE__, #condition))
#else
#define TORQIN_POOL_CHECKED 0
#define EXPECT_POOL(condition) ((void)0)
#endif

// How many workers each pool starts: the setting (settings.h, the one table
// that --help and the manual pages read too) gives the range of a count set
// by hand; the machine's own choice (ThreadsFor) starts at most Default,
// and a search pool of it may grow, while its workers wait on the disk, up
// to Grown (bench/README.md gives the figures these rest on).
struct PoolSize {
    const HostSetting& Setting;
    unsigned Default;
    unsigned Grown;
};
constexpr PoolSize SearchWorkers = {SearchThreadsSetting, 5, 12};
// The program's thread queues an erase in a few microseconds, a checked
// erase takes some thirty: four workers keep up with it.
constexpr PoolSize EraseWorkers = {EraseThreadsSetting, 4, 4};
static_assert(SearchWorkers.Default <= SearchWorkers.Setting.Most && EraseWorkers.Default <= EraseWorkers.Setting.Most,
              "a default count outside its setting's range");

// The counts that the environment gives (WorkersSet), each where it is set.
struct GivenCounts {
    bool SearchGiven;
    unsigned Search;
    bool EraseGiven;
    unsigned Erase;
};

// What the pools start with, the most the search pool grows to, and
// whether standard output may be written behind by a thread of its own
// (writebehind.h), which starts only beside erase workers.
struct ThreadCounts {
    unsigned Search;
    unsigned SearchGrown;
    unsigned Erase;
    bool Writer;
};

// The rule for the pools' sizes on `cores` cores, with the counts given.
// A count set by hand is kept, and a search pool of it never grows; on one
// core no erase worker starts whatever the setting, since it could only
// take turns with the program's thread, and the writer starts beside erase
// workers set by hand. The machine's own choice fits the cores: the
// program's thread, the workers and the writer are never more threads than
// cores, so that no thread of the run waits for a core while another spins,
// and a count set by hand takes its cores first. Its search pool grows
// while its workers wait on the disk, up to one worker a core.
[[nodiscard]] ThreadCounts ThreadsFor(unsigned cores, GivenCounts given);

// The cores of a cgroup's cpu.max text ("max 100000", "150000 100000"):
// the quota over the period, rounded up; 0 where it sets none.
[[nodiscard]] unsigned CoresOfQuota(const char* text, size_t length);

// The tightest quota (CoresOfQuota) on the cgroup `cgroup` ("/a/b") and
// every cgroup above it, of the cgroup2 hierarchy mounted at `hierarchy`;
// 0 where none sets one or none can be read.
[[nodiscard]] unsigned QuotaOfCgroup(const char* hierarchy, const char* cgroup);

// The cores the process may use: those it may run on, and no more than the
// quota of its cgroup (cgroup2) where one is set; 1 where the system does
// not say. Read once.
[[nodiscard]] unsigned CoresToRunOn();

// Whether the environment gives `pool` a count of its setting's range, and
// which.
[[nodiscard]] bool WorkersSet(const PoolSize& pool, unsigned& wanted);

// The run's pools: ThreadsFor the cores the process may use and the
// environment's settings. Read once, by the program's thread alone.
[[nodiscard]] const ThreadCounts& ThreadsOfTheRun();

// The descriptor budget. Of the descriptors that the process may open, the
// walk keeps DescriptorsForTheWalk (one for each search, and the program's
// own files and directories); of the rest the read-ahead may hold a half,
// the erase queue a quarter, so that no pool takes one that the walk needs.
constexpr unsigned DescriptorsForTheWalk = 128;
constexpr unsigned ReadAheadDescriptorParts = 2;
constexpr unsigned EraseQueueDescriptorParts = 4;

// How many descriptors a pool may hold open: of those the process may open
// above `keptBack` (left for the walk and the program's files), one part in
// `parts`, at most `most`; none where no more than `keptBack` may be open,
// and `most` where there is no limit.
[[nodiscard]] unsigned DescriptorShare(unsigned keptBack, unsigned parts, unsigned most);

// Each worker of a pool runs on a stack of the pool's own memory. Sanitizers
// need far more stack than the workers' own calls, the thread sanitizer more
// again.
#ifdef __SANITIZE_THREAD__
constexpr size_t PoolWorkerStackSize = 2048 * 1024;
#else
constexpr size_t PoolWorkerStackSize = 512 * 1024;
#endif
using PoolStack = char[PoolWorkerStackSize];

// The memory of a pool, its tables and its workers' stacks, is mapped where
// the pool starts, zero-filled, and never given back but by the end of the
// process: a program that starts no pool (install, a run with no workers)
// carries none of it, and one that runs under a limit of its address space
// goes on without the pool where the memory cannot be had. This is the one
// memory the back end takes at run time; the programs and the walker take
// none. Null where it cannot be had.
[[nodiscard]] void* MapPoolMemory(size_t bytes);
// Gives back memory that a pool mapped and could not use (null does nothing).
void UnmapPoolMemory(void* memory, size_t bytes);

// Starts up to `wanted` threads running `work`, thread i on stacks[i], with
// every signal blocked in them, so that a break always reaches the program's
// own thread. Answers how many started: the first that fails to start ends
// the count, and the pool then runs with those it has. Every thread started
// counts towards ThreadsRunning.
[[nodiscard]] unsigned StartPoolThreads(pthread_t* threads, PoolStack* stacks, unsigned wanted, void* (*work)(void*));

// The threads of the run: the program's own and every one that the pools
// have started.
[[nodiscard]] unsigned ThreadsRunning();

// Whether a thread of the run may spin: only where every thread has a core
// of its own (ThreadsRunning no more than CoresToRunOn), else a spinning
// thread would take the core of the very thread it waits for, and the
// scheduler's turns cost more than the sleep saved.
[[nodiscard]] bool CoreFreeToSpin();

// A short rest of the processor inside a spin: where the processor has a
// hint for it, the hint; else nothing.
inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__) || defined(__arm__)
    __asm__ __volatile__("yield" ::: "memory");
#endif
}

// A wait for another thread that is about to finish (a status being found,
// a listing being read, an erase being carried out, or, for an erase
// worker, the next job) looks first for a little while where a core is
// free for it (CoreFreeToSpin; each pool may ask less): a sleep and its
// wake cost about as much again, and the walk waits for each one hundreds
// of times a run. `ready` is polled with atomic loads alone; true as soon
// as it answers true. Without a free core it is asked once.
constexpr unsigned SpinPauses = 2000;
template <typename Ready>
[[nodiscard]] bool SpinUntil(Ready ready) {
    if (!CoreFreeToSpin())
        return ready();
    for (unsigned i = 0; i < SpinPauses; ++i) {
        if (ready())
            return true;
        CpuRelax();
    }
    return ready();
}

// A line of its own: its words are written by the sleepers and read by
// every waker.
struct alignas(64) Event {
    std::atomic<uint32_t> Word{0};
    std::atomic<uint32_t> Sleepers{0};
    // Of the sleepers, those in a poll beside a descriptor (SleepBeside),
    // woken through PollFd rather than the word.
    std::atomic<uint32_t> Pollers{0};
    int PollFd = -1;
    // What its one sleeper waits for (PrepareToSleepFor), else AnyCondition.
    std::atomic<uint32_t> Awaited{0xffffffff};
};

enum class WaitEnds : uint8_t { Woken, Break };
enum class Slept : uint8_t { Woken, TimedOut, Broken };

// A sleep that nothing else bounds looks again after this, a fault's
// cost where a wake-up were lost (and a failure in checked builds).
constexpr int SafetyNetMilliseconds = 1000;

// Step 1 of a wait: counts this thread asleep on `event`, and answers the
// word to sleep on.
[[nodiscard]] uint32_t PrepareToSleep(Event& event);
// Step 3, where the look found the condition: no longer counted asleep.
void CancelSleep(Event& event);

// A waiter that one of many conditions lets go on names it, where one
// thread alone sleeps on the event and its wakers publish many others
// meanwhile (the statuses of a whole listing, while the program's thread
// waits for one): a wake for another condition then costs the waker one
// load more and the sleeper nothing, where it would cost both a system call
// and the sleeper a look. The names are the pool's own; AnyCondition, which
// PrepareToSleep names, lets every wake through.
//
// The protocol is the one above, with the name stored before step 1 and
// loaded by the waker after its step 1 (both sequentially consistent): a
// waker whose condition the look missed comes after the look, so it sees
// the name that the sleep waits for, and wakes it.
constexpr uint32_t AnyCondition = 0xffffffff;
// Step 1 of a wait that only the condition `awaited` ends.
[[nodiscard]] uint32_t PrepareToSleepFor(Event& event, uint32_t awaited);
// Step 2 of a waker that published the condition `condition`: wakes the
// sleeper where it waits for that one or for any; async-signal-safe.
void WakeFor(Event& event, uint32_t condition);

// Wakes up to `count` sleepers of `event` (all with AllSleepers), where any
// counts itself asleep; async-signal-safe.
constexpr unsigned AllSleepers = 0x7fffffff;
void Wake(Event& event, unsigned count = AllSleepers);

namespace pool_detail {
// Sleeps on `event` while its word is `seen`, at most `milliseconds` (-1:
// the safety net): on the word, or with `beside` in a poll of its PollFd
// and of `fd` where that is not -1; still counted asleep.
[[nodiscard]] Slept SleepOnce(Event& event, uint32_t seen, WaitEnds ends, int milliseconds, bool beside, int fd,
                              short events);
// The safety net ran out while the condition holds: a wake-up must come
// within the net's time again, else it was lost.
void ExpectLateWake(Event& event, uint32_t seen);
void EndSleep(Event& event, bool beside);
}  // namespace pool_detail

// Step 3, where the look did not find the condition: sleeps until a wake,
// the end of `milliseconds` (-1: the safety net alone), or, with
// WaitEnds::Break, a break; no longer counted asleep afterwards.
// `stillWaiting` answers, with the caller's own locks, whether no wake is
// owed yet: it is asked only in checked builds, when the sleep timed out
// (for a sleep of the caller's own time, whether a wake was owed before it
// ran out).
template <typename StillWaiting>
Slept Sleep(Event& event, uint32_t seen, WaitEnds ends, int milliseconds, StillWaiting stillWaiting) {
    Slept slept = pool_detail::SleepOnce(event, seen, ends, milliseconds, false, -1, 0);
    if (TORQIN_POOL_CHECKED && slept == Slept::TimedOut && !stillWaiting())
        pool_detail::ExpectLateWake(event, seen);
    pool_detail::EndSleep(event, false);
    return slept;
}

// Step 1 of a wait that sleeps in a poll (SleepBeside).
[[nodiscard]] uint32_t PrepareToSleepBeside(Event& event);
// Sleeps as Sleep does, in a poll of the event's PollFd (OpenPollFd), and
// also until `fd` (where it is not -1) is ready for `events`. A wait that a
// break ends holds the signals back from its look at the break flag into
// the poll (ppoll), so that one landing between them ends the poll.
template <typename StillWaiting>
Slept SleepBeside(Event& event, uint32_t seen, WaitEnds ends, int fd, short events, int milliseconds,
                  StillWaiting stillWaiting) {
    Slept slept = pool_detail::SleepOnce(event, seen, ends, milliseconds, true, fd, events);
    if (TORQIN_POOL_CHECKED && slept == Slept::TimedOut && !stillWaiting())
        pool_detail::ExpectLateWake(event, seen);
    pool_detail::EndSleep(event, true);
    return slept;
}
// Step 3 of such a wait where the look found the condition.
void CancelSleepBeside(Event& event);

// Gives `event` the descriptor that a sleep beside another one polls; false
// where none can be had.
[[nodiscard]] bool OpenPollFd(Event& event);
void ClosePollFd(Event& event);

// Called by the break handler, after it has set the break flag: ends the
// sleep of the program's thread that a break ends.
void WakeOnBreak();
