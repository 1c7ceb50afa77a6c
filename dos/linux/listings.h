// Linux back end, the read-ahead (readahead.h): the table of listings, the
// lock that every change of a listing's state is made under, and the rules
// of those states, the protocol that readahead.h gives. The files of the
// read-ahead alone include this: classify.h reads and classifies a listing,
// lookahead.h picks the directories to read next, searchworkers.h runs the
// workers, readahead.cpp serves the searches.
//
// Every function here runs under Lock, held by its caller, but where it
// says otherwise. The invariants of the protocol are checked (EXPECT_POOL,
// pool.h) where a listing changes state.
#pragma once

#include <dirent.h>
#include <pthread.h>
#include <stddef.h>
#include <stdint.h>

#include <atomic>

#include "dos/dos.h"
#include "dos/linux/capacities.h"
#include "dos/linux/pool.h"
#include "dos/linux/listingsizes.h"
#include "dos/linux/entries.h"
#include "dos/shortnames.h"

namespace ReadAhead {
// Every search may hold one listing, and ReadAheadLimit more are read ahead.
constexpr unsigned ListingCount = 48 + ReadAheadLimit;

constexpr unsigned RankCapacity = 40;

// Workers on one listing share its descriptor, whose use counts bounce
// between their caches: each takes a run of entries at a time.
constexpr unsigned ClaimSize = 32;

// Room for one more directory entry of the longest name.
constexpr long EntryRoom = 280;

// The arena of a listing's records and names, mapped whole where its place
// is first used: room for the records and the naming of a whole listing,
// which retires no name (shortnames.h). So the workers only ever map one,
// never move one (a moved mapping would land where another thread's arena
// lay, which the thread sanitizer cannot follow).
constexpr size_t ListingArenaBytes = 256 * 1024;
static_assert(NamingBytes(ListingBufferSize, ListingEntryCapacity, 0) <= ListingArenaBytes,
              "a listing's arena holds its names");

enum class ListingState : uint8_t { Free, Queued, Reading, Listed };
struct ListedEntry {
    std::atomic<uint8_t> Ready;
    bool Gone;        // the program erased it; read and written by its thread alone
    uint16_t Offset;  // of its record
    DosErrorCode Code;
    EntryStatus Status;
};

struct Listing {
    ListingState State;
    bool Expired;  // no longer found by path; freed once unheld and unused
    bool Whole;
    bool Pending;  // on the work list
    bool IdentityKnown;
    uint8_t Drive;
    uint8_t RankDepth;
    uint16_t Users;    // threads working on it now
    uint16_t Holders;  // searches holding it
    uint32_t Generation;  // counts its uses of the table place
    uint32_t PathHash;    // of Drive and HostPath, for a whole listing
    // The search that last took or made it, or 0 for one read ahead and not
    // taken yet; and how many have.
    uint32_t LastSearch;
    uint8_t Searches;
    int Parent;
    uint32_t ParentGeneration;
    unsigned Count;
    unsigned GoneCount;  // entries marked Gone; the program's thread's alone
    unsigned NextToClaim;
    unsigned QueuedUpTo;  // entries before it are queued, or no directories to read
    int Fd;
    long Length;
    uint32_t TimeDate;
    uint64_t Device;
    uint64_t Inode;
    uint16_t Rank[RankCapacity];
    char HostPath[HostPathCapacity];
    ListedEntry Entries[ListingEntryCapacity];
    // The records, at most ListingBufferSize bytes of them from the start
    // of the arena, which the place keeps from one use to the next; and,
    // where NamesReady, the DOS names of a whole listing after them, given
    // by the thread that read it, as a search would give them in a
    // directory with no names retired (NameListing, classify.h).
    DirectoryNames Names;
    bool NamesReady;
};

// The table is mapped where the pool starts (StartWorkers), zero bytes as a
// table of static storage would be, and every member's start value is its
// zero; until then, and in a run without the pool, it holds no listing.
struct ListingTable {
    Listing* First = nullptr;
    Listing& operator[](size_t index) const { return First[index]; }
    Listing* begin() const { return First; }
    Listing* end() const { return First != nullptr ? First + ListingCount : nullptr; }
};
extern ListingTable Listings;
extern int PendingList[ListingCount];
extern unsigned PendingCount;
// Held for a few hundred instructions at a time: waiters spin a little
// before they sleep, the program's thread longer (LockAsProgramThread). A
// line of its own, so that a waiter's tries do not slow the holder.
extern pthread_mutex_t Lock;
extern unsigned IdleWorkers;
// The searches have moved on, so the read-ahead may be filled up again.
// The program's thread only says so; a worker does it, at its next turn.
extern bool TopUpDue;
extern thread_local bool OnWorkerThread;
extern int ClosingFds[ListingCount];
extern unsigned ClosingCount;
// Idle workers sleep on WorkArrived, the program's thread on ProgressMade
// (pool.h); each looks at what it waits for under Lock, or at an entry's
// Ready, after it counts itself asleep.
extern Event WorkArrived;
extern Event ProgressMade;
// Whether the program's thread looks a while before it sleeps (SpinUntil):
// where the search workers and it have a core each, and one is left for
// the erases. Set under Lock.
extern std::atomic<bool> ProgramThreadMaySpin;
extern unsigned CoresOfTheRun;
// Bumped, under Lock, each time a listing has been read, so that the
// program's thread waiting for one sees it without the lock.
extern std::atomic<uint32_t> ListingsRead;
extern int ThreadCount;
// Under Lock: the workers started, which a pool of the machine's own choice
// grows up to GrowthLimit while its workers wait on the disk.
extern unsigned RunningWorkers;
// Under Lock: the walk has caught up with the read-ahead since the pool last
// grew, and found a listing not yet read or a status not yet found.
extern bool WalkCaughtUp;
extern uint32_t SearchCount;
// How many listings may wait unheld: ReadAheadLimit, fewer where the
// process may open few descriptors, so that the read-ahead never takes one
// that the walk needs; 0 once a read-ahead found none left, for the rest of
// the run. Descriptors are then closed at once, never handed over.
extern unsigned ReadAheadBudget;

// What the program's thread waits for on ProgressMade (PrepareToSleepFor,
// pool.h): the read of a listing, or one status in it.
constexpr uint32_t ListingReadCondition(int listing) {
    return static_cast<uint32_t>(listing) << 16 | 0xffff;
}
constexpr uint32_t StatusFoundCondition(int listing, unsigned index) {
    return static_cast<uint32_t>(listing) << 16 | index;
}
static_assert(ListingEntryCapacity < 0xffff && ListingCount < 0xffff, "conditions of a listing overlap");

// After a status or a listing is published (a status by a sequentially
// consistent store of its Ready, a listing under Lock), or a listing left:
// wakes the program's thread where it waits for `condition` or for any
// progress.
void ReportProgress(uint32_t condition = AnyCondition);

// Under Lock: wakes as many idle workers as `parts` of new work need.
void SignalWork(unsigned parts);

int CompareRanks(const uint16_t* a, unsigned aDepth, const uint16_t* b, unsigned bDepth);

int CompareListings(const Listing& a, const Listing& b);

const struct dirent64* RecordAt(const Listing& listing, unsigned index);

// A descriptor that the program's thread lets go of is closed by a worker,
// at its next turn: the close is off the walk's path.
void CloseListingFd(int fd);

// Closes what the program's thread has handed over: by a worker, or by the
// program's thread once the pool is stopped. Called under Lock, which it
// lets go of while it closes.
void CloseHandedOver();

void FreeIfDone(Listing& listing);

void Expire(Listing& listing);

// Drops a listing that the walk still needs, to make room for one it needs
// sooner; its directory may be queued again later.
void Evict(Listing& listing);

bool IsCached(const Listing& listing);

bool HasWork(const Listing& listing);

// A listing read is classified a run of entries at a time. The thread that
// read it takes one run itself (a worker next, the program's thread as its
// search needs the statuses), so that a small directory costs no wake-up:
// on a directory of many small sub-directories, which is not read ahead,
// waking a worker for each cost more than the statuses it found.
void AddWork(int index);

int PickWork();

// Whether the search numbered SearchCount may take `listing`: one read
// ahead for the directory that a held listing shows, or the one that the
// search just before it took or made, for the two searches that a walk
// makes of each directory. Any other would show the directory as it was
// some searches ago.
bool IsFresh(const Listing& listing);

uint32_t HashOfPath(uint8_t drive, const char* hostPath);

int FindListing(uint8_t drive, const char* hostPath);

// A listing nobody uses, making one free where needed by dropping the
// unheld one that a depth-first walk reaches last.
int FreeListing();

// Drops the unheld listings that come before `taken` in the walk's order:
// a depth-first walk has passed them.
void ExpirePassed(const Listing& taken);

void SetRank(Listing& listing, int parent, unsigned position);

// The search has read afresh a directory that a worker had begun to read
// ahead: what was read ahead below the old listing now counts as shown by
// the new one, so that the walk does not read all of it again.
void AdoptReadAhead(int previous, uint32_t previousGeneration, int adopting);

// The program's thread, which the walk waits for, takes Lock after tries
// of a while where it may spin: a worker's turn under the lock (topping up
// the read-ahead, picking work) may last longer than the mutex's own tries.
void LockAsProgramThread();

// The thread that set the listing Reading always moves it on, read or not,
// so that a search waiting for it wakes and, where the read failed, reads
// the directory itself. A failed read leaves an expired listing of no
// entries.
void FinishReading(int index, bool read, bool outOfDescriptors);

void LeaveListing(Listing& listing);
}  // namespace ReadAhead
