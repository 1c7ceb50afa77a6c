// Linux back end: may use POSIX threads (mutexes), getdents64, statx,
// getrusage, the pools' threads, memory and sleeps (pool.h), C++ atomics,
// and the C library's string and environment helpers.
//
// The pool's state is one table of listings under one lock; readahead.h
// gives the protocol. Workers take the most urgent work first: the listing
// that comes first in the order of a depth-first walk, which is the one the
// searches are at, then the ones they will reach next. Each listing carries
// that order as its rank, the indexes of the directories on its way down
// from the listing where the walk began. Statuses are claimed a few at a
// time and published one by one, so the program's thread reads each one
// without the lock; it sleeps only when the status it needs is being found
// by another thread, and finds an unclaimed one itself rather than wait.
// Threads sleep on the pool's events (pool.h); what a thread sees of
// another's work comes from the lock or from sequentially consistent
// atomics, both of which the thread sanitizer follows.
#include "dos/linux/readahead.h"

#include <stdio.h>
#include <string.h>

#include <atomic>

#include "dos/linux/classify.h"
#include "dos/linux/listings.h"
#include "dos/linux/lookahead.h"
#include "dos/linux/pool.h"
#include "dos/linux/searchworkers.h"
#include "dos/platform.h"

using namespace ReadAhead;

namespace {
// What the program's thread has let go of since it last held the lock: the
// listings that its searches no longer hold, and the entries it erased in
// listings that no search held then. It tells the pool at its next turn
// under the lock, before it takes or makes a listing or drops any, so that
// a search takes the lock once rather than once more for every erase and
// on its close. Until then a listing let go of still counts as held: no
// worker frees it, and a mark for a listing whose place was taken anew
// meanwhile finds another generation and is dropped.
struct LetGo {
    int Listing;
    uint32_t Generation;
    int EntryIndex;  // ReleasedListing for a listing no longer held
};

constexpr int ReleasedListing = -1;

constexpr unsigned LetGoCapacity = 64;

LetGo LetGoOf[LetGoCapacity];

unsigned LetGoCount = 0;  // the program's thread's alone

// The listing that a search let go of last, while its release waits among
// the LetGoOf; NoListing once it reached the pool.
int LastLetGo = NoListing;

// Under Lock, on the program's thread: tells the pool what it let go of.
void ApplyLetGo() {
    for (unsigned i = 0; i < LetGoCount; ++i) {
        const LetGo& done = LetGoOf[i];
        Listing& listing = Listings[done.Listing];
        if (done.EntryIndex != ReleasedListing) {
            if (listing.Generation == done.Generation && listing.State == ListingState::Listed)
                ForgetListedEntry(done.Listing, static_cast<unsigned>(done.EntryIndex));
            continue;
        }
        EXPECT_POOL(listing.Holders > 0);
        --listing.Holders;
        // Short of descriptors, no listing is kept for the next search.
        if (ReadAheadBudget == 0 && listing.Holders == 0)
            listing.Expired = true;
        FreeIfDone(listing);
    }
    LetGoCount = 0;
    LastLetGo = NoListing;
}

// A wait of the program's thread, under Lock, until `ready` (asked under
// Lock) answers true; false when a break ended it (with WaitEnds::Break).
// Whoever changes what `ready` looks at does so under Lock, or publishes a
// status, and then reports progress.
template <typename Ready>
bool AwaitProgress(Ready ready, WaitEnds ends, uint32_t awaited) {
    for (;;) {
        uint32_t seen = PrepareToSleepFor(ProgressMade, awaited);
        if (ready()) {
            CancelSleep(ProgressMade);
            return true;
        }
        pthread_mutex_unlock(&Lock);
        Slept slept = Sleep(ProgressMade, seen, ends, -1, [&ready] {
            pthread_mutex_lock(&Lock);
            bool waiting = !ready();
            pthread_mutex_unlock(&Lock);
            return waiting;
        });
        LockAsProgramThread();
        if (slept == Slept::Broken)
            return false;
    }
}

// Waits, as the program's thread, until `listing` has been read.
bool AwaitReading(Listing& listing) {
    bool read = true;
    LockAsProgramThread();
    // Another listing read meanwhile ends the look too; each ends it once.
    bool mayLook = ProgramThreadMaySpin.load(std::memory_order_relaxed);
    for (unsigned looks = 0; mayLook && looks < 4 && listing.State == ListingState::Reading; ++looks) {
        uint32_t seen = ListingsRead.load();
        pthread_mutex_unlock(&Lock);
        bool moved = SpinUntil([seen] { return ListingsRead.load(std::memory_order_relaxed) != seen; });
        LockAsProgramThread();
        if (!moved)
            break;
    }
    read = AwaitProgress([&listing] {
        // Nobody waits for a listing that nobody reads: its reader holds it
        // as a user until it has moved it on.
        EXPECT_POOL(listing.State != ListingState::Reading || listing.Users > 0);
        return listing.State != ListingState::Reading;
    }, WaitEnds::Break, ListingReadCondition(static_cast<int>(&listing - Listings.First)));
    pthread_mutex_unlock(&Lock);
    return read;
}

void DeferLetGo(int listing, uint32_t generation, int entryIndex) {
    if (LetGoCount == LetGoCapacity) {
        LockAsProgramThread();
        ApplyLetGo();
        pthread_mutex_unlock(&Lock);
    }
    LetGoOf[LetGoCount++] = {listing, generation, entryIndex};
}

// The walk searches each directory twice in a row. The second search takes
// the listing that the first has just let go of while that release still
// waits: the listing is still held then, and a held listing that is read
// changes only on the program's thread, so it passes from one search to the
// next without a turn under the lock. The marks of entries erased in it
// that wait too are made first, as the pool would make them. NoListing
// where the search wants another listing, or one the search before did not
// take fresh.
int TakeOver(uint8_t drive, const char* hostPath) {
    if (LastLetGo == NoListing || hostPath == nullptr)
        return NoListing;
    int index = LastLetGo;
    Listing& listing = Listings[index];
    if (listing.State != ListingState::Listed || listing.Expired || !listing.Whole || listing.Drive != drive ||
        listing.Searches >= 2 || listing.LastSearch != SearchCount || strcmp(listing.HostPath, hostPath) != 0)
        return NoListing;
    unsigned release = LetGoCount;
    while (release > 0 && !(LetGoOf[release - 1].Listing == index && LetGoOf[release - 1].EntryIndex == ReleasedListing))
        --release;
    if (release == 0)
        return NoListing;
    EXPECT_POOL(listing.Holders > 0);
    for (unsigned i = release; i < LetGoCount; ++i)
        LetGoOf[i - 1] = LetGoOf[i];
    --LetGoCount;
    for (unsigned i = 0; i < LetGoCount; ++i)
        if (LetGoOf[i].Listing == index && LetGoOf[i].EntryIndex != ReleasedListing &&
            LetGoOf[i].Generation == listing.Generation)
            ForgetListedEntry(index, static_cast<unsigned>(LetGoOf[i].EntryIndex));
    LastLetGo = NoListing;
    ++SearchCount;
    listing.LastSearch = SearchCount;
    ++listing.Searches;
    return index;
}

}  // namespace

unsigned ReadAheadThreads() {
    if (ThreadCount < 0) {
        CoresOfTheRun = CoresToRunOn();
        const ThreadCounts& counts = ThreadsOfTheRun();
        ThreadCount = 0;
        if (counts.Search > 0)
            StartWorkers(counts.Search, counts.SearchGrown);
    }
    return static_cast<unsigned>(ThreadCount);
}

void NoteWholeSearch(const FcbName& pattern) {
    NotePattern(pattern);
}

void NoteAttributesSearch() {
    NoteFilesAttributesWanted();
}

int TakeListing(uint8_t drive, const char* hostPath) {
    int takenOver = TakeOver(drive, hostPath);
    if (takenOver != NoListing)
        return takenOver;
    LockAsProgramThread();
    ApplyLetGo();
    ++SearchCount;
    int index = hostPath != nullptr ? FindListing(drive, hostPath) : NoListing;
    if (index != NoListing && !IsFresh(Listings[index])) {
        if (Listings[index].Holders == 0)
            Expire(Listings[index]);
        index = NoListing;
    }
    if (index == NoListing) {
        pthread_mutex_unlock(&Lock);
        return NoListing;
    }
    Listing& listing = Listings[index];
    ++listing.Holders;
    listing.LastSearch = SearchCount;
    ++listing.Searches;
    ExpirePassed(listing);
    RequestTopUp();
    if (listing.State == ListingState::Queued || listing.State == ListingState::Reading)
        WalkCaughtUp = true;
    if (listing.State == ListingState::Listed) {
        // Read already, as the walk mostly finds them: no more turns under
        // the lock.
        bool listed = !listing.Expired;
        pthread_mutex_unlock(&Lock);
        if (!listed) {
            ReleaseListing(index);
            return NoListing;
        }
        return index;
    }
    if (listing.State == ListingState::Queued) {
        // Nobody has started on it: sooner read here than waited for.
        listing.State = ListingState::Reading;
        ++listing.Users;
        pthread_mutex_unlock(&Lock);
        bool outOfDescriptors = false;
        bool read = ReadListing(listing, outOfDescriptors);
        LockAsProgramThread();
        FinishReading(index, read, outOfDescriptors);
        LeaveListing(listing);
        pthread_mutex_unlock(&Lock);
    } else {
        pthread_mutex_unlock(&Lock);
        if (!AwaitReading(listing)) {
            ReleaseListing(index);
            return NoListing;
        }
    }
    LockAsProgramThread();
    bool listed = listing.State == ListingState::Listed && !listing.Expired;
    pthread_mutex_unlock(&Lock);
    if (!listed) {
        ReleaseListing(index);
        return NoListing;
    }
    return index;
}

int StartListing(uint8_t drive, const char* hostPath, int fd, const char* records, long length, bool whole, int parent,
                 unsigned position) {
    if (length > static_cast<long>(ListingBufferSize))
        return NoListing;
    LockAsProgramThread();
    ApplyLetGo();
    int previous = whole ? FindListing(drive, hostPath) : NoListing;
    uint32_t previousGeneration = 0;
    if (previous != NoListing) {
        previousGeneration = Listings[previous].Generation;
        Expire(Listings[previous]);
    }
    int index = FreeListing();
    if (index == NoListing || Listings[index].State != ListingState::Free) {
        pthread_mutex_unlock(&Lock);
        return NoListing;
    }
    Listing& listing = Listings[index];
    EXPECT_POOL(listing.Users == 0 && listing.Holders == 0 && listing.Fd < 0);
    listing.State = ListingState::Reading;
    ++listing.Generation;
    listing.LastSearch = SearchCount;
    listing.Searches = 1;
    listing.Parent = NoListing;
    listing.Expired = false;
    listing.Holders = 1;
    listing.Users = 1;
    listing.Drive = drive;
    listing.Whole = whole && strlen(hostPath) < sizeof listing.HostPath;
    listing.IdentityKnown = false;
    listing.Fd = fd;
    snprintf(listing.HostPath, sizeof listing.HostPath, "%s", listing.Whole ? hostPath : "");
    listing.PathHash = HashOfPath(drive, listing.HostPath);
    listing.NamesReady = false;
    SetRank(listing, parent, position);
    if (previous != NoListing)
        AdoptReadAhead(previous, previousGeneration, index);
    ExpirePassed(listing);
    pthread_mutex_unlock(&Lock);
    // The search has named these records itself: the listing's names are
    // for the searches that take it later, which name them again.
    bool held = GrowArena(listing.Names.Memory, ListingArenaBytes);
    if (held)
        memcpy(listing.Names.Memory.Base, records, static_cast<size_t>(length));
    listing.Length = held ? length : 0;
    IndexRecords(listing);
    LockAsProgramThread();
    FinishReading(index, held, false);
    RequestTopUp();
    LeaveListing(listing);
    pthread_mutex_unlock(&Lock);
    return index;
}

const char* ListingRecords(int listing, long& length) {
    length = Listings[listing].Length;
    return Listings[listing].Names.Memory.Base;
}

const DirectoryNames* ListedNames(int listing, unsigned& gone) {
    const Listing& held = Listings[listing];
    gone = held.GoneCount;
    return held.NamesReady ? &held.Names : nullptr;
}

int ListingFd(int listing) {
    return Listings[listing].Fd;
}

// A held listing keeps its generation: no lock is needed to read it.
uint32_t ListingGeneration(int listing) {
    return Listings[listing].Generation;
}

void ForgetListedEntryOf(int listing, uint32_t generation, unsigned index) {
    DeferLetGo(listing, generation, static_cast<int>(index));
}

bool ListingIdentity(int listing, uint32_t& timeDate, uint64_t& device, uint64_t& inode) {
    const Listing& held = Listings[listing];
    if (!held.IdentityKnown)
        return false;
    timeDate = held.TimeDate;
    device = held.Device;
    inode = held.Inode;
    return true;
}

bool ListedStatus(int index, unsigned entryIndex, DosErrorCode& code, EntryStatus& status) {
    Listing& listing = Listings[index];
    if (entryIndex >= listing.Count) {
        code = DosError::FileNotFound;
        return true;
    }
    ListedEntry& entry = listing.Entries[entryIndex];
    bool looked = false;
    while (entry.Ready.load(std::memory_order_acquire) == 0) {
        LockAsProgramThread();
        if (listing.NextToClaim <= entryIndex) {
            // Still unclaimed: found here, with the ones before it.
            unsigned first = listing.NextToClaim;
            listing.NextToClaim = entryIndex + 1;
            ++listing.Users;
            pthread_mutex_unlock(&Lock);
            bool subdirectories = Classify(listing, first, entryIndex + 1);
            LockAsProgramThread();
            if (subdirectories)
                RequestTopUp();
            LeaveListing(listing);
            pthread_mutex_unlock(&Lock);
            break;
        }
        if (listing.NextToClaim < listing.Count) {
            // Claimed by a worker: rather than sleep until it is found, this
            // thread finds the next run of statuses itself meanwhile, so
            // that it waits only where no work is left to take (with one
            // worker, waiting for each status cost two system calls).
            unsigned first = listing.NextToClaim;
            unsigned last = first + ClaimSize < listing.Count ? first + ClaimSize : listing.Count;
            listing.NextToClaim = last;
            ++listing.Users;
            pthread_mutex_unlock(&Lock);
            bool subdirectories = Classify(listing, first, last);
            LockAsProgramThread();
            if (subdirectories)
                RequestTopUp();
            LeaveListing(listing);
            pthread_mutex_unlock(&Lock);
            continue;
        }
        WalkCaughtUp = true;
        if (ProgramThreadMaySpin.load(std::memory_order_relaxed) && !looked) {
            looked = true;
            pthread_mutex_unlock(&Lock);
            if (SpinUntil([&entry] { return entry.Ready.load(std::memory_order_acquire) != 0; }))
                break;
            continue;
        }
        uint32_t seen = PrepareToSleepFor(ProgressMade, StatusFoundCondition(index, entryIndex));
        if (entry.Ready.load(std::memory_order_seq_cst) != 0) {
            CancelSleep(ProgressMade);
            pthread_mutex_unlock(&Lock);
            break;
        }
        // Claimed, so its claimant, a user of the listing until it has
        // published the status, ends the wait.
        EXPECT_POOL(listing.Users > 0);
        pthread_mutex_unlock(&Lock);
        if (Sleep(ProgressMade, seen, WaitEnds::Break, -1, [&entry] { return entry.Ready.load() == 0; }) ==
            Slept::Broken)
            return false;
    }
    // Workers still read a published status (to find directories to read
    // ahead), so the program's thread never writes it: an erased entry is
    // marked Gone instead.
    code = entry.Gone ? DosError::FileNotFound : entry.Code;
    status = entry.Status;
    return true;
}

void ForgetListedEntry(int listing, unsigned index) {
    ListedEntry& entry = Listings[listing].Entries[index];
    if (index < Listings[listing].Count && entry.Ready.load(std::memory_order_acquire) != 0 && !entry.Gone) {
        entry.Gone = true;
        ++Listings[listing].GoneCount;
    }
}

bool IsListedEntryGone(int listing, unsigned index) {
    return index < Listings[listing].Count && Listings[listing].Entries[index].Gone;
}

void ReleaseListing(int index) {
    DeferLetGo(index, 0, ReleasedListing);
    LastLetGo = index;
}

void DropListings() {
    if (ThreadCount <= 0)
        return;
    LockAsProgramThread();
    ApplyLetGo();
    for (Listing& listing : Listings)
        if (IsCached(listing) && listing.Holders == 0)
            Expire(listing);
    pthread_mutex_unlock(&Lock);
}

void StopReadAhead() {
    if (ThreadCount <= 0)
        return;
    LockAsProgramThread();
    ApplyLetGo();
    // A break does not end this wait: the drive table must not change
    // under a worker. Each user leaves (LeaveListing) and so wakes it.
    (void)AwaitProgress([] {
        bool busy = false;
        for (Listing& listing : Listings) {
            if (listing.State != ListingState::Free)
                Expire(listing);
            busy = busy || listing.Users > 0;
        }
        return !busy;
    }, WaitEnds::Woken, AnyCondition);
    CloseHandedOver();
    pthread_mutex_unlock(&Lock);
}
