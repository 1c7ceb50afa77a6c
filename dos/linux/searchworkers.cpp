// Linux back end: may use POSIX threads (mutexes), getrusage, tzset, and
// the pools' threads, memory and sleeps (pool.h).
//
// A worker holds Lock but while it reads a listing or classifies a run of
// its entries; it sleeps on WorkArrived where it finds no work.
#include "dos/linux/searchworkers.h"

#include <sys/resource.h>
#include <sys/time.h>
#include <time.h>

#include "dos/linux/classify.h"
#include "dos/linux/lookahead.h"

namespace ReadAhead {

namespace {

// Under Lock: the most that a pool of the machine's own choice grows to.
unsigned GrowthLimit = 0;
// Whether the pool may still grow; read by workers without Lock to decide
// whether to look at their reads at all.
std::atomic<bool> MayGrow{false};
// The blocks that this worker had read from a disk when it last looked,
// and how many pieces of work it does before it looks again.
thread_local long BlocksRead = 0;
thread_local unsigned PiecesToLook = 1;
thread_local unsigned LookEvery = 1;
// A worker that finds no disk reads looks half as often again, up to once
// in this many pieces: on a cached tree it would otherwise make a system
// call for every piece, and a walk that meets the disk is found out within
// a few listings still.
constexpr unsigned LookAtMostEvery = 64;
pthread_t Workers[MaxReadAheadThreads];
// Mapped with the table, for as many workers as the pool may grow to.
PoolStack* WorkerStacks = nullptr;

// Outside Lock, by a worker after a piece of work: whether its system calls
// have read from a disk since it last looked. A listing or status that the
// kernel has cached costs a few microseconds of processor time and reads
// nothing; one that is not waits for the disk, and there more workers keep
// more reads in flight, where on a cached tree they only compete with the
// program's thread for the kernel's locks (bench/README.md). The counts
// are the thread's own, whatever else runs on the machine. A worker that
// found reads looks after every piece, one that found none ever less often
// (LookAtMostEvery).
bool ReadFromDisk() {
    if (!MayGrow.load(std::memory_order_relaxed) || --PiecesToLook > 0)
        return false;
    struct rusage usage;
    if (getrusage(RUSAGE_THREAD, &usage) != 0) {
        PiecesToLook = LookAtMostEvery;
        return false;
    }
    bool read = usage.ru_inblock > BlocksRead;
    BlocksRead = usage.ru_inblock;
    LookEvery = read ? 1 : (LookEvery < LookAtMostEvery ? LookEvery * 2 : LookAtMostEvery);
    PiecesToLook = LookEvery;
    return read;
}

void* Work(void*);

// Under Lock, by a worker whose reads waited on the disk: one more worker,
// where the pool may grow and the walk has caught up with the read-ahead
// since the last one started. Where the walk waits for its erases instead,
// more reads in flight only make those wait longer for the disk; the walk
// catches up often enough on a cold tree that this rule slows the growth
// there rather than stops it. The new worker starts by taking Lock, so it
// finds work once this thread lets go. Only while the read-ahead has all
// the descriptors it may hold: a worker holds none of its own but for a
// moment, inside StatEntry or StatEntryAttributes, and the pool grows only
// where the walk and the read-ahead leave plenty.
void Grow() {
    if (RunningWorkers >= GrowthLimit || ReadAheadBudget < ReadAheadLimit) {
        MayGrow.store(false, std::memory_order_relaxed);
        return;
    }
    if (!WalkCaughtUp)
        return;
    WalkCaughtUp = false;
    if (StartPoolThreads(Workers + RunningWorkers, WorkerStacks + RunningWorkers, 1, Work) == 1)
        ++RunningWorkers;
    else
        GrowthLimit = RunningWorkers;
    ProgramThreadMaySpin.store(CoresOfTheRun > RunningWorkers + 1, std::memory_order_relaxed);
    if (RunningWorkers >= GrowthLimit)
        MayGrow.store(false, std::memory_order_relaxed);
}

// One worker: takes the most urgent work until the process ends.
void* Work(void*) {
    OnWorkerThread = true;
    pthread_mutex_lock(&Lock);
    for (;;) {
        if (ClosingCount > 0)
            CloseHandedOver();
        if (TopUpDue) {
            TopUpDue = false;
            TopUp();
        }
        int index = PickWork();
        if (index == NoListing) {
            // Whoever adds work does so under Lock and then wakes a sleeper.
            ++IdleWorkers;
            uint32_t seen = PrepareToSleep(WorkArrived);
            pthread_mutex_unlock(&Lock);
            (void)Sleep(WorkArrived, seen, WaitEnds::Woken, -1, [] {
                pthread_mutex_lock(&Lock);
                bool owed = IdleWorkers == RunningWorkers && AnyQueued();
                pthread_mutex_unlock(&Lock);
                return !owed;
            });
            pthread_mutex_lock(&Lock);
            --IdleWorkers;
            continue;
        }
        Listing& listing = Listings[index];
        ++listing.Users;
        if (listing.State == ListingState::Queued) {
            EXPECT_POOL(listing.Holders == 0);
            listing.State = ListingState::Reading;
            pthread_mutex_unlock(&Lock);
            bool outOfDescriptors = false;
            bool read = ReadListing(listing, outOfDescriptors);
            bool waited = ReadFromDisk();
            pthread_mutex_lock(&Lock);
            FinishReading(index, read, outOfDescriptors);
            if (waited)
                Grow();
        } else {
            EXPECT_POOL(listing.State == ListingState::Listed && listing.NextToClaim < listing.Count);
            unsigned first = listing.NextToClaim;
            unsigned last = first + ClaimSize < listing.Count ? first + ClaimSize : listing.Count;
            listing.NextToClaim = last;
            pthread_mutex_unlock(&Lock);
            bool subdirectories = Classify(listing, first, last);
            bool waited = ReadFromDisk();
            pthread_mutex_lock(&Lock);
            if (subdirectories)
                TopUp();
            if (waited)
                Grow();
        }
        LeaveListing(listing);
    }
}

}  // namespace

void StartWorkers(unsigned wanted, unsigned grown) {
    // Where the memory of the pool cannot be had, the searches read and
    // classify entries themselves, as without workers.
    unsigned stacks = grown > wanted ? grown : wanted;
    void* table = MapPoolMemory(sizeof(Listing) * ListingCount);
    void* stackMemory = table != nullptr ? MapPoolMemory(sizeof(PoolStack) * stacks) : nullptr;
    if (stackMemory == nullptr) {
        UnmapPoolMemory(table, sizeof(Listing) * ListingCount);
        return;
    }
    Listings.First = static_cast<Listing*>(table);
    WorkerStacks = static_cast<PoolStack*>(stackMemory);
    // Each worker formats times; the zone is read once, here.
    tzset();
    ReadAheadBudget = DescriptorShare(DescriptorsForTheWalk, ReadAheadDescriptorParts, ReadAheadLimit);
    for (Listing& listing : Listings)
        listing.Fd = -1;
    pthread_mutex_lock(&Lock);
    RunningWorkers = StartPoolThreads(Workers, WorkerStacks, wanted, Work);
    ThreadCount = static_cast<int>(RunningWorkers);
    ProgramThreadMaySpin.store(CoresOfTheRun > RunningWorkers + 1, std::memory_order_relaxed);
    GrowthLimit = grown > RunningWorkers && RunningWorkers == wanted ? grown : RunningWorkers;
    MayGrow.store(GrowthLimit > RunningWorkers, std::memory_order_relaxed);
    pthread_mutex_unlock(&Lock);
}

}  // namespace ReadAhead
