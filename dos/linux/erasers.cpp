// Linux back end: may use POSIX threads and signals, futexes, close and
// getrlimit, C++ atomics, the checked removal (remove.cpp) and the C library's environment
// helpers.
//
// The queue is a ring of EraseQueueCapacity jobs, numbered as they are
// queued: Oldest is the next whose result the program's thread takes, Filled
// the number queued so far, NextToStart the next a worker starts. Filled,
// NextToStart, Stopping and the idle count change under one lock; a job's
// state is an atomic, so that the program's thread looks at the oldest job
// without the lock, and a worker publishes a finished job with one store.
#include "dos/linux/erasers.h"

#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

#include "dos/platform.h"

namespace {


enum JobState : uint8_t { Free, Queued, Started, Done };

struct QueuedJob {
    std::atomic<uint8_t> State;
    EraseJob Job;
};

QueuedJob Jobs[EraseQueueCapacity];
// The program's thread alone writes these two: Filled under Lock, as the
// workers read it; Oldest without, and the workers read it under Lock,
// after the queuing that follows a release.
std::atomic<uint64_t> Oldest{0};
uint64_t Filled = 0;
// Under Lock.
uint64_t NextToStart = 0;
bool Stopping = false;
unsigned IdleWorkers = 0;
// Held for a few instructions at a time: waiters spin a little before they
// sleep, so that the program's thread is seldom woken.
pthread_mutex_t Lock = PTHREAD_ADAPTIVE_MUTEX_INITIALIZER_NP;

// Bumped for every job queued; idle workers sleep on it.
std::atomic<uint32_t> WorkSignal{0};
// Bumped, while the program's thread sleeps on it, for every job done.
std::atomic<uint32_t> Progress{0};
std::atomic<uint32_t> MainWaiting{0};

// Descriptors that the walk and the read-ahead may need beside those of the
// queued jobs: the read-ahead takes half of what is left above this.
constexpr rlim_t DescriptorsForTheRest = 128;

int ThreadCount = -1;  // not decided yet
// How many jobs may be queued at once: each holds a descriptor.
uint64_t QueueBudget = EraseQueueCapacity;
pthread_t Workers[MaxEraseThreads];
alignas(64) char WorkerStacks[MaxEraseThreads][PoolWorkerStackSize];

QueuedJob& JobNumbered(uint64_t number) {
    return Jobs[number % EraseQueueCapacity];
}

void FutexWait(std::atomic<uint32_t>& word, uint32_t seen, const struct timespec* timeout) {
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_PRIVATE, seen, timeout, nullptr, 0);
}

void FutexWake(std::atomic<uint32_t>& word, int count) {
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE_PRIVATE, count, nullptr, nullptr, 0);
}

// A wait of the program's thread: BeginWait, a look at the jobs, then
// EndWait, which sleeps unless `ready`, until a worker finishes a job. The
// look and the worker's report are sequentially consistent: either the
// program's thread sees the job done, or the worker sees it waiting and
// wakes it. A break interrupts the sleep; one that lands just before it is
// seen after at most a twentieth of a second.
uint32_t BeginWait() {
    uint32_t seen = Progress.load();
    MainWaiting.store(1);
    return seen;
}

void EndWait(uint32_t seen, bool ready) {
    if (!ready) {
        struct timespec twentieth = {0, 50 * 1000 * 1000};
        FutexWait(Progress, seen, &twentieth);
    }
    MainWaiting.store(0);
}

// A worker's turn with one job, outside Lock.
void CarryOut(QueuedJob& queued) {
    EraseJob& job = queued.Job;
    job.Code = RemoveCheckedEntry(job.DirectoryFd, job.HostName, Drives[job.Location.Drive], job.Inode);
    close(job.DirectoryFd);
    job.DirectoryFd = -1;
    queued.State.store(Done);
    if (MainWaiting.load() != 0) {
        Progress.fetch_add(1);
        FutexWake(Progress, 1);
    }
}

void* Work(void*) {
    pthread_mutex_lock(&Lock);
    for (;;) {
        // Jobs the program's thread queued as done already are passed over,
        // and so are those it has taken since.
        if (NextToStart < Oldest.load())
            NextToStart = Oldest.load();
        while (NextToStart < Filled && JobNumbered(NextToStart).State.load() == Done)
            ++NextToStart;
        if (!Stopping && NextToStart < Filled) {
            QueuedJob& queued = JobNumbered(NextToStart++);
            queued.State.store(Started);
            pthread_mutex_unlock(&Lock);
            CarryOut(queued);
            pthread_mutex_lock(&Lock);
            continue;
        }
        uint32_t seen = WorkSignal.load();
        ++IdleWorkers;
        pthread_mutex_unlock(&Lock);
        FutexWait(WorkSignal, seen, nullptr);
        pthread_mutex_lock(&Lock);
        --IdleWorkers;
    }
    return nullptr;
}

// Of the descriptors that the process may open, the queue takes at most a
// quarter of what the rest leaves, and none where that is little: then
// every erase is carried out at once.
uint64_t BudgetOfDescriptors() {
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return EraseQueueCapacity;
    if (limit.rlim_cur <= DescriptorsForTheRest)
        return 0;
    rlim_t quarter = (limit.rlim_cur - DescriptorsForTheRest) / 4;
    return quarter < EraseQueueCapacity ? quarter : EraseQueueCapacity;
}

void StartWorkers(unsigned wanted) {
    // What the workers read but never write is settled here, before any
    // of them runs: the zone of the DOS times, the program's own outputs and
    // the tags of the names an erase holds a file under.
    tzset();
    PrepareCheckedRemovals();
    ThreadCount = static_cast<int>(StartPoolThreads(Workers, WorkerStacks, wanted, Work));
}

}  // namespace

unsigned EraseThreads() {
    if (ThreadCount < 0) {
        unsigned wanted = WorkersWanted("DOS_ERASE_THREADS", MaxEraseThreads, DefaultEraseThreads);
        ThreadCount = 0;
        QueueBudget = BudgetOfDescriptors();
        if (wanted > 0 && QueueBudget > 0)
            StartWorkers(wanted);
        else
            QueueBudget = EraseQueueCapacity;
    }
    return static_cast<unsigned>(ThreadCount);
}

EraseJob* NextEraseJob() {
    if (Filled - Oldest >= QueueBudget)
        return nullptr;
    return &JobNumbered(Filled).Job;
}

void QueueEraseJob() {
    pthread_mutex_lock(&Lock);
    JobNumbered(Filled).State.store(Queued);
    ++Filled;
    WorkSignal.fetch_add(1);
    // A worker that is running takes the next job when it is done with its
    // own: one is woken only where the jobs waiting outnumber those running,
    // since every wake costs the program's thread more than a wait costs the
    // job.
    unsigned running = static_cast<unsigned>(ThreadCount) - IdleWorkers;
    if (IdleWorkers > 0 && Filled - NextToStart > running)
        FutexWake(WorkSignal, 1);
    pthread_mutex_unlock(&Lock);
}

void QueueDoneJob() {
    pthread_mutex_lock(&Lock);
    JobNumbered(Filled).State.store(Done);
    ++Filled;
    pthread_mutex_unlock(&Lock);
}

EraseJob* OldestDoneJob(bool wait) {
    if (Oldest == Filled)
        return nullptr;
    QueuedJob& oldest = JobNumbered(Oldest);
    for (;;) {
        uint32_t seen = BeginWait();
        uint8_t state = oldest.State.load();
        // Once stopped, a job still queued never starts: no worker takes
        // one after Stopping is set, under the same lock.
        bool never = state == Queued && Stopping;
        if (state == Done || never || !wait) {
            EndWait(seen, true);
            return state == Done ? &oldest.Job : nullptr;
        }
        EndWait(seen, false);
        // A started job is waited for once the run ends on a break; until
        // then the break ends the wait, and the end path comes back.
        if (!Stopping && Platform::BreakRequested())
            return nullptr;
    }
}

void ReleaseOldestJob() {
    JobNumbered(Oldest.load()).State.store(Free);
    Oldest.fetch_add(1);
}

void StopErasers() {
    pthread_mutex_lock(&Lock);
    Stopping = true;
    pthread_mutex_unlock(&Lock);
}

void FinishErases() {
    for (;;) {
        uint32_t seen = BeginWait();
        bool busy = false;
        for (uint64_t number = Oldest.load(); number < Filled && !busy; ++number) {
            uint8_t state = JobNumbered(number).State.load();
            busy = state == Started || (state == Queued && !Stopping);
        }
        EndWait(seen, !busy);
        if (!busy)
            return;
    }
}
