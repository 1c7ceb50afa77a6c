// Linux back end: directory listings read and classified ahead of the
// searches by a small fixed pool of worker threads.
//
// A listing is one directory read whole (its getdents records, at most
// ListingBufferSize bytes of them), or such a part of a larger one, with
// the status of each of its entries, as StatEntry gives it (or a file's
// attributes alone, or only its type, see NoteWholeSearch and
// NoteAttributesSearch). The searches take
// their entries from a listing strictly in directory order, each once its
// status is known; the workers find the statuses meanwhile, in parallel,
// and read on ahead: each sub-directory that a listing shows (neither
// hidden nor system) is listed too, in the order a depth-first walk enters
// them, at most ReadAheadLimit listings ahead of the ones that searches
// hold. A listing is named by its drive and its host path below the drive
// root, and is opened beneath the root with the same guards as every name.
//
// Only the searches use this module, from the program's one thread; the
// workers touch nothing outside it but StatEntry, StatEntryAttributes and
// the drive table, which must not change while the pool runs (StopReadAhead
// first). Every decision stays with the caller: a status read ahead is what
// the entry was when it was read, and whatever acts on the entry checks it
// again.
//
// The table of listings and the workers' stacks are mapped at the first
// search, where the pool starts (pool.h); where they cannot be had, no
// worker starts and the searches read for themselves. The threads are never
// stopped but by the end of the process, which does not wait for them. A
// pool of the machine's own choice grows: a worker whose reads went to the
// disk, once the walk has caught up with the read-ahead, starts one more
// worker (under the lock, on a stack mapped at the start), up to one a
// core and SearchWorkers.Grown (ThreadsFor, pool.h), and only while the read-ahead may
// hold all its descriptors. They block every signal, so a break always
// lands on the program's thread, and ends its wait for a status or a
// listing at once. Every thread sleeps on an event of pool.h: idle workers
// on WorkArrived, the program's thread on ProgressMade, naming the listing
// or the status it waits for, so that no other one wakes it.
//
// The protocol. A listing's state changes under the pool's lock alone:
//
//   state    entered                         left, and by whom                  who is woken
//   Free     from any state, by FreeIfDone   -> Queued: a worker's TopUp        a worker (AddWork)
//            once expired, unheld, unused    -> Reading: StartListing (program)
//   Queued   TopUp, for a directory that a   -> Reading: the first to take it,  -
//            listing shows                   a worker or the program's thread
//                                            (TakeListing), which reads it
//   Reading  as above; the reader counts     -> Listed: that same reader, read  the program's thread
//            as a user, and names a whole    or not (FinishReading); a failed   (ReportProgress)
//            listing it reads (ListedNames)  read is expired, of no entries
//   Listed   FinishReading                   -> Free: FreeIfDone, as above      -
//
// Besides its state a listing is expired (no longer found by path, never
// taken again, no work handed out for it), held (by searches, on the
// program's thread alone: TakeListing, StartListing, ReleaseListing; a
// release, like a mark of an erased entry in a listing no search holds,
// reaches the pool at the program's next turn under the lock, and until
// then the listing counts as held; a search that takes it meanwhile takes
// it over so, without a turn under the lock, as the walk's second search of
// a directory does) and
// used (by the threads reading it or finding statuses in it, each of which
// leaves it through LeaveListing). An entry's status is unclaimed, then
// claimed by one thread (a worker, a run at a time, or the program's thread
// for the one it needs and those before), then published by that claimant.
//
// Every wait has an owner who ends it:
// - the program's thread waits for a listing only while it is Reading: its
//   reader moves it on; a Queued one it reads itself, never waits for;
// - it waits for a status only once claimed: its claimant publishes it; an
//   unclaimed one it finds itself;
// - StopReadAhead waits until no listing is used: each user leaves;
// - idle workers wait for work: whoever adds work wakes them; a worker just
//   started waits for the lock, which the worker that started it lets go;
//   a listing queued while every worker sleeps is a wake lost.
// Each wait of the program's thread also ends on a break. Where the pool
// cannot help, the search reads the directory itself, as without the pool:
// a directory too large for a listing or one whose read fails (TakeListing
// answers NoListing), no worker started (ReadAheadThreads answers 0), few
// descriptors (nothing is read ahead beyond half of what the walk leaves,
// and nothing at all once a read-ahead finds none free). Debug and
// sanitizer builds check these rules where a listing changes state.
#pragma once

#include <stdint.h>

#include "dos/dos.h"
#include "dos/linux/entries.h"
#include "dos/linux/listingsizes.h"
#include "dos/linux/pool.h"
#include "dos/names.h"
#include "dos/settings.h"
#include "dos/shortnames.h"


// The number of worker threads started at first; 0 when searches read and
// classify entries themselves. DOS_SEARCH_THREADS sets it (settings.h), and
// the pool then keeps that many, else it is the machine's own choice
// (ThreadsFor, pool.h), and the pool may grow. Starts the pool on the first call that wants it.
[[nodiscard]] unsigned ReadAheadThreads();

// Every new search asks first: a listing of the directory at `hostPath`
// (nullptr when the search does not know it) read whole, for the search to
// hold, or NoListing. Only a listing as fresh as the search's own reading
// would be is given: the one that the search before took or made, or one
// read ahead for a directory that a held listing shows. One still waiting
// to be read is read now. Taking a listing drops the unheld ones that a
// depth-first walk has passed.
[[nodiscard]] int TakeListing(uint8_t drive, const char* hostPath);

// A listing, for the search to hold, of records that it has just read from
// the directory open on `fd`, which the listing takes over (the search
// then uses the listing's descriptor): `whole` when they are the whole directory,
// which other searches may then take by `hostPath`. `parent` and `position`
// say where the walk found the directory: the listing its parent's search
// holds and the directory's index in it, or NoListing. NoListing when no
// listing is free.
[[nodiscard]] int StartListing(uint8_t drive, const char* hostPath, int fd, const char* records, long length,
                               bool whole, int parent, unsigned position);

// The records of a held listing (the search copies them) and its
// descriptor, open as long as the listing is held.
[[nodiscard]] const char* ListingRecords(int listing, long& length);
[[nodiscard]] int ListingFd(int listing);
// The DOS names of a held listing's records that the thread which read it
// gave them (the records first in the names' arena, as ListingRecords gives
// them), or null where it gave none: a listing that a search made, a part
// of a larger directory, one with names put aside by an erase among its
// records, or one whose names could not be held. They are named as in a
// directory with no names retired, with every entry present: `gone` says
// how many of them the program has erased since (IsListedEntryGone).
[[nodiscard]] const DirectoryNames* ListedNames(int listing, unsigned& gone);
// The directory's own time and identity, when the listing read them.
[[nodiscard]] bool ListingIdentity(int listing, uint32_t& timeDate, uint64_t& device, uint64_t& inode);

// The pattern of a search that wants the files it returns whole (one
// without SearchAttributesOnly). A listing finds the attributes alone
// (StatEntryAttributes) of a regular file whose name seems to match none of
// the patterns noted so far; a search that wants such an entry whole looks
// at it itself, so a wrong guess costs time only.
void NoteWholeSearch(const FcbName& pattern);
// A search with SearchAttributesOnly alone, which wants its files'
// attributes. Until one is noted, a listing reads of a regular file that
// no whole search may want nothing at all (its status TypeOnly), as a
// walk's listings, which return sub-directories alone, need nothing of it;
// a search that does looks at such an entry itself.
void NoteAttributesSearch();

// The status of the record at `index` of a held listing, waiting for it as
// long as needed; the code is StatEntry's, and the status may be the
// attributes alone of a regular file (see NoteWholeSearch). False when a
// break ended the wait.
[[nodiscard]] bool ListedStatus(int listing, unsigned index, DosErrorCode& code, EntryStatus& status);
// The entry at `index` is gone (the program erased it): searches that take
// the listing later pass it over, and name the others without it.
void ForgetListedEntry(int listing, unsigned index);
[[nodiscard]] bool IsListedEntryGone(int listing, unsigned index);

void ReleaseListing(int listing);
// Which use of its place in the table a listing is in: a place freed and
// taken again for another directory counts anew. An erase whose result
// comes later marks its entry gone in the listing it came from, and in no
// other: with ForgetListedEntry while a search still holds that listing,
// else with ForgetListedEntryOf, whose mark reaches the pool at the
// program's next turn under the lock, before any search takes the listing.
[[nodiscard]] uint32_t ListingGeneration(int listing);  // of a held listing
void ForgetListedEntryOf(int listing, uint32_t generation, unsigned index);

// Drops every listing that no search holds, so that none is taken later.
void DropListings();
// Drops every listing and waits until no worker is busy, so that the drive
// table may change.
void StopReadAhead();
