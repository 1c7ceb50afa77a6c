// Linux back end: may use POSIX threads and signals, fcntl and close, C++
// atomics, the checked removal (remove.cpp), the pools' shared helpers and
// their sleeps (pool.h) and the C library's string and time-zone helpers.
//
// The queue is a ring of EraseQueueCapacity jobs, numbered as they are
// queued: Oldest is the next whose result the program's thread takes, Filled
// the number queued so far, NextToClaim the next to be given to a worker.
// The program's thread alone writes Oldest and Filled, each with one
// sequentially consistent store after the job it concerns is written; the
// workers change NextToClaim and who holds which job under ClaimLock, which
// the program's thread takes only to stop the queue. A job's state is an
// atomic, so that the program's thread looks at the oldest job without a
// lock, and a worker publishes a finished job with one store.
#include "dos/linux/erasers.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>

#include "dos/linux/drivetable.h"
#include "dos/linux/pool.h"
#include "dos/linux/readahead.h"
#include "dos/linux/remove.h"
#include "dos/linux/safeopen.h"
#include "dos/platform.h"

namespace {

enum JobState : uint8_t { Free, Queued, Claimed, Done };

struct QueuedJob {
    std::atomic<uint8_t> State;
    // Set by the program's thread before the job is queued: whether it lies
    // in the same directory as the job queued before it.
    bool SameDirectory;
    // Under ClaimLock: the worker that holds the job once it is claimed.
    uint8_t Worker;
    EraseJob Job;
};

QueuedJob Jobs[EraseQueueCapacity];
// The program's thread alone writes these two.
std::atomic<uint64_t> Oldest{0};
std::atomic<uint64_t> Filled{0};
// Under ClaimLock, which only the workers take but for StopErasers.
uint64_t NextToClaim = 0;
unsigned Holding[MaxEraseThreads];  // jobs claimed by each worker and not yet done
std::atomic<bool> Stopping{false};
pthread_mutex_t ClaimLock = PTHREAD_ADAPTIVE_MUTEX_INITIALIZER_NP;

// Idle workers sleep on WorkQueued, the program's thread on JobsDone
// (pool.h).
Event WorkQueued;
Event JobsDone;
std::atomic<unsigned> WorkersStarted{0};
// Whether idle workers look for work a little while before they sleep.
bool SpinBeforeSleep = false;

// The copies of searched directories that jobs hold (ShareSearchedDirectory).
// A copy is held by the jobs that use it, and by the program's thread while
// it is the last search's; whoever lets go last closes it. Each job holds
// one, so with one more for the program's thread a free record is always
// found. Only the program's thread takes a free record, and only once its
// last holder has read the descriptor and let go.
struct SharedDirectory {
    int Fd;
    std::atomic<unsigned> Holders;
};
SharedDirectory Shares[EraseQueueCapacity + 1];
int HeldShare = -1;
uint64_t HeldSearch = 0;

void LetGoOfShare(unsigned index) {
    int fd = Shares[index].Fd;
    if (Shares[index].Holders.fetch_sub(1) == 1)
        close(fd);
}

int ThreadCount = -1;  // not decided yet
// How many jobs may be queued at once: each holds a descriptor.
uint64_t QueueBudget = EraseQueueCapacity;
pthread_t Workers[MaxEraseThreads];
PoolStack* WorkerStacks = nullptr;  // mapped where the workers start

QueuedJob& JobNumbered(uint64_t number) {
    return Jobs[number % EraseQueueCapacity];
}

// Wakes one sleeping worker, if any sleeps. The caller has just published
// work with a sequentially consistent store, which a worker looks at once
// it counts itself asleep.
void WakeAWorker() {
    Wake(WorkQueued, 1);
}

// A worker has published a job done: the program's thread is woken if it
// sleeps.
void TellProgramThread() {
    Wake(JobsDone);
}

// Under ClaimLock: whether a job waits that no worker will claim unless
// woken: one not yet claimed, not behind one in flight, while every worker
// holds nothing.
bool ClaimOwed() {
    if (Stopping.load(std::memory_order_relaxed) || NextToClaim >= Filled.load())
        return false;
    for (unsigned worker = 0; worker < WorkersStarted.load(); ++worker)
        if (Holding[worker] > 0)
            return false;
    return JobNumbered(NextToClaim).State.load() == Queued && NextToClaim >= Oldest.load();
}

// Under ClaimLock: gives the jobs not yet claimed to workers, strictly in
// queue order. A job in the directory of the job before it goes to the
// worker that still holds that one, so that two workers never wait for each
// other on one directory's lock in the kernel; any other goes to `worker`,
// provided it holds nothing. The first job that finds no worker ends the
// round, and no job is claimed once the queue is stopped.
void ClaimInOrder(unsigned worker) {
    while (!Stopping.load(std::memory_order_relaxed) && NextToClaim < Filled.load()) {
        QueuedJob& next = JobNumbered(NextToClaim);
        uint8_t state = next.State.load();
        // The program's thread takes, without waiting for this round, the
        // jobs that it queued as done already, frees their places and fills
        // them anew. A place read as free holds a job that was taken, though
        // Oldest may not show it yet (the place is freed before Oldest moves
        // on); a job queued anew in it is stored after Oldest has moved on,
        // so any other state is this job's only if Oldest says it was not
        // taken. A job not yet claimed is never taken.
        uint64_t oldest = Oldest.load();
        if (state == Free || NextToClaim < oldest) {
            NextToClaim = NextToClaim < oldest ? oldest : NextToClaim + 1;
            continue;
        }
        if (state == Done) {
            ++NextToClaim;
            continue;
        }
        bool chained = false;
        unsigned holder = worker;
        if (next.SameDirectory && NextToClaim > oldest) {
            QueuedJob& previous = JobNumbered(NextToClaim - 1);
            if (previous.State.load() == Claimed) {
                holder = previous.Worker;
                chained = true;
            }
        }
        if (!chained && Holding[worker] > 0)
            return;
        next.Worker = static_cast<uint8_t>(holder);
        next.State.store(Claimed);
        ++Holding[holder];
        ++NextToClaim;
    }
}

// Under ClaimLock: the oldest job that `worker` holds and has not carried out.
QueuedJob* HeldBy(unsigned worker) {
    if (Holding[worker] == 0)
        return nullptr;
    for (uint64_t number = Oldest.load(); number < NextToClaim; ++number) {
        QueuedJob& queued = JobNumbered(number);
        if (queued.State.load() == Claimed && queued.Worker == worker)
            return &queued;
    }
    return nullptr;
}

// A worker's turn with one job, outside ClaimLock.
void CarryOut(QueuedJob& queued) {
    EraseJob& job = queued.Job;
    job.Code = RemoveCheckedEntry(job.DirectoryFd, job.HostName, Drives[job.Location.Drive], job.Inode);
    job.DirectoryFd = -1;
    LetGoOfShare(job.Share);
}

// A worker with nothing to carry out, outside ClaimLock: it has claimed up
// to `claimed`, all that was queued when it looked. It looks again for a
// little while before it sleeps, where the machine has cores to spare, so
// that the program's thread seldom pays for a wake.
void AwaitWork(uint64_t claimed, bool stopped) {
    if (SpinBeforeSleep && !stopped &&
        SpinUntil([claimed] { return Filled.load(std::memory_order_relaxed) != claimed; }))
        return;
    uint32_t seen = PrepareToSleep(WorkQueued);
    if (!stopped && Filled.load() != claimed) {
        CancelSleep(WorkQueued);
        return;
    }
    (void)Sleep(WorkQueued, seen, WaitEnds::Woken, -1, [] {
        pthread_mutex_lock(&ClaimLock);
        bool owed = ClaimOwed();
        pthread_mutex_unlock(&ClaimLock);
        return !owed;
    });
}

void* Work(void*) {
    unsigned worker = WorkersStarted.fetch_add(1);
    bool finished = false;  // a job done that the program's thread may wait for
    pthread_mutex_lock(&ClaimLock);
    for (;;) {
        ClaimInOrder(worker);
        QueuedJob* queued = HeldBy(worker);
        // A job this round could not give to a worker: another one may.
        bool unclaimed = NextToClaim < Filled.load() && !Stopping.load(std::memory_order_relaxed);
        uint64_t claimed = NextToClaim;
        bool stopped = Stopping.load(std::memory_order_relaxed);
        pthread_mutex_unlock(&ClaimLock);
        if (finished)
            TellProgramThread();
        finished = false;
        if (unclaimed)
            WakeAWorker();
        if (queued == nullptr) {
            AwaitWork(claimed, stopped);
            pthread_mutex_lock(&ClaimLock);
            continue;
        }
        CarryOut(*queued);
        pthread_mutex_lock(&ClaimLock);
        --Holding[worker];
        queued->State.store(Done);
        finished = true;
    }
    return nullptr;
}

void StartWorkers(unsigned wanted) {
    // What the workers read but never write is settled here, before any
    // of them runs: the zone of the DOS times, the program's own outputs and
    // the tags of the names an erase holds a file under.
    tzset();
    PrepareCheckedRemovals();
    // Where the search workers and the program's thread have a core each and
    // one is left, the look costs them nothing: the erase workers seldom all
    // work at once (bench/README.md).
    SpinBeforeSleep = CoresToRunOn() > ReadAheadThreads() + 1;

    // Without the memory for their stacks every erase is carried out at once.
    WorkerStacks = static_cast<PoolStack*>(MapPoolMemory(sizeof(PoolStack) * wanted));
    ThreadCount = WorkerStacks != nullptr ? static_cast<int>(StartPoolThreads(Workers, WorkerStacks, wanted, Work)) : 0;
}

bool InSameDirectory(const EraseJob& job, const EraseJob& previous) {
    return previous.Searched && previous.Location.Drive == job.Location.Drive &&
           strcmp(previous.Location.Directory, job.Location.Directory) == 0;
}

}  // namespace

unsigned EraseThreads() {
    if (ThreadCount < 0) {
        unsigned wanted = ThreadsOfTheRun().Erase;
        // On one core a worker could only take turns with the program's
        // thread: the switches, and the same calls made on colder caches,
        // only slow the run, so no count set by hand starts one there.
        if (CoresToRunOn() <= 1)
            wanted = 0;
        ThreadCount = 0;
        // Where the queue's share of descriptors (pool.h) is none, every
        // erase is carried out at once.
        QueueBudget = DescriptorShare(DescriptorsForTheWalk, EraseQueueDescriptorParts, EraseQueueCapacity);
        if (wanted > 0 && QueueBudget > 0)
            StartWorkers(wanted);
        else
            QueueBudget = EraseQueueCapacity;
    }
    return static_cast<unsigned>(ThreadCount);
}

bool EraseWorkersRunning() {
    return ThreadCount > 0;
}

int ShareSearchedDirectory(EraseJob& job, int fd, uint64_t search) {
    if (HeldShare < 0 || HeldSearch != search) {
        if (HeldShare >= 0)
            LetGoOfShare(static_cast<unsigned>(HeldShare));
        HeldShare = -1;
        unsigned record = 0;
        while (record < EraseQueueCapacity + 1 && Shares[record].Holders.load() != 0)
            ++record;
        if (record == EraseQueueCapacity + 1)
            return -1;
        int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (copy < 0)
            return -1;
        Shares[record].Fd = copy;
        Shares[record].Holders.store(1);
        HeldShare = static_cast<int>(record);
        HeldSearch = search;
    }
    Shares[HeldShare].Holders.fetch_add(1);
    job.Share = static_cast<uint8_t>(HeldShare);
    return Shares[HeldShare].Fd;
}

EraseJob* NextEraseJob() {
    if (Filled.load(std::memory_order_relaxed) - Oldest.load(std::memory_order_relaxed) >= QueueBudget)
        return nullptr;
    return &JobNumbered(Filled.load(std::memory_order_relaxed)).Job;
}

void QueueEraseJob() {
    uint64_t filled = Filled.load(std::memory_order_relaxed);
    QueuedJob& queued = JobNumbered(filled);
    // The job before it is no worker's to change any more but for its code
    // and descriptor, so its place is read as it is.
    bool inFlight = filled > Oldest.load(std::memory_order_relaxed);
    QueuedJob& previous = JobNumbered(filled - 1);
    queued.SameDirectory = filled > 0 && InSameDirectory(queued.Job, previous.Job);
    queued.State.store(Queued, std::memory_order_release);
    Filled.store(filled + 1);
    // A job in the directory of one still held goes to that job's worker,
    // which looks for it once it has published the one before done; a job
    // behind one not yet claimed is left to whoever claims that one.
    if (inFlight) {
        uint8_t state = previous.State.load();
        if ((queued.SameDirectory && state == Claimed) || state == Queued)
            return;
    }
    WakeAWorker();
}

void QueueDoneJob() {
    uint64_t filled = Filled.load(std::memory_order_relaxed);
    QueuedJob& queued = JobNumbered(filled);
    queued.SameDirectory = false;
    queued.Job.Searched = false;
    queued.State.store(Done, std::memory_order_release);
    Filled.store(filled + 1);
}

EraseJob* OldestDoneJob(bool wait) {
    uint64_t oldestNumber = Oldest.load(std::memory_order_relaxed);
    if (oldestNumber == Filled.load(std::memory_order_relaxed))
        return nullptr;
    QueuedJob& oldest = JobNumbered(oldestNumber);
    // Before it says that it waits, so that no worker makes a system call
    // to wake it meanwhile.
    if (wait && SpinBeforeSleep)
        (void)SpinUntil([&oldest] {
            return oldest.State.load(std::memory_order_relaxed) == Done || Stopping.load(std::memory_order_relaxed);
        });
    for (;;) {
        uint32_t seen = PrepareToSleep(JobsDone);
        uint8_t state = oldest.State.load();
        // Once stopped, a job not claimed never is: no worker claims one
        // after Stopping is set, under ClaimLock.
        bool stopped = Stopping.load(std::memory_order_relaxed);
        bool never = state == Queued && stopped;
        if (state == Done || never || !wait) {
            CancelSleep(JobsDone);
            return state == Done ? &oldest.Job : nullptr;
        }
        // A claimed job is waited for once the run ends on a break; until
        // then the break ends the wait, and the end path comes back.
        Slept slept = Sleep(JobsDone, seen, stopped ? WaitEnds::Woken : WaitEnds::Break, -1, [&oldest] {
            return oldest.State.load() != Done;
        });
        if (slept == Slept::Broken)
            return nullptr;
    }
}

void ReleaseOldestJob() {
    uint64_t oldest = Oldest.load(std::memory_order_relaxed);
    JobNumbered(oldest).State.store(Free, std::memory_order_relaxed);
    Oldest.store(oldest + 1);
}

void StopErasers() {
    pthread_mutex_lock(&ClaimLock);
    Stopping.store(true);
    pthread_mutex_unlock(&ClaimLock);
}

void FinishErases() {
    auto busy = [] {
        bool stopped = Stopping.load(std::memory_order_relaxed);
        uint64_t filled = Filled.load(std::memory_order_relaxed);
        for (uint64_t number = Oldest.load(std::memory_order_relaxed); number < filled; ++number) {
            uint8_t state = JobNumbered(number).State.load();
            if (state == Claimed || (state == Queued && !stopped))
                return true;
        }
        return false;
    };
    for (;;) {
        uint32_t seen = PrepareToSleep(JobsDone);
        if (!busy()) {
            CancelSleep(JobsDone);
            return;
        }
        // Each job that a worker finishes wakes this thread; the last one
        // Done ends the wait.
        (void)Sleep(JobsDone, seen, WaitEnds::Woken, -1, busy);
    }
}
