// Linux back end: may use the C library's string helpers.
#include "dos/linux/lookahead.h"

#include <string.h>

#include "dos/linux/classify.h"

namespace ReadAhead {
// QueuedUpTo is a cursor that moves past entries that are no directories to read, and stops on the
// one found. It is the caller that moves it past that one, so asking again gives the same entry.
// An entry without a status yet stops it too, which keeps the sub-directories in the walk's order.
bool NextToQueue(Listing& above, unsigned& index) {
    if (above.State != ListingState::Listed || above.Expired || !above.Whole || above.RankDepth >= RankCapacity)
        return false;
    while (above.QueuedUpTo < above.Count) {
        const ListedEntry& entry = above.Entries[above.QueuedUpTo];
        // Acquire pairs with the store that publishes the entry, so the status read next is the
        // finished one.
        if (entry.Ready.load(std::memory_order_acquire) == 0)
            return false;
        if (IsSubdirectoryToRead(above, above.QueuedUpTo)) {
            index = above.QueuedUpTo;
            return true;
        }
        ++above.QueuedUpTo;
    }
    return false;
}

// NoQueue means that nothing can be queued now, and TopUp ends; NoListing means that only this
// entry is passed over, its path being too long or already cached. The parent must have come
// through NextToQueue, which leaves room for one more rank entry.
int QueueSubdirectory(int parent, unsigned index) {
    Listing& above = Listings[parent];
    if (ReadAheadBudget == 0)
        return NoQueue;
    char path[HostPathCapacity];
    const char* name = RecordAt(above, index)->d_name;
    bool atRoot = strcmp(above.HostPath, ".") == 0;
    size_t used = atRoot ? 0 : strlen(above.HostPath);
    size_t length = strlen(name);
    // Counts the slash, and "less than" leaves room for the ending zero: 10 and 5 characters make
    // 16 with the slash and need 17 bytes.
    if (used + 1 + length >= sizeof path)
        return NoListing;
    if (!atRoot) {
        memcpy(path, above.HostPath, used);
        path[used++] = '/';
    }
    memcpy(path + used, name, length + 1);
    if (FindListing(above.Drive, path) != NoListing)
        return NoListing;
    int chosen = NoListing;
    // Takes a free place only. Unlike FreeListing it drops nothing; making room is left to TopUp.
    for (unsigned i = 0; i < ListingCount && chosen == NoListing; ++i)
        if (Listings[i].State == ListingState::Free && Listings[i].Users == 0)
            chosen = static_cast<int>(i);
    if (chosen == NoListing)
        return NoQueue;
    Listing& listing = Listings[chosen];
    EXPECT_POOL(listing.Holders == 0 && listing.Fd < 0);
    listing.State = ListingState::Queued;
    // Links from listings made below the place's last use no longer match after this.
    ++listing.Generation;
    listing.LastSearch = 0;
    listing.Searches = 0;
    listing.Parent = parent;
    listing.ParentGeneration = above.Generation;
    listing.Expired = false;
    listing.Whole = true;
    listing.IdentityKnown = false;
    listing.Drive = above.Drive;
    listing.Holders = 0;
    listing.Count = 0;
    listing.QueuedUpTo = 0;
    listing.Fd = -1;
    memcpy(listing.Rank, above.Rank, above.RankDepth * sizeof above.Rank[0]);
    listing.Rank[above.RankDepth] = static_cast<uint16_t>(index);
    listing.RankDepth = static_cast<uint8_t>(above.RankDepth + 1);
    strcpy(listing.HostPath, path);
    listing.PathHash = HashOfPath(listing.Drive, path);
    listing.NamesReady = false;
    AddWork(chosen);
    return chosen;
}

namespace {

// The listings that wait unheld, and of them the queued one that a
// depth-first walk reaches last (NoListing for none).
unsigned CountAhead(int& latest) {
    unsigned ahead = 0;
    latest = NoListing;
    for (unsigned i = 0; i < ListingCount; ++i) {
        const Listing& listing = Listings[i];
        // Listings being read or already listed count as ahead too, but only a queued one may
        // become the latest, the one to give way.
        if (!IsCached(listing) || listing.Holders > 0)
            continue;
        ++ahead;
        if (listing.State == ListingState::Queued &&
            (latest == NoListing || CompareListings(listing, Listings[latest]) > 0))
            latest = static_cast<int>(i);
    }
    return ahead;
}

}  // namespace

// Each round queues the sub-directory that the walk reaches first among those offered by all
// listings. It ends when none is offered, when no place is free, or when the budget is full and
// nothing queued comes later than the candidate.
void TopUp() {
    // Counted once, then kept up to date as listings are queued: the lock
    // is held for the whole top-up, which the program's thread waits for.
    int latest = NoListing;
    unsigned ahead = CountAhead(latest);
    for (;;) {
        int best = NoListing;
        unsigned bestIndex = 0;
        uint16_t rank[RankCapacity];
        unsigned depth = 0;
        for (unsigned i = 0; i < ListingCount; ++i) {
            Listing& above = Listings[i];
            unsigned index = 0;
            if (!NextToQueue(above, index))
                continue;
            uint16_t candidate[RankCapacity];
            memcpy(candidate, above.Rank, above.RankDepth * sizeof candidate[0]);
            candidate[above.RankDepth] = static_cast<uint16_t>(index);
            if (best != NoListing && CompareRanks(candidate, above.RankDepth + 1u, rank, depth) >= 0)
                continue;
            best = static_cast<int>(i);
            bestIndex = index;
            depth = above.RankDepth + 1u;
            memcpy(rank, candidate, depth * sizeof rank[0]);
        }
        if (best == NoListing)
            return;
        // Only a listing that nobody has started on makes room: work done
        // is kept.
        if (ahead >= ReadAheadBudget) {
            if (latest == NoListing)
                return;
            const Listing& last = Listings[latest];
            // With {4,1} queued last, a candidate {2,7} takes its place and {5} ends the top-up.
            // Were a later one let in, the evicted directory would be offered again and the two
            // could trade places without end.
            if (CompareRanks(last.Rank, last.RankDepth, rank, depth) <= 0)
                return;
            Evict(Listings[latest]);
            // Counted anew, since the queued listing that is now the latest is not known.
            ahead = CountAhead(latest);
        }
        int queued = QueueSubdirectory(best, bestIndex);
        // The cursor has not moved, so a later top-up is offered the same entry.
        if (queued == NoQueue)
            return;
        // Moved on for an entry passed over as well, or the next round would choose it again.
        ++Listings[best].QueuedUpTo;
        if (queued != NoListing) {
            ++ahead;
            if (latest == NoListing || CompareListings(Listings[queued], Listings[latest]) > 0)
                latest = queued;
        }
    }
}

unsigned UnheldListings() {
    unsigned unheld = 0;
    for (const Listing& listing : Listings)
        if (IsCached(listing) && listing.Holders == 0)
            ++unheld;
    return unheld;
}

// Not a pure test: NextToQueue moves the cursors as it looks.
bool AnyToQueue() {
    for (Listing& above : Listings) {
        unsigned index = 0;
        if (NextToQueue(above, index))
            return true;
    }
    return false;
}

bool AnyQueued() {
    // With no budget PickWork expires whatever is queued, so it does not count as waiting.
    if (ReadAheadBudget == 0)
        return false;
    for (const Listing& listing : Listings)
        if (listing.State == ListingState::Queued && !listing.Expired)
            return true;
    return false;
}

void RequestTopUp() {
    TopUpDue = true;
    // A busy worker finds TopUpDue at its next turn, so one is woken only where all are idle. With
    // a budget of 64 that takes 31 unheld listings or fewer, so that a wake-up brings more than
    // one or two directories; the scans of the table come after the cheap test.
    if (IdleWorkers == RunningWorkers && UnheldListings() < ReadAheadBudget / 2 && AnyToQueue())
        SignalWork(1);
}
}  // namespace ReadAhead
