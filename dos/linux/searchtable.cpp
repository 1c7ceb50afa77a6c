// Linux back end: may use fcntl, close and statx, getdents64's records
// (dirent.h), the read-ahead pool's listings (readahead.h), the naming of
// directories and their identities (shortnames.h), the DOS time of a host's
// (entries.h) and the C library's string helpers.
//
// The table of open searches, and the answers the rest of the back end gets
// from it: the host names and the directory a search has just returned, the
// entry an erase is to take, the names a search holds of its directory,
// and the records a search kept for the listing that follows it.
#include "dos/linux/searchtable.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "dos/linux/entries.h"
#include "dos/linux/readahead.h"

namespace {

// A search keeps the memory of its directory for the next one, unless it
// grew past this.
constexpr size_t KeptArenaSize = 1u << 20;

uint32_t Changes = 0;

// The records a search that ran to its end read of its directory.
struct KeptRead {
    bool Held;
    uint8_t Drive;
    char DosDirectory[DosPathCapacity];
    DirectoryKey Key;
    uint32_t Changes;
    uint64_t Search;  // the Opened of the search that read them
    DosErrorCode Failed;  // the code of a read that failed, else none and the records
    NameArena Memory;
    size_t ListingEnd;
};

KeptRead Kept;

bool SameDirectory(const DirectoryKey& a, const DirectoryKey& b) {
    return a.Device == b.Device && a.Inode == b.Inode;
}

// A search whose records may be kept for the listing after it.
bool MayKeepRead(const SearchSlot& slot) {
    return slot.Open && !slot.DirectoriesOnly && slot.Listing == NoListing;
}

// Counts a change. The records that still show their directory as it is
// (ChangesAtRead or Kept.Changes equal to Changes) stay so where they are
// `shown`, the ones that show the change already, or where the change is
// known to be in another directory, `in`; all others are out of date.
void CountChange(const DirectoryKey* in, const uint32_t* shown) {
    uint32_t before = Changes++;
    // The pool's searches keep no records.
    if (ReadAheadThreads() > 0)
        return;
    DirectoryKey key;
    for (SearchSlot& slot : Slots)
        if (MayKeepRead(slot) && slot.ChangesAtRead == before &&
            (&slot.ChangesAtRead == shown || (in != nullptr && SlotKey(slot, key) && !SameDirectory(key, *in))))
            slot.ChangesAtRead = Changes;
    if (Kept.Held && Kept.Changes == before &&
        (&Kept.Changes == shown || (in != nullptr && !SameDirectory(Kept.Key, *in))))
        Kept.Changes = Changes;
}

// Makes the record at `at` of a listing one that DOS never sees (a pipe),
// as a read after its entry went would not show it; false, changing
// nothing, where it is not the record of `hostName`.
bool HideRecord(NameArena& memory, size_t listingEnd, size_t at, const char* hostName) {
    if (at >= listingEnd)
        return false;
    struct dirent64* record = reinterpret_cast<struct dirent64*>(memory.Base + at);
    if (strcmp(record->d_name, hostName) != 0)
        return false;
    record->d_type = DT_FIFO;
    return true;
}

// The open search, of those opened in the run the `search`th, where it
// reads its directory itself, without the pool, and may keep the read.
SearchSlot* SerialSearch(uint64_t search) {
    if (ReadAheadThreads() > 0)
        return nullptr;
    for (SearchSlot& slot : Slots)
        if (MayKeepRead(slot) && slot.Opened == search)
            return &slot;
    return nullptr;
}

}  // namespace

SearchSlot Slots[SearchSlotCount];

void CloseSlot(SearchSlot& slot) {
    if (slot.Open) {
        if (slot.OwnsFd)
            close(slot.Fd);
        if (slot.Listing != NoListing)
            ReleaseListing(slot.Listing);
        slot.Listing = NoListing;
    }
    if (slot.Names.Memory.Size > KeptArenaSize)
        ReleaseArena(slot.Names.Memory);
    StartDirectoryNames(slot.Names);
    EndSearch(slot);
}

bool SlotKey(SearchSlot& slot, DirectoryKey& key) {
    if (!slot.KeyKnown && slot.Names.KeyKnown) {
        slot.Key = slot.Names.Key;
        slot.KeyKnown = true;
    }
    if (!slot.KeyKnown)
        slot.KeyKnown = KeyOfDirectory(slot.Fd, slot.Key);
    key = slot.Key;
    return slot.KeyKnown;
}

bool LeaveListingOf(SearchSlot& slot) {
    if (slot.Listing == NoListing)
        return true;
    if (!slot.OwnsFd) {
        int own = fcntl(slot.Fd, F_DUPFD_CLOEXEC, 0);
        if (own < 0) {
            slot.ListedAt = slot.ListedTo = SIZE_MAX;
            slot.LastIndex = ListingEntryCapacity;  // marks no entry of the listing gone
            return false;
        }
        slot.Fd = own;
        slot.OwnsFd = true;
    }
    ReleaseListing(slot.Listing);
    slot.Listing = NoListing;
    return true;
}

bool LookUpSearchedDirectory(uint8_t drive, const char* dosDirectory, char (&hostPath)[HostPathCapacity]) {
    for (const SearchSlot& slot : Slots) {
        if (!slot.Open || slot.Drive != drive || slot.HostDirectory[0] == '\0')
            continue;
        if (strcmp(slot.DosDirectory, dosDirectory) == 0) {
            strcpy(hostPath, slot.HostDirectory);
            return true;
        }
        // The sub-directory that a listing has just returned.
        size_t length = strlen(slot.DosDirectory);
        if (slot.LastIsDirectory && slot.LastDosName[0] != '\0' && strncmp(slot.DosDirectory, dosDirectory, length) == 0 &&
            dosDirectory[length] == '\\' && strcmp(dosDirectory + length + 1, slot.LastDosName) == 0) {
            bool atRoot = strcmp(slot.HostDirectory, ".") == 0;
            int written = snprintf(hostPath, sizeof hostPath, "%s%s%s", atRoot ? "" : slot.HostDirectory,
                                   atRoot ? "" : "/", slot.LastHostName);
            return written > 0 && static_cast<size_t>(written) < sizeof hostPath;
        }
    }
    return false;
}

namespace {

// The open search whose last entry was `dosName` in `dosDirectory`.
SearchSlot* SearchThatReturned(uint8_t drive, const char* dosDirectory, const char* dosName) {
    for (SearchSlot& slot : Slots)
        if (slot.Open && slot.Drive == drive && strcmp(slot.LastDosName, dosName) == 0 &&
            strcmp(slot.DosDirectory, dosDirectory) == 0)
            return &slot;
    return nullptr;
}

}  // namespace

bool LookUpSearchedName(uint8_t drive, const char* dosDirectory, const char* dosName,
                        char (&hostName)[HostNameCapacity]) {
    SearchSlot* slot = SearchThatReturned(drive, dosDirectory, dosName);
    if (slot == nullptr)
        return false;
    strcpy(hostName, slot->LastHostName);
    return true;
}

bool LookUpSearchedEntry(uint8_t drive, const char* dosDirectory, const char* dosName, SearchedEntry& found) {
    SearchSlot* slot = SearchThatReturned(drive, dosDirectory, dosName);
    // An entry known by its attributes alone is found afresh by its name.
    if (slot == nullptr || slot->LastAttributesOnly)
        return false;
    found = {slot->Fd, slot->Opened, slot->LastHostName, slot->LastAttributes, slot->LastInode};
    return true;
}

bool PlaceOfSearchedEntry(uint8_t drive, const char* dosDirectory, const char* dosName, SearchedPlace& place) {
    SearchSlot* slot = SearchThatReturned(drive, dosDirectory, dosName);
    if (slot == nullptr || slot->LastAttributesOnly)
        return false;
    place.Search = slot->Opened;
    place.RecordAt = slot->LastRecordAt;
    place.Listing = slot->Listing;
    place.ListingGeneration = slot->Listing != NoListing ? ListingGeneration(slot->Listing) : 0;
    place.ListingIndex = slot->LastIndex;
    DirectoryKey key;
    place.KeyKnown = SlotKey(*slot, key);
    place.Device = place.KeyKnown ? key.Device : 0;
    place.Inode = place.KeyKnown ? key.Inode : 0;
    place.Rival = false;
    place.DosName[0] = '\0';
    if (slot->Names.Named) {
        uint32_t record = FindHostRecord(slot->Names, slot->LastHostName);
        if (record != NoRecord) {
            NameRecordView view = ViewRecord(slot->Names, record);
            place.Rival = view.Rival;
            CopyCutToFit(place.DosName, sizeof place.DosName, view.DosName);
        }
    }
    return true;
}

namespace {

// Whether an open search still holds the listing `listing` in the use
// `generation`: a held listing stays listed and keeps its place, so what it
// knows of its entries may be changed without the pool's lock.
bool ListingStillHeld(int listing, uint32_t generation) {
    for (const SearchSlot& slot : Slots)
        if (slot.Open && slot.Listing == listing)
            return ListingGeneration(listing) == generation;
    return false;
}

}  // namespace

void ForgetErasedPlace(const SearchedPlace& place, const char* hostName) {
    // The search that returned the entry, or the records it kept, show it
    // gone from now on; those of other directories are not changed.
    DirectoryKey key = {place.Device, place.Inode};
    const DirectoryKey* in = place.KeyKnown ? &key : nullptr;
    SearchSlot* searched = SerialSearch(place.Search);
    if (searched != nullptr && HideRecord(searched->Names.Memory, searched->Names.ListingEnd, place.RecordAt, hostName))
        CountChange(in, &searched->ChangesAtRead);
    else if (Kept.Held && Kept.Search == place.Search &&
             HideRecord(Kept.Memory, Kept.ListingEnd, place.RecordAt, hostName))
        CountChange(in, &Kept.Changes);
    else
        CountChange(in, nullptr);
    if (place.Listing != NoListing) {
        if (ListingStillHeld(place.Listing, place.ListingGeneration))
            ForgetListedEntry(place.Listing, place.ListingIndex);
        else
            ForgetListedEntryOf(place.Listing, place.ListingGeneration, place.ListingIndex);
    }
    // A directory that cannot say which it is: every search finds its
    // statuses afresh, as after any other change.
    if (!place.KeyKnown) {
        ForgetListedStatuses();
        return;
    }
    DirectoryNames* names = NamesOfSearchedDirectory(-1, &key);
    if (names != nullptr && names->Named) {
        uint32_t record = FindHostRecord(*names, hostName);
        if (record != NoRecord)
            MarkGone(*names, record);
    }
    if (place.Rival)
        RetireName(key, place.DosName);
}

DirectoryNames* NamesOfSearchedDirectory(int directoryFd, const DirectoryKey* key) {
    for (SearchSlot& slot : Slots)
        if (slot.Open && slot.Fd == directoryFd)
            return &slot.Names;
    if (key == nullptr)
        return nullptr;
    DirectoryKey searched;
    for (SearchSlot& slot : Slots)
        if (slot.Open && SlotKey(slot, searched) && searched.Device == key->Device && searched.Inode == key->Inode)
            return &slot.Names;
    return nullptr;
}

void ForgetErasedEntry(uint8_t drive, const char* dosDirectory, const char* dosName, int directoryFd,
                       const char* hostName, uint64_t inode) {
    SearchSlot* slot = SearchThatReturned(drive, dosDirectory, dosName);
    if (slot == nullptr) {
        CountChange(nullptr, nullptr);
        ForgetListedStatuses();
        return;
    }
    if (slot->Listing != NoListing)
        ForgetListedEntry(slot->Listing, slot->LastIndex);
    // The very entry the search returned, gone from the directory it holds
    // open: its records, but for that entry, are still those of the directory.
    if (SerialSearch(slot->Opened) == slot && slot->Fd == directoryFd && slot->LastInode == inode &&
        !slot->LastAttributesOnly && strcmp(slot->LastHostName, hostName) == 0 &&
        HideRecord(slot->Names.Memory, slot->Names.ListingEnd, slot->LastRecordAt, hostName))
        CountChange(nullptr, &slot->ChangesAtRead);
    else
        CountChange(nullptr, nullptr);
}

void ForgetListedStatuses() {
    CountChange(nullptr, nullptr);
    for (SearchSlot& slot : Slots)
        if (slot.Open)
            (void)LeaveListingOf(slot);
    DropListings();
}

uint32_t ChangesSeen() {
    return Changes;
}

void NoteErasesHandedOver(uint64_t search) {
    SearchSlot* slot = SerialSearch(search);
    CountChange(nullptr, slot != nullptr ? &slot->ChangesAtRead : nullptr);
}

void KeepReadOf(SearchSlot& slot) {
    Kept.Held = false;
    // The pool shares its own readings; a directory that grew large is not
    // worth the memory.
    if (ReadAheadThreads() > 0 || !slot.Open || slot.DirectoriesOnly || slot.Listing != NoListing ||
        slot.ChangesAtRead != Changes || slot.Names.ListingEnd == 0 || slot.Names.Memory.Size > KeptArenaSize)
        return;
    DirectoryKey key;
    if (!SlotKey(slot, key))
        return;
    NameArena spare = Kept.Memory;
    Kept.Memory = slot.Names.Memory;
    slot.Names.Memory = spare;
    Kept.ListingEnd = slot.Names.ListingEnd;
    StartDirectoryNames(slot.Names);
    Kept.Drive = slot.Drive;
    strcpy(Kept.DosDirectory, slot.DosDirectory);
    Kept.Key = key;
    Kept.Changes = Changes;
    Kept.Search = slot.Opened;
    Kept.Failed = DosError::None;
    Kept.Held = true;
}

void KeepFailedReadOf(SearchSlot& slot, DosErrorCode code) {
    Kept.Held = false;
    DirectoryKey key;
    if (ReadAheadThreads() > 0 || !MayKeepRead(slot) || slot.ChangesAtRead != Changes || code == DosError::None ||
        code == DosError::NoMoreFiles || !SlotKey(slot, key))
        return;
    Kept.Drive = slot.Drive;
    strcpy(Kept.DosDirectory, slot.DosDirectory);
    Kept.Key = key;
    Kept.Changes = Changes;
    Kept.Search = slot.Opened;
    Kept.Failed = code;
    Kept.Held = true;
}

bool TakeKeptRead(SearchSlot& slot) {
    bool fits = Kept.Held && slot.DirectoriesOnly && slot.Opened == Kept.Search + 1 && Kept.Changes == Changes &&
                Kept.Drive == slot.Drive && strcmp(Kept.DosDirectory, slot.DosDirectory) == 0;
    // Taken or not, it is of no use after this search.
    Kept.Held = false;
    // The one look at the listing's directory gives the time of its dot
    // entries too.
    struct statx st;
    if (!fits || statx(slot.Fd, "", AT_EMPTY_PATH, STATX_INO | STATX_MTIME, &st) != 0 ||
        (st.stx_mask & STATX_INO) == 0)
        return false;
    if ((st.stx_mask & STATX_MTIME) != 0) {
        slot.DotsTimeDate = PackDosTime(st.stx_mtime.tv_sec);
        slot.DotsTimeKnown = true;
    }
    DirectoryKey key = {static_cast<uint64_t>(st.stx_dev_major) << 32 | st.stx_dev_minor, st.stx_ino};
    if (key.Device != Kept.Key.Device || key.Inode != Kept.Key.Inode)
        return false;
    if (Kept.Failed != DosError::None) {
        slot.EndCode = Kept.Failed;
        return false;
    }
    NameArena spare = slot.Names.Memory;
    StartDirectoryNames(slot.Names);
    slot.Names.Memory = Kept.Memory;
    slot.Names.ListingEnd = Kept.ListingEnd;
    Kept.Memory = spare;
    return true;
}

void CloseAllSearches() {
    Kept.Held = false;
    for (SearchSlot& slot : Slots)
        CloseSlot(slot);
    StopReadAhead();
    ForgetRetiredNames();
}
