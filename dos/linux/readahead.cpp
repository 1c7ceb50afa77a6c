// Linux back end: may use POSIX threads (mutexes, condition variables) and
// signals, getdents64, statx, fcntl, getrlimit, getrusage and mmap, C++ atomics,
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
// Threads sleep on condition variables of the one lock; what a thread sees
// of another's work comes from the lock or from sequentially consistent
// atomics, both of which the thread sanitizer follows.
#include "dos/linux/readahead.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

#include "dos/linux/capacities.h"
#include "dos/linux/drivetable.h"
#include "dos/linux/entries.h"
#include "dos/linux/pool.h"
#include "dos/linux/safeopen.h"
#include "dos/platform.h"

namespace {

// Every search may hold one listing, and ReadAheadLimit more are read ahead.
constexpr unsigned ListingCount = 48 + ReadAheadLimit;
constexpr unsigned RankCapacity = 40;
// Workers on one listing share its descriptor, whose use counts bounce
// between their caches: each takes a run of entries at a time.
constexpr unsigned ClaimSize = 32;
// Room for one more directory entry of the longest name.
constexpr long EntryRoom = 280;

// Descriptors that the walk may need beside those of the read-ahead: one for
// each search, and the program's own files and directories.
constexpr unsigned DescriptorsForTheWalk = 128;

enum class ListingState : uint8_t { Free, Queued, Reading, Listed };

// The invariants of the protocol in readahead.h, checked in the debug and
// sanitizer builds where a listing changes state; a broken one ends the
// program at once, naming the line.
#if !defined(NDEBUG) || defined(TORQIN_CHECK_POOL)
[[noreturn]] void PoolBroken(const char* condition, int line) {
    fprintf(stderr, "readahead.cpp:%d: the pool's protocol is broken: %s\n", line, condition);
    abort();
}
#define EXPECT_POOL(condition) ((condition) ? (void)0 : PoolBroken(#condition, __LINE__))
#else
#define EXPECT_POOL(condition) ((void)0)
#endif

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
    // The search that last took or made it, or 0 for one read ahead and not
    // taken yet; and how many have.
    uint32_t LastSearch;
    uint8_t Searches;
    int Parent;
    uint32_t ParentGeneration;
    unsigned Count;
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
    alignas(8) char Records[ListingBufferSize];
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
ListingTable Listings;
int PendingList[ListingCount];
unsigned PendingCount = 0;
// Held for a few hundred instructions at a time: waiters spin a little
// before they sleep, the program's thread longer (LockAsProgramThread). A
// line of its own, so that a waiter's tries do not slow the holder.
alignas(64) pthread_mutex_t Lock = PTHREAD_ADAPTIVE_MUTEX_INITIALIZER_NP;
unsigned IdleWorkers = 0;
// The searches have moved on, so the read-ahead may be filled up again.
// The program's thread only says so; a worker does it, at its next turn.
bool TopUpDue = false;
thread_local bool OnWorkerThread = false;
int ClosingFds[ListingCount];
unsigned ClosingCount = 0;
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
// How many listings may wait unheld: ReadAheadLimit, fewer where the
// process may open few descriptors, so that the read-ahead never takes one
// that the walk needs; 0 once a read-ahead found none left, for the rest of
// the run. Descriptors are then closed at once, never handed over.
unsigned ReadAheadBudget = ReadAheadLimit;

// Idle workers wait on WorkArrived, the program's thread on ProgressMade,
// both under Lock. MainWaiting says that the program's thread waits, or is
// about to, so that a worker signals only then.
pthread_cond_t WorkArrived = PTHREAD_COND_INITIALIZER;
pthread_cond_t ProgressMade;
std::atomic<bool> MainWaiting{false};
// Whether the program's thread looks a while before it sleeps (SpinUntil):
// where the search workers and it have a core each, and one is left for
// the erases. Set under Lock.
std::atomic<bool> ProgramThreadMaySpin{false};
unsigned CoresOfTheRun = 1;
// Bumped, under Lock, each time a listing has been read, so that the
// program's thread waiting for one sees it without the lock.
std::atomic<uint32_t> ListingsRead{0};

int ThreadCount = -1;  // started at first; not decided yet
// Under Lock: the workers started, which a pool of the machine's own choice
// grows up to GrowthLimit while its workers wait on the disk.
unsigned RunningWorkers = 0;
unsigned GrowthLimit = 0;
// Whether the pool may still grow; read by workers without Lock to decide
// whether to look at their reads at all.
std::atomic<bool> MayGrow{false};
// The blocks that this worker had read from a disk when it last looked.
thread_local long BlocksRead = 0;
// Under Lock: the walk has caught up with the read-ahead since the pool last
// grew, and found a listing not yet read or a status not yet found.
bool WalkCaughtUp = false;
uint32_t SearchCount = 0;
pthread_t Workers[MaxReadAheadThreads];
// Mapped with the table, for as many workers as the pool may grow to.
PoolStack* WorkerStacks = nullptr;

// After a status or a listing is published: a status by a sequentially
// consistent store of its Ready, a listing under Lock (which `locked` says
// this thread holds). Either this thread sees the program's thread waiting
// and signals it under Lock, where that thread either sleeps already or has
// yet to look; or that thread, which says it waits with a sequentially
// consistent store before it looks (WaitForProgress), sees what was
// published.
void ReportProgress(bool locked) {
    if (!MainWaiting.load(std::memory_order_seq_cst))
        return;
    if (!locked)
        pthread_mutex_lock(&Lock);
    pthread_cond_signal(&ProgressMade);
    if (!locked)
        pthread_mutex_unlock(&Lock);
}

// A wait of the program's thread, under Lock: MainWaiting set, then a look
// at what it waits for, then this, which sleeps until a worker reports
// progress or a tenth of a second has passed; false once a break is
// pending.
bool WaitForProgress() {
    struct timespec until;
    clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_nsec += 100 * 1000 * 1000;
    if (until.tv_nsec >= 1000 * 1000 * 1000) {
        until.tv_nsec -= 1000 * 1000 * 1000;
        ++until.tv_sec;
    }
    pthread_cond_timedwait(&ProgressMade, &Lock, &until);
    return !Platform::BreakRequested();
}

// Under Lock: wakes as many idle workers as `parts` of new work need.
void SignalWork(unsigned parts) {
    if (parts >= IdleWorkers)
        pthread_cond_broadcast(&WorkArrived);
    else
        for (unsigned i = 0; i < parts; ++i)
            pthread_cond_signal(&WorkArrived);
}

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
    return reinterpret_cast<const struct dirent64*>(listing.Records + listing.Entries[index].Offset);
}

// The rest under Lock, but where a function says otherwise.

// A descriptor that the program's thread lets go of is closed by a worker,
// at its next turn: the close is off the walk's path.
void CloseListingFd(int fd) {
    if (OnWorkerThread || ClosingCount == ListingCount || ReadAheadBudget == 0)
        close(fd);
    else
        ClosingFds[ClosingCount++] = fd;
}

// Closes what the program's thread has handed over: by a worker, or by the
// program's thread once the pool is stopped. Called under Lock, which it
// lets go of while it closes.
void CloseHandedOver() {
    int fds[ListingCount];
    unsigned count = ClosingCount;
    memcpy(fds, ClosingFds, count * sizeof fds[0]);
    ClosingCount = 0;
    pthread_mutex_unlock(&Lock);
    for (unsigned i = 0; i < count; ++i)
        close(fds[i]);
    pthread_mutex_lock(&Lock);
}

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
}

void Expire(Listing& listing) {
    // A search takes a Queued listing by reading it at once.
    EXPECT_POOL(listing.State != ListingState::Queued || listing.Holders == 0);
    listing.Expired = true;
    FreeIfDone(listing);
}

// Drops a listing that the walk still needs, to make room for one it needs
// sooner; its directory may be queued again later.
void Evict(Listing& listing) {
    if (listing.LastSearch == 0 && listing.Parent != NoListing && listing.RankDepth > 0) {
        Listing& above = Listings[listing.Parent];
        unsigned index = listing.Rank[listing.RankDepth - 1];
        if (above.Generation == listing.ParentGeneration && index < above.QueuedUpTo)
            above.QueuedUpTo = index;
    }
    Expire(listing);
}

bool IsCached(const Listing& listing) {
    return listing.State != ListingState::Free && !listing.Expired;
}

bool HasWork(const Listing& listing) {
    return !listing.Expired && (listing.State == ListingState::Queued ||
                                (listing.State == ListingState::Listed && listing.NextToClaim < listing.Count));
}

// A listing read is classified a run of entries at a time. The thread that
// read it takes one run itself (a worker next, the program's thread as its
// search needs the statuses), so that a small directory costs no wake-up:
// on a directory of many small sub-directories, which is not read ahead,
// waking a worker for each cost more than the statuses it found.
void AddWork(int index) {
    Listing& listing = Listings[index];
    if (!listing.Pending && HasWork(listing)) {
        listing.Pending = true;
        PendingList[PendingCount++] = index;
    }
    unsigned runs = (listing.Count + ClaimSize - 1) / ClaimSize;
    unsigned parts = listing.State == ListingState::Queued ? 1 : (runs > 0 ? runs - 1 : 0);
    if (parts > 0)
        SignalWork(parts);
}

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
            PendingList[i] = PendingList[--PendingCount];
            continue;
        }
        if (best == NoListing || CompareListings(Listings[index], Listings[best]) < 0)
            best = index;
        ++i;
    }
    return best;
}

// Whether the search numbered SearchCount may take `listing`: one read
// ahead for the directory that a held listing shows, or the one that the
// search just before it took or made, for the two searches that a walk
// makes of each directory. Any other would show the directory as it was
// some searches ago.
bool IsFresh(const Listing& listing) {
    if (listing.Searches >= 2)
        return false;
    if (listing.LastSearch != 0)
        return listing.LastSearch + 1 == SearchCount;
    if (listing.Parent == NoListing)
        return false;
    const Listing& parent = Listings[listing.Parent];
    return parent.Generation == listing.ParentGeneration && parent.Holders > 0;
}

int FindListing(uint8_t drive, const char* hostPath) {
    for (unsigned i = 0; i < ListingCount; ++i) {
        const Listing& listing = Listings[i];
        if (IsCached(listing) && listing.Whole && listing.Drive == drive && strcmp(listing.HostPath, hostPath) == 0)
            return static_cast<int>(i);
    }
    return NoListing;
}

// A listing nobody uses, making one free where needed by dropping the
// unheld one that a depth-first walk reaches last.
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
    if (latest != NoListing)
        Evict(Listings[latest]);
    return latest;
}

// Drops the unheld listings that come before `taken` in the walk's order:
// a depth-first walk has passed them.
void ExpirePassed(const Listing& taken) {
    for (Listing& listing : Listings)
        if (&listing != &taken && IsCached(listing) && listing.Holders == 0 && CompareListings(listing, taken) < 0)
            Expire(listing);
}

void SetRank(Listing& listing, int parent, unsigned position) {
    listing.RankDepth = 0;
    if (parent == NoListing || Listings[parent].RankDepth >= RankCapacity)
        return;
    const Listing& above = Listings[parent];
    memcpy(listing.Rank, above.Rank, above.RankDepth * sizeof above.Rank[0]);
    listing.Rank[above.RankDepth] = static_cast<uint16_t>(position);
    listing.RankDepth = static_cast<uint8_t>(above.RankDepth + 1);
}

// Indexes the records; outside Lock, by the one thread that fills them.
void IndexRecords(Listing& listing) {
    unsigned count = 0;
    for (long at = 0; at < listing.Length && count < ListingEntryCapacity;) {
        ListedEntry& entry = listing.Entries[count++];
        entry.Ready.store(0, std::memory_order_relaxed);
        entry.Gone = false;
        entry.Offset = static_cast<uint16_t>(at);
        at += reinterpret_cast<const struct dirent64*>(listing.Records + at)->d_reclen;
    }
    listing.Count = count;
    listing.NextToClaim = 0;
    listing.QueuedUpTo = 0;
}

// Opens and reads a queued listing; outside Lock, by the thread that set it
// Reading. False when the directory cannot be read or is too large to hold;
// `outOfDescriptors` then says whether the open found no descriptor free.
bool ReadListing(Listing& listing, bool& outOfDescriptors) {
    outOfDescriptors = false;
    int fd = SafeOpen(Drives[listing.Drive].RootFd, listing.HostPath, O_RDONLY | O_DIRECTORY);
    if (fd < 0) {
        outOfDescriptors = errno == EMFILE || errno == ENFILE;
        return false;
    }
    listing.Fd = fd;
    struct statx st;
    if (statx(fd, "", AT_EMPTY_PATH, STATX_INO | STATX_MTIME, &st) == 0) {
        listing.TimeDate = PackDosTime(st.stx_mtime.tv_sec);
        listing.Device = static_cast<uint64_t>(st.stx_dev_major) << 32 | st.stx_dev_minor;
        listing.Inode = st.stx_ino;
        listing.IdentityKnown = true;
    }
    long end = 0;
    for (;;) {
        if (end > 0 && static_cast<long>(sizeof listing.Records) - end < EntryRoom)
            return false;
        ssize_t length = getdents64(fd, listing.Records + end, sizeof listing.Records - end);
        if (length < 0)
            return false;
        if (length == 0)
            break;
        end += length;
    }
    listing.Length = end;
    IndexRecords(listing);
    return true;
}

// Whether the entry at `index` is a sub-directory that a walk may enter
// (one that is hidden or system it enters only at its start); false too
// while its status is unknown.
bool IsSubdirectoryToRead(const Listing& above, unsigned index) {
    const ListedEntry& entry = above.Entries[index];
    constexpr uint8_t Passed = Attribute::Hidden | Attribute::System;
    return entry.Ready.load(std::memory_order_acquire) != 0 && entry.Code == DosError::None &&
           (entry.Status.Attributes & Attribute::Directory) != 0 && (entry.Status.Attributes & Passed) == 0;
}

// The extensions of the whole searches' patterns, three characters under a
// mark that the place is used, each in one word that a worker reads whole;
// EveryFileWhole once a pattern says more than an extension, or no place is
// left. A worker that misses a pattern noted meanwhile costs a search one
// look of its own.
constexpr unsigned WholePatternCapacity = 4;
std::atomic<uint32_t> WholeExtensions[WholePatternCapacity];
std::atomic<bool> EveryFileWhole{false};

uint32_t PackExtension(const char* extension) {
    return 1u << 24 | static_cast<uint32_t>(static_cast<uint8_t>(extension[0])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(extension[1])) << 8 | static_cast<uint8_t>(extension[2]);
}

// Whether a whole search may want the regular file `hostName`. Its DOS
// extension is taken to be the first three characters, in upper case, of
// the host name's last extension, as it is for every name that is its own
// DOS name; a long name's short name may differ.
bool MayBeWantedWhole(const char* hostName) {
    if (EveryFileWhole.load(std::memory_order_relaxed))
        return true;
    char extension[3] = {' ', ' ', ' '};
    const char* dot = strrchr(hostName, '.');
    if (dot != nullptr && dot != hostName)
        for (unsigned i = 0; i < 3 && dot[1 + i] != '\0'; ++i)
            extension[i] = DosUpper(dot[1 + i]);
    for (const std::atomic<uint32_t>& place : WholeExtensions) {
        uint32_t packed = place.load(std::memory_order_relaxed);
        if (packed == 0)
            return false;
        bool matches = true;
        for (unsigned i = 0; i < 3; ++i) {
            char wanted = static_cast<char>(packed >> (16 - 8 * i));
            matches = matches && (wanted == '?' || wanted == extension[i]);
        }
        if (matches)
            return true;
    }
    return false;
}

// Outside Lock: finds the statuses of the claimed entries; true when one
// of them is a sub-directory that may be read ahead.
bool Classify(Listing& listing, unsigned first, unsigned last) {
    bool subdirectories = false;
    for (unsigned index = first; index < last; ++index) {
        ListedEntry& entry = listing.Entries[index];
        const struct dirent64* record = RecordAt(listing, index);
        const char* name = record->d_name;
        bool visible = record->d_type == DT_UNKNOWN || record->d_type == DT_REG || record->d_type == DT_DIR;
        if (!visible || strcmp(name, ".") == 0 || strcmp(name, "..") == 0) {
            entry.Code = DosError::FileNotFound;
        } else if (record->d_type == DT_REG && !MayBeWantedWhole(name)) {
            StatEntryAttributes(listing.Fd, name, Drives[listing.Drive], entry.Status);
            entry.Code = DosError::None;
        } else {
            entry.Code = StatEntry(listing.Fd, name, Drives[listing.Drive], entry.Status);
        }
        entry.Ready.store(1, std::memory_order_seq_cst);
        ReportProgress(false);
        subdirectories = subdirectories || IsSubdirectoryToRead(listing, index);
    }
    return subdirectories;
}

// The next sub-directory that `above` may have read ahead, skipping the
// entries that are no such; false when there is none yet.
bool NextToQueue(Listing& above, unsigned& index) {
    if (above.State != ListingState::Listed || above.Expired || !above.Whole || above.RankDepth >= RankCapacity)
        return false;
    while (above.QueuedUpTo < above.Count) {
        const ListedEntry& entry = above.Entries[above.QueuedUpTo];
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

// Queues the listing of the sub-directory at `index` of `parent`; false
// when no place is free.
bool QueueSubdirectory(int parent, unsigned index) {
    Listing& above = Listings[parent];
    if (ReadAheadBudget == 0)
        return false;
    char path[HostPathCapacity];
    const char* name = RecordAt(above, index)->d_name;
    bool atRoot = strcmp(above.HostPath, ".") == 0;
    size_t used = atRoot ? 0 : strlen(above.HostPath);
    size_t length = strlen(name);
    if (used + 1 + length >= sizeof path)
        return true;
    if (!atRoot) {
        memcpy(path, above.HostPath, used);
        path[used++] = '/';
    }
    memcpy(path + used, name, length + 1);
    if (FindListing(above.Drive, path) != NoListing)
        return true;
    int chosen = NoListing;
    for (unsigned i = 0; i < ListingCount && chosen == NoListing; ++i)
        if (Listings[i].State == ListingState::Free && Listings[i].Users == 0)
            chosen = static_cast<int>(i);
    if (chosen == NoListing)
        return false;
    Listing& listing = Listings[chosen];
    EXPECT_POOL(listing.Holders == 0 && listing.Fd < 0);
    listing.State = ListingState::Queued;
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
    AddWork(chosen);
    return true;
}

// Fills the read-ahead with the directories that a depth-first walk enters
// next: of the sub-directories that the listings show and that are not
// queued yet, always the first in the walk's order, while fewer than
// ReadAheadLimit listings wait unheld, or while a waiting one comes later.
void TopUp() {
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
        unsigned ahead = 0;
        int latest = NoListing;
        for (unsigned i = 0; i < ListingCount; ++i) {
            Listing& listing = Listings[i];
            if (!IsCached(listing) || listing.Holders > 0)
                continue;
            ++ahead;
            if (listing.State == ListingState::Queued &&
                (latest == NoListing || CompareListings(listing, Listings[latest]) > 0))
                latest = static_cast<int>(i);
        }
        if (ahead >= ReadAheadBudget) {
            if (latest == NoListing)
                return;
            const Listing& last = Listings[latest];
            if (CompareRanks(last.Rank, last.RankDepth, rank, depth) <= 0)
                return;
            Evict(Listings[latest]);
        }
        if (!QueueSubdirectory(best, bestIndex))
            return;
        ++Listings[best].QueuedUpTo;
    }
}

unsigned UnheldListings() {
    unsigned unheld = 0;
    for (const Listing& listing : Listings)
        if (IsCached(listing) && listing.Holders == 0)
            ++unheld;
    return unheld;
}

// Whether a listing shows a sub-directory to read ahead.
bool AnyToQueue() {
    for (Listing& above : Listings) {
        unsigned index = 0;
        if (NextToQueue(above, index))
            return true;
    }
    return false;
}

// Called by the program's thread. A worker that is busy fills the
// read-ahead when it next looks for work; where all sleep, one is woken,
// but only once the read-ahead has run down to half, so that the program's
// thread pays for a wake-up every few directories and not for each, and
// only where there is a directory to read.
void RequestTopUp() {
    TopUpDue = true;
    if (IdleWorkers == RunningWorkers && UnheldListings() < ReadAheadBudget / 2 && AnyToQueue())
        SignalWork(1);
}

// The thread that set the listing Reading always moves it on, read or not,
// so that a search waiting for it wakes and, where the read failed, reads
// the directory itself. A failed read leaves an expired listing of no
// entries.
void FinishReading(int index, bool read, bool outOfDescriptors) {
    Listing& listing = Listings[index];
    EXPECT_POOL(listing.State == ListingState::Reading && listing.Users > 0);
    if (outOfDescriptors)
        ReadAheadBudget = 0;
    if (!read) {
        listing.Count = 0;
        listing.NextToClaim = 0;
        listing.Expired = true;
    }
    listing.State = ListingState::Listed;
    ListingsRead.fetch_add(1);
    if (!listing.Expired)
        AddWork(index);
    ReportProgress(true);
}

void LeaveListing(Listing& listing) {
    EXPECT_POOL(listing.Users > 0);
    --listing.Users;
    FreeIfDone(listing);
    ReportProgress(true);
}

// Outside Lock, by a worker after a piece of work: whether its system calls
// have read from a disk since it last looked. A listing or status that the
// kernel has cached costs a few microseconds of processor time and reads
// nothing; one that is not waits for the disk, and there more workers keep
// more reads in flight (a fresh mount walked two to three times as fast
// with twelve as with four), where on a cached tree they only compete with the
// program's thread for the kernel's locks (slower by a tenth). The counts
// are the thread's own, whatever else runs on the machine.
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

void* Work(void*);

// Under Lock, by a worker whose reads waited on the disk: one more worker,
// where the pool may grow and the walk has caught up with the read-ahead
// since the last one started. Where the walk waits for its erases instead,
// more reads in flight only make those wait longer for the disk (on fresh
// mounts of the CAD tree, fifteen workers were at times twice as slow as
// eight; the walk catches up often enough on a cold tree that this rule
// slows the growth there rather than stops it). The
// new worker starts by taking Lock, so it finds work once this thread lets
// go. Only while the read-ahead has all the descriptors it may hold: a
// worker holds none of its own but for a moment, inside StatEntry or
// StatEntryAttributes, and the
// pool grows only where the walk and the read-ahead leave plenty.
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
            ++IdleWorkers;
            pthread_cond_wait(&WorkArrived, &Lock);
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

// `grown` is the most that the pool may grow to.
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
    pthread_condattr_t monotonic;
    pthread_condattr_init(&monotonic);
    pthread_condattr_setclock(&monotonic, CLOCK_MONOTONIC);
    pthread_cond_init(&ProgressMade, &monotonic);
    pthread_condattr_destroy(&monotonic);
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

// The search has read afresh a directory that a worker had begun to read
// ahead: what was read ahead below the old listing now counts as shown by
// the new one, so that the walk does not read all of it again.
void AdoptReadAhead(int previous, uint32_t previousGeneration, int adopting) {
    for (Listing& listing : Listings)
        if (IsCached(listing) && listing.Parent == previous && listing.ParentGeneration == previousGeneration) {
            listing.Parent = adopting;
            listing.ParentGeneration = Listings[adopting].Generation;
        }
}

// The program's thread, which the walk waits for, takes Lock after tries
// of a while where it may spin: a worker's turn under the lock (topping up
// the read-ahead, picking work) may last longer than the mutex's own tries.
void LockAsProgramThread() {
    if (ProgramThreadMaySpin.load(std::memory_order_relaxed) &&
        SpinUntil([] { return pthread_mutex_trylock(&Lock) == 0; }))
        return;
    pthread_mutex_lock(&Lock);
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
    MainWaiting.store(true, std::memory_order_seq_cst);
    while (read && listing.State == ListingState::Reading) {
        // Nobody waits for a listing that nobody reads: its reader holds it
        // as a user until it has moved it on.
        EXPECT_POOL(listing.Users > 0);
        read = WaitForProgress();
    }
    MainWaiting.store(false, std::memory_order_relaxed);
    pthread_mutex_unlock(&Lock);
    return read;
}

}  // namespace

void* MapPoolMemory(size_t bytes) {
    void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return memory != MAP_FAILED ? memory : nullptr;
}

void UnmapPoolMemory(void* memory, size_t bytes) {
    if (memory != nullptr)
        munmap(memory, bytes);
}

unsigned StartPoolThreads(pthread_t* threads, PoolStack* stacks, unsigned wanted, void* (*work)(void*)) {
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &previous);
    unsigned count = 0;
    for (; count < wanted; ++count) {
        pthread_attr_t attributes;
        pthread_attr_init(&attributes);
        pthread_attr_setstack(&attributes, stacks[count], PoolWorkerStackSize);
        bool started = pthread_create(&threads[count], &attributes, work, nullptr) == 0;
        pthread_attr_destroy(&attributes);
        if (!started)
            break;
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return count;
}

unsigned DescriptorShare(unsigned keptBack, unsigned parts, unsigned most) {
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return most;
    if (limit.rlim_cur <= keptBack)
        return 0;
    rlim_t share = (limit.rlim_cur - keptBack) / parts;
    return share < most ? static_cast<unsigned>(share) : most;
}

// Whether `variable` holds a count of its setting's range (settings.h), and
// which; anything else leaves the default.
static bool WorkersSet(const char* variable, unsigned& wanted) {
    const HostSetting* setting = SettingNamed(variable);
    return setting != nullptr && ReadSettingText(*setting, getenv(variable), wanted) == SettingGiven::Yes;
}

unsigned CoresToRunOn() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return 1;
    return static_cast<unsigned>(CPU_COUNT(&set));
}

unsigned WorkersWanted(const char* variable, unsigned most, unsigned byDefault) {
    unsigned wanted = 0;
    if (WorkersSet(variable, wanted))
        return wanted < most ? wanted : most;
    unsigned cores = CoresToRunOn();
    if (cores <= 1)
        return 0;
    return cores < byDefault ? cores : byDefault;
}

unsigned ReadAheadThreads() {
    if (ThreadCount < 0) {
        unsigned cores = CoresToRunOn();
        CoresOfTheRun = cores;
        unsigned byDefault = cores >= CoresForEveryThread ? DefaultReadAheadThreads : DefaultReadAheadThreads - 1;
        unsigned wanted = WorkersWanted("DOS_SEARCH_THREADS", MaxReadAheadThreads, byDefault);
        // A count that the setting gives is kept; the machine's own choice
        // grows, while its workers wait on the disk, up to one a core.
        unsigned set = 0;
        unsigned grown = cores < GrownReadAheadThreads ? cores : GrownReadAheadThreads;
        if (WorkersSet("DOS_SEARCH_THREADS", set))
            grown = wanted;
        ThreadCount = 0;
        if (wanted > 0)
            StartWorkers(wanted, grown);
    }
    return static_cast<unsigned>(ThreadCount);
}

namespace {

void DeferLetGo(int listing, uint32_t generation, int entryIndex) {
    if (LetGoCount == LetGoCapacity) {
        LockAsProgramThread();
        ApplyLetGo();
        pthread_mutex_unlock(&Lock);
    }
    LetGoOf[LetGoCount++] = {listing, generation, entryIndex};
}

}  // namespace

int TakeListing(uint8_t drive, const char* hostPath) {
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
    SetRank(listing, parent, position);
    if (previous != NoListing)
        AdoptReadAhead(previous, previousGeneration, index);
    ExpirePassed(listing);
    pthread_mutex_unlock(&Lock);
    memcpy(listing.Records, records, static_cast<size_t>(length));
    listing.Length = length;
    IndexRecords(listing);
    LockAsProgramThread();
    FinishReading(index, true, false);
    RequestTopUp();
    LeaveListing(listing);
    pthread_mutex_unlock(&Lock);
    return index;
}

const char* ListingRecords(int listing, long& length) {
    length = Listings[listing].Length;
    return Listings[listing].Records;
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

void NoteWholeSearch(const FcbName& pattern) {
    for (unsigned i = 0; i < 8; ++i)
        if (pattern.Chars[i] != '?') {
            EveryFileWhole.store(true, std::memory_order_relaxed);
            return;
        }
    uint32_t packed = PackExtension(pattern.Chars + 8);
    // Only the program's thread notes patterns.
    for (std::atomic<uint32_t>& place : WholeExtensions) {
        uint32_t there = place.load(std::memory_order_relaxed);
        if (there == packed)
            return;
        if (there == 0) {
            place.store(packed, std::memory_order_relaxed);
            return;
        }
    }
    EveryFileWhole.store(true, std::memory_order_relaxed);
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
        bool going = true;
        MainWaiting.store(true, std::memory_order_seq_cst);
        if (entry.Ready.load(std::memory_order_seq_cst) == 0) {
            // Claimed, so its claimant, a user of the listing until it has
            // published the status, ends the wait.
            EXPECT_POOL(listing.Users > 0);
            going = WaitForProgress();
        }
        MainWaiting.store(false, std::memory_order_relaxed);
        pthread_mutex_unlock(&Lock);
        if (!going)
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
    if (index < Listings[listing].Count && entry.Ready.load(std::memory_order_acquire) != 0)
        entry.Gone = true;
}

bool IsListedEntryGone(int listing, unsigned index) {
    return index < Listings[listing].Count && Listings[listing].Entries[index].Gone;
}

void ReleaseListing(int index) {
    DeferLetGo(index, 0, ReleasedListing);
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
    MainWaiting.store(true, std::memory_order_seq_cst);
    for (;;) {
        bool busy = false;
        for (Listing& listing : Listings) {
            if (listing.State != ListingState::Free)
                Expire(listing);
            busy = busy || listing.Users > 0;
        }
        if (!busy)
            break;
        // A break does not end this wait: the drive table must not change
        // under a worker. Each user leaves (LeaveListing) and so signals.
        (void)WaitForProgress();
    }
    MainWaiting.store(false, std::memory_order_relaxed);
    CloseHandedOver();
    pthread_mutex_unlock(&Lock);
}
