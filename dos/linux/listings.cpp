// Linux back end: may use POSIX threads (mutexes), close, and the pools'
// sleeps (pool.h).
//
// The listings' table and the changes of their states, as listings.h and
// readahead.h set them out.
#include "dos/linux/listings.h"

#include <string.h>
#include <unistd.h>

namespace ReadAhead {

// PickWork, AddWork, FinishReading and the rest read and change the table, the work list and the
// counters below under this one lock, so a caller may chain them and see no change by another
// thread in between. CloseHandedOver is the exception, since it lets go of the lock on the way.
alignas(64) pthread_mutex_t Lock = PTHREAD_ADAPTIVE_MUTEX_INITIALIZER_NP;
ListingTable Listings;
// Pending marks a listing that is on this list, and AddWork enters none twice, so one place per
// listing is enough.
int PendingList[ListingCount];
unsigned PendingCount = 0;
unsigned IdleWorkers = 0;
bool TopUpDue = false;
thread_local bool OnWorkerThread = false;
int ClosingFds[ListingCount];
unsigned ClosingCount = 0;
Event WorkArrived;
Event ProgressMade;
std::atomic<bool> ProgramThreadMaySpin{false};
unsigned CoresOfTheRun = 1;
std::atomic<uint32_t> ListingsRead{0};
int ThreadCount = -1;  // started at first; not decided yet
unsigned RunningWorkers = 0;
bool WalkCaughtUp = false;
uint32_t SearchCount = 0;
unsigned ReadAheadBudget = ReadAheadLimit;

void ReportProgress(uint32_t condition) {
    WakeFor(ProgressMade, condition);
}

void SignalWork(unsigned parts) {
    if (IdleWorkers > 0)
        Wake(WorkArrived, parts);
}

// The first entry that differs decides; where one rank runs out first, the shorter comes first. So
// {2,5} is before {2,5,1}, and {2,5,1} is before {3}.
int CompareRanks(const uint16_t* a, unsigned aDepth, const uint16_t* b, unsigned bDepth) {
    unsigned common = aDepth < bDepth ? aDepth : bDepth;
    for (unsigned i = 0; i < common; ++i)
        if (a[i] != b[i])
            return a[i] < b[i] ? -1 : 1;
    // A directory comes before everything below it.
    return aDepth == bDepth ? 0 : (aDepth < bDepth ? -1 : 1);
}

int CompareListings(const Listing& a, const Listing& b) {
    return CompareRanks(a.Rank, a.RankDepth, b.Rank, b.RankDepth);
}

const struct dirent64* RecordAt(const Listing& listing, unsigned index) {
    return reinterpret_cast<const struct dirent64*>(listing.Names.Memory.Base + listing.Entries[index].Offset);
}

void CloseListingFd(int fd) {
    // A full list would be overrun by one more. With a budget of 0 descriptors have run out, so
    // holding one back until a worker's turn could keep the walk from opening a directory.
    if (OnWorkerThread || ClosingCount == ListingCount || ReadAheadBudget == 0)
        close(fd);
    else
        ClosingFds[ClosingCount++] = fd;
}

void CloseHandedOver() {
    int fds[ListingCount];
    unsigned count = ClosingCount;
    // The list is copied and emptied before the lock is let go: other threads may add to it during
    // the closes, and none may close the same descriptor again. A caller must look afresh at what
    // it read before the call.
    memcpy(fds, ClosingFds, count * sizeof fds[0]);
    ClosingCount = 0;
    pthread_mutex_unlock(&Lock);
    for (unsigned i = 0; i < count; ++i)
        close(fds[i]);
    pthread_mutex_lock(&Lock);
}

// Called after each change that may have been the last one needed: Expire sets the mark,
// LeaveListing takes a user off. Whichever comes last frees the place, and a call too early or on
// a free place does nothing.
void FreeIfDone(Listing& listing) {
    if (!listing.Expired || listing.Users > 0 || listing.Holders > 0 || listing.State == ListingState::Free)
        return;
    // Whoever set it Reading has moved it on before it let go.
    EXPECT_POOL(listing.State != ListingState::Reading);
    if (listing.Fd >= 0)
        CloseListingFd(listing.Fd);
    listing.Fd = -1;
    listing.State = ListingState::Free;
}

void Expire(Listing& listing) {
    // A search takes a Queued listing by reading it at once.
    EXPECT_POOL(listing.State != ListingState::Queued || listing.Holders == 0);
    // From here IsCached is false, so no search finds it, but while it has users or holders its
    // place and descriptor stay.
    listing.Expired = true;
    FreeIfDone(listing);
}

void Evict(Listing& listing) {
    if (listing.LastSearch == 0 && listing.Parent != NoListing && listing.RankDepth > 0) {
        Listing& above = Listings[listing.Parent];
        unsigned index = listing.Rank[listing.RankDepth - 1];
        // Turning the cursor back lets NextToQueue offer the directory again. With the cursor at 9
        // and entry 4 evicted it returns to 4; entries 5 to 8 that are still cached are then
        // passed over by FindListing in QueueSubdirectory. The generations must match, or the
        // place above already shows another directory.
        if (above.Generation == listing.ParentGeneration && index < above.QueuedUpTo)
            above.QueuedUpTo = index;
    }
    Expire(listing);
}

bool IsCached(const Listing& listing) {
    return listing.State != ListingState::Free && !listing.Expired;
}

// Once the last run is claimed there is no work left to hand out, though claimed entries may still
// lack their status.
bool HasWork(const Listing& listing) {
    return !listing.Expired && (listing.State == ListingState::Queued ||
                                (listing.State == ListingState::Listed && listing.NextToClaim < listing.Count));
}

void AddWork(int index) {
    Listing& listing = Listings[index];
    if (!listing.Pending && HasWork(listing)) {
        listing.Pending = true;
        PendingList[PendingCount++] = index;
    }
    // Rounded up to whole runs, less the one that the reading thread takes: 100 entries make 4
    // runs and 3 parts, while 32 or fewer make no part and wake nobody.
    unsigned runs = (listing.Count + ClaimSize - 1) / ClaimSize;
    unsigned parts = listing.State == ListingState::Queued ? 1 : (runs > 0 ? runs - 1 : 0);
    if (parts > 0)
        SignalWork(parts);
}

// The listing picked stays on the list, so that several workers can claim runs of it. It leaves on
// a later scan, once HasWork is false.
int PickWork() {
    if (ReadAheadBudget == 0) {
        // Out of descriptors: nothing queued is read ahead any more.
        for (Listing& listing : Listings)
            if (listing.State == ListingState::Queued)
                Expire(listing);
    }
    int best = NoListing;
    for (unsigned i = 0; i < PendingCount;) {
        int index = PendingList[i];
        if (!HasWork(Listings[index])) {
            Listings[index].Pending = false;
            // The last index fills the gap, and i stays where it is so that the moved one is
            // looked at too.
            PendingList[i] = PendingList[--PendingCount];
            continue;
        }
        if (best == NoListing || CompareListings(Listings[index], Listings[best]) < 0)
            best = index;
        ++i;
    }
    return best;
}

bool IsFresh(const Listing& listing) {
    if (listing.Searches >= 2)
        return false;
    // With SearchCount at 7, a listing last taken by search 6 passes and one taken by search 5
    // does not.
    if (listing.LastSearch != 0)
        return listing.LastSearch + 1 == SearchCount;
    if (listing.Parent == NoListing)
        return false;
    const Listing& parent = Listings[listing.Parent];
    // The parent's place may have been used again since, so the generation is compared before its
    // holders count for anything.
    return parent.Generation == listing.ParentGeneration && parent.Holders > 0;
}

uint32_t HashOfPath(uint8_t drive, const char* hostPath) {
    // FNV-1a with the drive mixed into the start value, so that one path on two drives gives two
    // hashes. The cast below keeps bytes above 127 from being sign-extended.
    uint32_t hash = 2166136261u ^ drive;
    for (; *hostPath != '\0'; ++hostPath)
        hash = (hash ^ static_cast<unsigned char>(*hostPath)) * 16777619u;
    return hash;
}

// The table is small and its places are taken and freed in every state
// change, so it is scanned; the hash keeps a scan to one word a place, and
// a path is compared only where the hashes meet.
int FindListing(uint8_t drive, const char* hostPath) {
    uint32_t hash = HashOfPath(drive, hostPath);
    for (unsigned i = 0; i < ListingCount; ++i) {
        const Listing& listing = Listings[i];
        if (listing.PathHash == hash && IsCached(listing) && listing.Whole && listing.Drive == drive &&
            strcmp(listing.HostPath, hostPath) == 0)
            return static_cast<int>(i);
    }
    return NoListing;
}

// Returns NoListing where every place is held or in use, which a caller must expect.
int FreeListing() {
    int latest = NoListing;
    for (unsigned i = 0; i < ListingCount; ++i) {
        Listing& listing = Listings[i];
        if (listing.State == ListingState::Free && listing.Users == 0) {
            EXPECT_POOL(listing.Holders == 0 && listing.Fd < 0);
            return static_cast<int>(i);
        }
        if (IsCached(listing) && listing.Holders == 0 && listing.Users == 0 &&
            (latest == NoListing || CompareListings(listing, Listings[latest]) > 0))
            latest = static_cast<int>(i);
    }
    // It has neither users nor holders, so Evict leaves its place Free at once.
    if (latest != NoListing)
        Evict(Listings[latest]);
    return latest;
}

// With {2,5} taken, an unheld {2,4,7} or {2} goes, while {2,5,1} and {3} stay. Expire rather than
// Evict, so the parent's cursor is not turned back and they are not queued again.
void ExpirePassed(const Listing& taken) {
    for (Listing& listing : Listings)
        if (&listing != &taken && IsCached(listing) && listing.Holders == 0 && CompareListings(listing, taken) < 0)
            Expire(listing);
}

void SetRank(Listing& listing, int parent, unsigned position) {
    // A listing without a parent, or below one of full depth, keeps depth 0 and so sorts before
    // all deeper ones. Otherwise a parent {2,5} and position 3 give {2,5,3}.
    listing.RankDepth = 0;
    if (parent == NoListing || Listings[parent].RankDepth >= RankCapacity)
        return;
    const Listing& above = Listings[parent];
    memcpy(listing.Rank, above.Rank, above.RankDepth * sizeof above.Rank[0]);
    listing.Rank[above.RankDepth] = static_cast<uint16_t>(position);
    listing.RankDepth = static_cast<uint8_t>(above.RankDepth + 1);
}

void AdoptReadAhead(int previous, uint32_t previousGeneration, int adopting) {
    for (Listing& listing : Listings)
        if (IsCached(listing) && listing.Parent == previous && listing.ParentGeneration == previousGeneration) {
            // Both fields change together, as IsFresh and Evict trust the link only where the
            // generation matches.
            listing.Parent = adopting;
            listing.ParentGeneration = Listings[adopting].Generation;
        }
}

void LockAsProgramThread() {
    // Relaxed is enough: the flag only chooses the way of waiting, and Lock is taken on either
    // path.
    if (ProgramThreadMaySpin.load(std::memory_order_relaxed) &&
        SpinUntil([] { return pthread_mutex_trylock(&Lock) == 0; }))
        return;
    pthread_mutex_lock(&Lock);
}

void FinishReading(int index, bool read, bool outOfDescriptors) {
    Listing& listing = Listings[index];
    EXPECT_POOL(listing.State == ListingState::Reading && listing.Users > 0);
    if (outOfDescriptors)
        ReadAheadBudget = 0;
    if (!read) {
        listing.Count = 0;
        listing.NextToClaim = 0;
        // Set directly, not by Expire: the reader still counts among the users, and its
        // LeaveListing frees the place.
        listing.Expired = true;
    }
    listing.State = ListingState::Listed;
    ListingsRead.fetch_add(1);
    if (!listing.Expired)
        AddWork(index);
    // Reported last, so that a thread woken by it finds the state and the count already changed.
    ReportProgress(ListingReadCondition(index));
}

void LeaveListing(Listing& listing) {
    EXPECT_POOL(listing.Users > 0);
    --listing.Users;
    FreeIfDone(listing);
    ReportProgress();
}
}  // namespace ReadAhead
