// Linux back end: may use POSIX threads and signals, fcntl and close, C++
// atomics, the checked removal (remove.cpp), the pools' shared helpers and
// their sleeps (pool.h) and the C library's time-zone helpers.
//
// The queue is a ring of EraseQueueCapacity jobs, numbered as they are
// queued: Oldest is the next whose result the program's thread takes, Filled
// the number queued so far, NextToClaim the next to be given to a worker.
// The program's thread alone writes Oldest and Filled, each with one
// sequentially consistent store after the job it concerns is written; the
// workers claim jobs, moving NextToClaim on, under ClaimLock, which the
// program's thread takes only to stop the queue. A job's state is an
// atomic, so that the program's thread looks at the oldest job without a
// lock, and a worker publishes a finished job with one store, outside the
// lock.
#include "dos/linux/erasers.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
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
// How many jobs of one directory in a row a worker holds at most, set as
// the workers start: the queue shared out among them, so that a directory
// whose backups fill the queue keeps every worker busy.
unsigned LongestRun = 1;
pthread_mutex_t ClaimLock = PTHREAD_ADAPTIVE_MUTEX_INITIALIZER_NP;

// Idle workers sleep on WorkQueued, the program's thread on JobsDone
// (pool.h).
Event WorkQueued;
Event JobsDone;
std::atomic<unsigned> WorkersStarted{0};
// Whether idle workers look for work a little while before they sleep.
bool SpinBeforeSleep = false;
// Whether the program's thread may look a little while for the job it
// waits for: every worker, and it, then have a core.
bool ProgramSpins = false;

// The job whose end the program's thread waits for, written by it before
// it counts itself asleep: the worker that finishes that one wakes it, and
// no other, so that jobs finishing out of order cost it no wake-ups for
// nothing. AnyJob: every job's end wakes it (FinishErases).
constexpr uint64_t AnyJob = UINT64_MAX;
std::atomic<uint64_t> WaitedFor{AnyJob};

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

// A worker has published job `number` done, with a sequentially consistent
// store: the program's thread is woken if it sleeps for that one. It wrote
// WaitedFor before it counted itself asleep and looked at the job, so
// either its look sees the job done or this load sees what it waits for.
void TellProgramThread(uint64_t number) {
    uint64_t waited = WaitedFor.load();
    if (waited == number || waited == AnyJob)
        Wake(JobsDone);
}

// Under ClaimLock: whether a job waits that no worker will claim unless
// woken: one not yet claimed while every worker holds nothing.
bool ClaimOwed() {
    if (Stopping.load(std::memory_order_relaxed) || NextToClaim >= Filled.load())
        return false;
    for (unsigned worker = 0; worker < WorkersStarted.load(); ++worker)
        if (Holding[worker] > 0)
            return false;
    return JobNumbered(NextToClaim).State.load() == Queued && NextToClaim >= Oldest.load();
}

// Under ClaimLock: gives the jobs not yet claimed to workers, strictly in
// queue order. A job of the directory of the job before it goes to the
// worker that holds that one, while it holds fewer than LongestRun, so that
// a small directory's erases stay with one worker and do not wait for each
// other on the directory's lock in the kernel, while a big one's spread over
// LongestRun jobs a worker; any other goes to `worker`, provided it holds
// nothing. The first job that finds no worker ends the round, and no job is
// claimed once the queue is stopped.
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
        // A job claimed holds its directory's record of Shares until it is
        // done, so the same record means the same search.
        unsigned holder = worker;
        bool chained = false;
        if (NextToClaim > oldest) {
            const QueuedJob& previous = JobNumbered(NextToClaim - 1);
            if (previous.State.load() == Claimed && previous.Job.Share == next.Job.Share &&
                Holding[previous.Worker] < LongestRun) {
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

// Under ClaimLock: the oldest job that `worker` holds and has not carried
// out, and its number.
QueuedJob* HeldBy(unsigned worker, uint64_t& number) {
    if (Holding[worker] == 0)
        return nullptr;
    for (number = Oldest.load(); number < NextToClaim; ++number) {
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
    pthread_mutex_lock(&ClaimLock);
    for (;;) {
        ClaimInOrder(worker);
        uint64_t number = 0;
        QueuedJob* queued = HeldBy(worker, number);
        // A job this round could not give to a worker: another one may.
        bool unclaimed = NextToClaim < Filled.load() && !Stopping.load(std::memory_order_relaxed);
        uint64_t claimed = NextToClaim;
        bool stopped = Stopping.load(std::memory_order_relaxed);
        pthread_mutex_unlock(&ClaimLock);
        if (unclaimed)
            WakeAWorker();
        if (queued == nullptr) {
            AwaitWork(claimed, stopped);
            pthread_mutex_lock(&ClaimLock);
            continue;
        }
        CarryOut(*queued);
        // Outside the lock: no worker but its holder changes a job once it
        // is claimed.
        queued->State.store(Done);
        TellProgramThread(number);
        pthread_mutex_lock(&ClaimLock);
        --Holding[worker];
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
    unsigned cores = CoresToRunOn();
    SpinBeforeSleep = cores > ReadAheadThreads() + 1;

    // Without the memory for their stacks every erase is carried out at once.
    WorkerStacks = static_cast<PoolStack*>(MapPoolMemory(sizeof(PoolStack) * wanted));
    // Set before the first worker starts, and not changed after.
    LongestRun = static_cast<unsigned>(QueueBudget / wanted > 1 ? QueueBudget / wanted : 1);
    ThreadCount = WorkerStacks != nullptr ? static_cast<int>(StartPoolThreads(Workers, WorkerStacks, wanted, Work)) : 0;
    ProgramSpins = cores > ReadAheadThreads() + static_cast<unsigned>(ThreadCount);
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
    const QueuedJob& previous = JobNumbered(filled - 1);
    bool sameDirectory = inFlight && previous.Job.Searched && previous.Job.Share == queued.Job.Share;
    queued.State.store(Queued, std::memory_order_release);
    Filled.store(filled + 1);
    // A job of the directory of one still held goes to that job's worker,
    // which looks for it once it has carried out the one before, unless its
    // run is long enough, when a worker that holds none claims it as it
    // comes free; a job behind one not yet claimed is left to whoever claims
    // that one.
    if (inFlight) {
        uint8_t state = previous.State.load();
        if ((sameDirectory && state == Claimed) || state == Queued)
            return;
    }
    WakeAWorker();
}

void QueueDoneJob() {
    uint64_t filled = Filled.load(std::memory_order_relaxed);
    QueuedJob& queued = JobNumbered(filled);
    queued.Job.Searched = false;
    queued.State.store(Done, std::memory_order_release);
    Filled.store(filled + 1);
}

EraseJob* OldestDoneJob(bool wait) {
    uint64_t oldestNumber = Oldest.load(std::memory_order_relaxed);
    uint64_t filled = Filled.load(std::memory_order_relaxed);
    if (oldestNumber == filled)
        return nullptr;
    QueuedJob& oldest = JobNumbered(oldestNumber);
    // A full queue keeps every worker busy for a while yet: rather than be
    // woken for each place as it comes free, the program's thread sleeps
    // until a quarter of the queue is done, and then takes them all at once.
    uint64_t target = oldestNumber;
    if (wait && filled - oldestNumber >= QueueBudget)
        target = oldestNumber + (QueueBudget + 3) / 4 - 1;
    // A job a worker is carrying out is a few system calls from its end:
    // where every thread has a core, a short look for it saves the worker
    // a wake and this thread a sleep.
    else if (wait && ProgramSpins && oldest.State.load(std::memory_order_relaxed) == Claimed)
        (void)SpinUntil([&oldest] {
            return oldest.State.load(std::memory_order_relaxed) == Done || Stopping.load(std::memory_order_relaxed);
        });
    for (;;) {
        // Once stopped, a job not claimed never is, and is not waited for:
        // no worker claims one after Stopping is set, under ClaimLock.
        if (Stopping.load(std::memory_order_relaxed))
            target = oldestNumber;
        WaitedFor.store(target);
        uint32_t seen = PrepareToSleep(JobsDone);
        uint8_t state = oldest.State.load();
        uint8_t targetState = JobNumbered(target).State.load();
        bool stopped = Stopping.load(std::memory_order_relaxed);
        bool never = state == Queued && stopped;
        if ((state == Done && targetState == Done) || never || !wait) {
            CancelSleep(JobsDone);
            return state == Done ? &oldest.Job : nullptr;
        }
        // The later job done first, or the queue stopped meanwhile: the
        // oldest is waited for alone.
        if (target != oldestNumber && (targetState == Done || stopped)) {
            CancelSleep(JobsDone);
            target = oldestNumber;
            continue;
        }
        // A claimed job is waited for once the run ends on a break; until
        // then the break ends the wait, and the end path comes back.
        Slept slept = Sleep(JobsDone, seen, stopped ? WaitEnds::Woken : WaitEnds::Break, -1, [target] {
            return JobNumbered(target).State.load() != Done;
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
    WaitedFor.store(AnyJob);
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
