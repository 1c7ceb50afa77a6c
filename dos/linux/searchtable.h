// Linux back end: the table of open searches (searchtable.cpp), each slot
// the DOS part of a search (dos/searchslots.h) with its host fields, and
// what the rest of the back end asks of the searches it holds and tells
// them of its own changes. The searches themselves (search.cpp) fill the
// slots; the program's thread alone calls these.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "dos/linux/capacities.h"
#include "dos/linux/shortnames.h"
#include "dos/searchslots.h"

struct SearchSlot : DosSearch {
    int Fd;
    bool AttributesOnly;  // SearchAttributesOnly: files may come with their attributes alone
    bool DirectoriesOnly;  // SearchDirectoriesOnly: files are counted, not returned
    // The whole directory as it was when the search began, with the DOS
    // names of all its entries.
    DirectoryNames Names;
    char HostDirectory[HostPathCapacity];  // "" when it did not fit
    char LastHostName[HostNameCapacity];
    bool LastIsDirectory;
    uint8_t LastAttributes;
    uint64_t LastInode;
    bool LastAttributesOnly;  // the entry returned last is known by its attributes alone
    size_t LastRecordAt;      // its record in Names
    bool KeyKnown;  // Key is that of the directory searched
    DirectoryKey Key;
    int Listing;          // held from the read-ahead pool, or NoListing
    bool OwnsFd;          // else Fd is the listing's
    size_t ListedFrom;    // the listing holds the records of Names from here
    size_t ListedTo;      // ... to here
    size_t ListedAt;      // a record in that part ...
    unsigned ListedIndex;  // ... and its index in the listing
    unsigned LastIndex;    // in the listing, of the entry returned last
    bool DotsTimeKnown;
    uint32_t DotsTimeDate;
    // What the search answers at its end: no more files, or the code of the
    // failed read of the search before it (TakeKeptRead).
    DosErrorCode EndCode;
    // ChangesSeen when its directory was read, moved on with each erase of
    // an entry it returned that its records already show gone: equal to
    // ChangesSeen while its records are those of its directory.
    uint32_t ChangesAtRead;
};

extern SearchSlot Slots[SearchSlotCount];

// Ends the search of a slot: its descriptor closed, its listing let go, and
// the memory of its directory kept for the next one unless it grew large.
void CloseSlot(SearchSlot& slot);
// The identity of the directory a slot searches; false when it cannot be had.
[[nodiscard]] bool SlotKey(SearchSlot& slot, DirectoryKey& key);
// Lets go of the listing, keeping a descriptor of the search's own; false
// when there is none to be had: the search then keeps the listing for its
// descriptor alone and finds the status of every entry from here itself,
// as a search without the pool does.
[[nodiscard]] bool LeaveListingOf(SearchSlot& slot);

// The names of its directory that an open search holds: of the search whose
// descriptor is `directoryFd`, else, when `key` is given, of one that
// searches that directory; null when none does.
[[nodiscard]] DirectoryNames* NamesOfSearchedDirectory(int directoryFd, const DirectoryKey* key);

// An open search remembers the host names it just returned, so that naming
// them again costs no directory scan. Both answer false when nothing fits.
[[nodiscard]] bool LookUpSearchedDirectory(uint8_t drive, const char* dosDirectory, char (&hostPath)[HostPathCapacity]);
[[nodiscard]] bool LookUpSearchedName(uint8_t drive, const char* dosDirectory, const char* dosName,
                                      char (&hostName)[HostNameCapacity]);
// The entry that an open search has just returned, named again by its DOS
// directory and name: the search's own directory descriptor, the host name,
// and the attributes and inode it found. False when no open search fits.
// The descriptor is the directory the entry was found in, wherever it has
// moved since; whether the host name still holds that inode is the caller's
// to check. Search tells the searches apart: no two opened in a run share it.
struct SearchedEntry {
    int DirectoryFd;
    uint64_t Search;
    const char* HostName;
    uint8_t Attributes;
    uint64_t Inode;
};
[[nodiscard]] bool LookUpSearchedEntry(uint8_t drive, const char* dosDirectory, const char* dosName,
                                       SearchedEntry& found);

// The entry that an open search has just returned, for an erase whose
// result comes later (erasers.h): the search's listing of it (NoListing
// where it has none), which use of that listing and the entry's index in
// it, the directory's identity, the entry's DOS name where that name had a
// rival, and the search and the entry's record in its records. Once the
// erase is done, ForgetErasedPlace tells the searches and the naming what
// Platform::Erase tells them at once: later searches that take the listing
// pass the entry over, the searches of the directory still open no longer
// name it, the records that the search read or kept (KeepReadOf) show it
// gone, and a contested name is retired.
struct SearchedPlace {
    uint64_t Search;
    size_t RecordAt;
    int Listing;
    uint32_t ListingGeneration;
    unsigned ListingIndex;
    bool KeyKnown;
    uint64_t Device;
    uint64_t Inode;
    bool Rival;
    char DosName[13];
};
[[nodiscard]] bool PlaceOfSearchedEntry(uint8_t drive, const char* dosDirectory, const char* dosName,
                                        SearchedPlace& place);
void ForgetErasedPlace(const SearchedPlace& place, const char* hostName);

// What the program changes itself reaches the open searches at once, as if
// each status were found at the moment its entry is returned: the erased
// entry that a search has just returned is passed over by every later
// search of its directory; after any other change (another erase, a rename,
// a new file) the open searches find the statuses of their remaining
// entries afresh. ForgetErasedEntry is told the erase's directory
// descriptor, host name and inode: where they are those of the entry the
// search returned, the search's records show it gone from then on.
void ForgetErasedEntry(uint8_t drive, const char* dosDirectory, const char* dosName, int directoryFd,
                       const char* hostName, uint64_t inode);
void ForgetListedStatuses();

// Counts what the program changed on the drives, as the searches were told
// of it above, and the erases handed over, whose entries may go at any
// moment from then on: here the entry that the search `search` (Opened)
// returned last, whose records still show it until the erase is taken back.
[[nodiscard]] uint32_t ChangesSeen();
void NoteErasesHandedOver(uint64_t search);

// Without the read-ahead pool, a search that ran to its end keeps the
// records of its directory for the one search that follows it, where that
// is the walker's listing of sub-directories (SearchDirectoriesOnly) of the
// same DOS directory: the two searches of a directory in a row share one
// read of it. They are kept only while the program changed nothing since
// they were read but erase entries that the search returned, whose records
// are then made entries DOS never sees (as a fresh read would not show
// them), and taken only where the listing's own descriptor is the same
// directory (device and inode). An erase handed over and not yet taken back
// leaves its record as it was: the listing then sees the directory as read
// before that erase. TakeKeptRead hands them to the slot's names, emptied,
// trading memory with them; false where they do not fit, and the records
// are read afresh.
//
// A search whose read of its directory failed keeps its code instead: the
// listing that would have taken its records reads the directory afresh and
// answers that code at its end in place of "no more files", so that the
// walk, which tells only of the listings that failed, tells of the
// directory whose files were not searched, and still walks below it.
void KeepReadOf(SearchSlot& slot);
void KeepFailedReadOf(SearchSlot& slot, DosErrorCode code);
[[nodiscard]] bool TakeKeptRead(SearchSlot& slot);

// Forget every remembered host name and retired DOS name and close every
// open search, for a fresh start of the drive table; no erase may be under
// way then (FinishErases first).
void CloseAllSearches();
