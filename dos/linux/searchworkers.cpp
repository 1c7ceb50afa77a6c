// Linux back end: may use POSIX threads (mutexes), getrusage, tzset, and
// the pools' threads, memory and sleeps (pool.h).
#include "dos/linux/searchworkers.h"

#include <sys/resource.h>
#include <sys/time.h>
#include <time.h>

#include "dos/linux/classify.h"
#include "dos/linux/lookahead.h"

namespace ReadAhead {
unsigned GrowthLimit = 0;
std::atomic<bool> MayGrow{false};
thread_local long BlocksRead = 0;
pthread_t Workers[MaxReadAheadThreads];
PoolStack* WorkerStacks = nullptr;

bool ReadFromDisk() {
    if (!MayGrow.load(std::memory_order_relaxed))
        return false;
    struct rusage usage;
    if (getrusage(RUSAGE_THREAD, &usage) != 0)
        return false;
    bool read = usage.ru_inblock > BlocksRead;
    BlocksRead = usage.ru_inblock;
    return read;
}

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
    // Of the descriptors that the walk leaves, the read-ahead takes at most
    // half.
    ReadAheadBudget = DescriptorShare(DescriptorsForTheWalk, 2, ReadAheadLimit);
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

using namespace ReadAhead;

unsigned ReadAheadThreads() {
    if (ThreadCount < 0) {
        unsigned cores = CoresToRunOn();
        CoresOfTheRun = cores;
        unsigned byDefault = cores >= CoresForEveryThread ? SearchWorkers.Default : SearchWorkers.Default - 1;
        unsigned wanted = WorkersWanted(SearchWorkers, byDefault);
        // A count that the setting gives is kept; the machine's own choice
        // grows, while its workers wait on the disk, up to one a core.
        unsigned set = 0;
        unsigned grown = cores < SearchWorkers.Grown ? cores : SearchWorkers.Grown;
        if (WorkersSet(SearchWorkers, set))
            grown = wanted;
        ThreadCount = 0;
        if (wanted > 0)
            StartWorkers(wanted, grown);
    }
    return static_cast<unsigned>(ThreadCount);
}
