// Linux back end: may use POSIX and Linux system calls (statx, fcntl, and
// through shortnames.h getdents64 and mmap), the read-ahead pool
// (readahead.h), the erase workers (erasers.h) and the C library's string helpers.
//
// Directory searches. Each search owns one slot of a fixed table: the open
// directory, the whole of its listing named at the start (shortnames.h), its
// pattern and attributes, and the host name it returned last. A DirEntry's
// reserved bytes name the slot and carry a check value, so searches nest
// independently; when every slot is taken the oldest is reclaimed, and its
// next FindNext answers 18. Where the read-ahead pool runs (readahead.h), a
// search holds a listing of its directory, or of a part of it, and takes
// each entry's status from it as the pool finds it, and the searches of a
// directory share one reading of it; else it finds each status itself.
#include "dos/linux/search.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "dos/linux/erasers.h"
#include "dos/linux/errors.h"
#include "dos/linux/capacities.h"
#include "dos/linux/remove.h"
#include "dos/linux/resolve.h"
#include "dos/linux/safeopen.h"
#include "dos/linux/readahead.h"
#include "dos/linux/shortnames.h"
#include "dos/names.h"
#include "dos/platform.h"

namespace {

// A DOS path of 79 characters holds at most 39 directory levels, each with
// one search open at a time, and a few more for the caller's own.
constexpr unsigned SearchSlotCount = 48;
// A search keeps the memory of its directory for the next one, unless it
// grew past this.
constexpr size_t KeptArenaSize = 1u << 20;

struct SearchSlot {
    bool Open;
    uint32_t Check;
    uint64_t Opened;
    int Fd;
    uint8_t Drive;
    uint8_t Attributes;
    bool AttributesOnly;  // SearchAttributesOnly: files may come with their attributes alone
    uint8_t DotsToGo;  // "." and ".." come first in every directory but a root
    FcbName Pattern;
    bool MatchesEveryName;  // every place of Pattern is "?", as in *.*: no name needs comparing
    char PatternText[DosPathCapacity];
    // The whole directory as it was when the search began, with the DOS
    // names of all its entries.
    DirectoryNames Names;
    size_t Position;
    uint32_t NextRecord;
    char DosDirectory[DosPathCapacity];
    char HostDirectory[HostPathCapacity];  // "" when it did not fit
    char LastDosName[DirEntryNameCapacity + 1];
    char LastHostName[HostNameCapacity];
    bool LastIsDirectory;
    uint8_t LastAttributes;
    uint64_t LastInode;
    bool LastAttributesOnly;  // the entry returned last is known by its attributes alone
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
};

SearchSlot Slots[SearchSlotCount];

uint32_t NextCheck = 1;
uint64_t OpenedCount = 0;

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
    slot.Open = false;
    slot.LastDosName[0] = '\0';
}

SearchSlot& ClaimSlot(unsigned& index) {
    index = 0;
    for (unsigned i = 0; i < SearchSlotCount; ++i) {
        if (!Slots[i].Open) {
            index = i;
            break;
        }
        if (Slots[i].Opened < Slots[index].Opened)
            index = i;
    }
    CloseSlot(Slots[index]);
    return Slots[index];
}

void StoreSlotReference(DirEntry& entry, unsigned index, uint32_t check) {
    entry.Reserved[0] = static_cast<uint8_t>(index + 1);
    memcpy(entry.Reserved + 1, &check, sizeof check);
}

SearchSlot* SlotOf(const DirEntry& entry) {
    unsigned index = entry.Reserved[0];
    if (index == 0 || index > SearchSlotCount)
        return nullptr;
    uint32_t check;
    memcpy(&check, entry.Reserved + 1, sizeof check);
    SearchSlot& slot = Slots[index - 1];
    return slot.Open && slot.Check == check ? &slot : nullptr;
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

bool Admits(const SearchSlot& slot, uint8_t attributes) {
    constexpr uint8_t Excluding = Attribute::Hidden | Attribute::System | Attribute::VolumeLabel | Attribute::Directory;
    return (attributes & Excluding & ~slot.Attributes) == 0;
}

void FillEntry(DirEntry& entry, const char* dosName, uint8_t attributes, uint32_t timeDate, uint32_t size) {
    entry.Attributes = attributes;
    entry.TimeDate = timeDate;
    entry.Size = size;
    char* name = reinterpret_cast<char*>(&entry.Name);
    CopyCutToFit(name, DirEntryNameCapacity + 1, dosName);
}

// The DOS name under which the search returns `found`, when it matches the
// search's pattern; false for an entry the search passes over.
bool MatchingDosName(const SearchSlot& slot, const HostEntry& found, char (&dosName)[DirEntryNameCapacity + 1]) {
    if (!slot.Names.Named) {
        strcpy(dosName, found.Name);
        return slot.MatchesEveryName ||
               FcbMatches(slot.Pattern, NameToFcb(dosName, static_cast<unsigned>(strlen(dosName))));
    }
    NameRecordView view = ViewRecord(slot.Names, found.Record);
    if (view.Gone)
        return false;
    strcpy(dosName, view.DosName);
    if (!slot.MatchesEveryName &&
        !FcbMatches(slot.Pattern, NameToFcb(dosName, static_cast<unsigned>(strlen(dosName)))))
        return false;
    // Whatever else it is named, a short name must also match as a whole.
    return view.Plain || WholeNameMatches(slot.PatternText, found.Name);
}

bool NextDots(SearchSlot& slot, DirEntry& entry) {
    while (slot.DotsToGo > 0) {
        const char* dots = slot.DotsToGo == 2 ? "." : "..";
        --slot.DotsToGo;
        if (!Admits(slot, Attribute::Directory) ||
            !FcbMatches(slot.Pattern, NameToFcb(dots, static_cast<unsigned>(strlen(dots)))))
            continue;
        struct statx st;
        uint32_t timeDate = 0x00210000;
        if (slot.DotsTimeKnown)
            timeDate = slot.DotsTimeDate;
        else if (statx(slot.Fd, "", AT_EMPTY_PATH, STATX_MTIME, &st) == 0)
            timeDate = PackDosTime(st.stx_mtime.tv_sec);
        FillEntry(entry, dots, Attribute::Directory, timeDate, 0);
        slot.LastDosName[0] = '\0';
        return true;
    }
    return false;
}

const struct dirent64* RecordOf(const SearchSlot& slot, size_t at) {
    return reinterpret_cast<const struct dirent64*>(slot.Names.Memory.Base + at);
}

// Hands the part of the listing from `from` on that one listing of the
// pool holds to the pool, which finds the statuses of its entries; the
// whole directory, where it fits, may be shared with the next search.
void StartListingOf(SearchSlot& slot, size_t from, const SearchSlot* parent) {
    slot.ListedFrom = slot.ListedAt = slot.ListedTo = from;
    slot.ListedIndex = 0;
    while (slot.ListedTo < slot.Names.ListingEnd &&
           slot.ListedTo - from + RecordOf(slot, slot.ListedTo)->d_reclen <= ListingBufferSize)
        slot.ListedTo += RecordOf(slot, slot.ListedTo)->d_reclen;
    if (ReadAheadThreads() == 0 || slot.ListedTo == from)
        return;
    bool whole = from == 0 && slot.ListedTo == slot.Names.ListingEnd && slot.HostDirectory[0] != '\0';
    slot.Listing = StartListing(slot.Drive, slot.HostDirectory, slot.Fd, slot.Names.Memory.Base + from,
                                static_cast<long>(slot.ListedTo - from), whole,
                                parent != nullptr ? parent->Listing : NoListing, parent != nullptr ? parent->LastIndex : 0);
    slot.OwnsFd = slot.Listing == NoListing;
}

// Lets go of the listing, keeping a descriptor of the search's own; false
// when there is none to be had: the search then keeps the listing for its
// descriptor alone and finds the status of every entry from here itself,
// as a search without the pool does.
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

// The status of an entry that the search has just passed; false when a
// break ended the wait for it.
bool StatusOf(SearchSlot& slot, const HostEntry& found, DosErrorCode& code, EntryStatus& status) {
    size_t at = static_cast<size_t>(found.Name - offsetof(struct dirent64, d_name) - slot.Names.Memory.Base);
    if (slot.Listing != NoListing && at >= slot.ListedTo) {
        // On into the next part of a large directory.
        while (slot.ListedTo <= at && slot.Listing != NoListing) {
            if (!LeaveListingOf(slot))
                break;
            StartListingOf(slot, slot.ListedTo, nullptr);
        }
    }
    if (slot.Listing == NoListing || at < slot.ListedAt) {
        if (slot.AttributesOnly && RecordOf(slot, at)->d_type == DT_REG) {
            StatEntryAttributes(slot.Fd, found.Name, Drives[slot.Drive], status);
            code = DosError::None;
        } else {
            code = StatEntry(slot.Fd, found.Name, Drives[slot.Drive], status);
        }
        return true;
    }
    for (; slot.ListedAt < at; ++slot.ListedIndex)
        slot.ListedAt += RecordOf(slot, slot.ListedAt)->d_reclen;
    slot.LastIndex = slot.ListedIndex;
    if (!ListedStatus(slot.Listing, slot.ListedIndex, code, status))
        return false;
    // The listing knew the attributes alone, where this search wants more.
    if (code == DosError::None && status.AttributesOnly && !slot.AttributesOnly)
        code = StatEntry(slot.Fd, found.Name, Drives[slot.Drive], status);
    return true;
}

DosErrorCode NextMatch(SearchSlot& slot, DirEntry& entry) {
    if (NextDots(slot, entry))
        return DosError::None;
    HostEntry found;
    while (NextHostEntry(slot.Names, slot.Position, slot.NextRecord, found)) {
        char dosName[DirEntryNameCapacity + 1];
        if (!MatchingDosName(slot, found, dosName))
            continue;
        EntryStatus status;
        DosErrorCode code = DosError::None;
        if (!StatusOf(slot, found, code, status)) {
            CloseSlot(slot);
            return DosError::NoMoreFiles;
        }
        // An entry that vanished since the directory was read is passed over.
        if (code != DosError::None || !Admits(slot, status.Attributes))
            continue;
        FillEntry(entry, dosName, status.Attributes, status.TimeDate, status.Size);
        strcpy(slot.LastDosName, dosName);
        CopyCutToFit(slot.LastHostName, sizeof slot.LastHostName, found.Name);
        slot.LastIsDirectory = (status.Attributes & Attribute::Directory) != 0;
        slot.LastAttributes = status.Attributes;
        slot.LastInode = status.Inode;
        slot.LastAttributesOnly = status.AttributesOnly;
        return DosError::None;
    }
    CloseSlot(slot);
    return DosError::NoMoreFiles;
}

// A listing that an earlier search shares still holds the records of the
// entries that the program erased since; as the directory no longer does,
// the search's copy of them becomes an entry DOS never sees (a pipe), so
// that neither the search nor the naming of the others meets them.
void HideErasedRecords(SearchSlot& slot) {
    unsigned index = 0;
    for (size_t at = 0; at < slot.Names.ListingEnd; at += RecordOf(slot, at)->d_reclen, ++index)
        if (IsListedEntryGone(slot.Listing, index))
            reinterpret_cast<struct dirent64*>(slot.Names.Memory.Base + at)->d_type = DT_FIFO;
}

// Files that a run killed between the two renames of an erase left under
// aside names go back under their own names before the directory is named
// (remove.cpp). The listing in hand then no longer shows the directory: the
// listings read before are dropped, and the directory is read again on the
// search's own descriptor. False, with errno set, when it cannot be.
bool RestoreLeftAsideOf(SearchSlot& slot, bool& readAgain) {
    readAgain = RestoreLeftAside(slot.Fd, slot.Names.Memory.Base, slot.Names.ListingEnd);
    if (!readAgain)
        return true;
    ForgetListedStatuses();
    if (!slot.Open) {
        errno = EMFILE;
        return false;
    }
    if (lseek(slot.Fd, 0, SEEK_SET) != 0)
        return false;
    StartDirectoryNames(slot.Names);
    return ReadDirectoryNames(slot.Names, slot.Fd);
}

// The open search whose last entry is the directory `dosDirectory`.
const SearchSlot* SearchThatListed(uint8_t drive, const char* dosDirectory) {
    for (const SearchSlot& slot : Slots) {
        size_t length = strlen(slot.DosDirectory);
        if (slot.Open && slot.Drive == drive && slot.LastIsDirectory && slot.LastDosName[0] != '\0' &&
            strncmp(slot.DosDirectory, dosDirectory, length) == 0 && dosDirectory[length] == '\\' &&
            strcmp(dosDirectory + length + 1, slot.LastDosName) == 0)
            return &slot;
    }
    return nullptr;
}

// The listing of a directory that the read-ahead pool has, or is reading,
// by the host path that the searches know it by, and its descriptor.
// NoListing when there is none.
int TakeListingOf(const DosLocation& location, char (&hostPath)[HostPathCapacity], int& fd) {
    bool known = true;
    if (location.Directory[0] == '\0')
        strcpy(hostPath, ".");
    else
        known = LookUpSearchedDirectory(location.Drive, location.Directory, hostPath);
    int listing = TakeListing(location.Drive, known ? hostPath : nullptr);
    if (listing != NoListing)
        fd = ListingFd(listing);
    return listing;
}

// Whether the DOS directory of a location still leads to the directory that
// a listing read ahead was read from. A directory moved off the drive (or
// elsewhere on it) after it was read ahead must not be searched from that
// listing: the search then reads what the name leads to now, as one without
// the pool does. Where the walk found the directory in a search still open,
// its name is looked at once more in that search's directory, without
// following a link; else the DOS path is resolved afresh beneath the root.
bool StillThere(const DosLocation& location, const SearchSlot* parent, int listing) {
    uint32_t timeDate = 0;
    uint64_t device = 0, inode = 0;
    if (parent != nullptr && ListingIdentity(listing, timeDate, device, inode)) {
        struct statx st;
        return statx(parent->Fd, parent->LastHostName, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_INO, &st) == 0 &&
               DeviceOf(st) == device && st.stx_ino == inode;
    }
    int fd = -1;
    if (OpenDirectory(location.Drive, location.Directory, false, fd) != DosError::None)
        return false;
    ScopedFd now(fd);
    return SameFile(now.Fd, ListingFd(listing));
}

}  // namespace

DosErrorCode Platform::FindFirst(const char* pattern, uint16_t attributes, DirEntry& entry) {
    DosLocation location;
    DosErrorCode code = ParseDosPath(pattern, location);
    if (code != DosError::None)
        return code;
    if (location.Name[0] == '\0')
        return DosError::PathNotFound;
    int fd = -1;
    char hostDirectory[HostPathCapacity];
    int listing = NoListing;
    const SearchSlot* parent = nullptr;
    FcbName fcbPattern = PatternToFcb(location.Name, static_cast<unsigned>(strlen(location.Name)));
    if (ReadAheadThreads() > 0) {
        if ((attributes & SearchAttributesOnly) == 0)
            NoteWholeSearch(fcbPattern);
        parent = SearchThatListed(location.Drive, location.Directory);
        listing = TakeListingOf(location, hostDirectory, fd);
        if (listing == NoListing && Platform::BreakRequested())
            return DosError::NoMoreFiles;
        if (listing != NoListing && !StillThere(location, parent, listing)) {
            ReleaseListing(listing);
            listing = NoListing;
        }
    }
    if (listing == NoListing) {
        code = OpenDirectory(location.Drive, location.Directory, true, fd, hostDirectory);
        if (code != DosError::None)
            return code == DosError::FileNotFound ? DosError::PathNotFound : code;
    }
    unsigned index = 0;
    SearchSlot& slot = ClaimSlot(index);
    slot.Open = true;
    slot.Check = NextCheck++;
    slot.Opened = ++OpenedCount;
    slot.Fd = fd;
    slot.Drive = location.Drive;
    slot.Attributes = static_cast<uint8_t>(attributes);
    slot.AttributesOnly = (attributes & SearchAttributesOnly) != 0;
    slot.DotsToGo = location.Directory[0] == '\0' ? 0 : 2;
    slot.Pattern = fcbPattern;
    slot.MatchesEveryName = true;
    for (char c : slot.Pattern.Chars)
        slot.MatchesEveryName = slot.MatchesEveryName && c == '?';
    strcpy(slot.PatternText, location.Name);
    slot.Position = 0;
    slot.NextRecord = 0;
    slot.KeyKnown = false;
    slot.DotsTimeKnown = false;
    slot.Listing = listing;
    slot.OwnsFd = listing == NoListing;
    strcpy(slot.DosDirectory, location.Directory);
    strcpy(slot.HostDirectory, hostDirectory);
    StartDirectoryNames(slot.Names);
    // The whole directory is read and named before its first entry is
    // returned, so that erasing entries as they come changes no name.
    bool named;
    bool readAgain = false;
    if (listing != NoListing) {
        long length = 0;
        const char* records = ListingRecords(listing, length);
        named = GrowArena(slot.Names.Memory, static_cast<size_t>(length));
        if (named) {
            memcpy(slot.Names.Memory.Base, records, static_cast<size_t>(length));
            slot.Names.ListingEnd = static_cast<size_t>(length);
            HideErasedRecords(slot);
            named = RestoreLeftAsideOf(slot, readAgain);
        }
    } else {
        named = ReadDirectoryNames(slot.Names, fd) && RestoreLeftAsideOf(slot, readAgain);
    }
    if (named && listing != NoListing && !readAgain) {
        slot.ListedFrom = slot.ListedAt = 0;
        slot.ListedTo = slot.Names.ListingEnd;
        slot.ListedIndex = 0;
        slot.KeyKnown = slot.DotsTimeKnown =
            ListingIdentity(listing, slot.DotsTimeDate, slot.Key.Device, slot.Key.Inode);
        named = slot.KeyKnown ? NameDirectory(slot.Names, RetiredNameCount() > 0 ? &slot.Key : nullptr)
                              : NameDirectory(slot.Names, slot.Fd);
    } else if (named) {
        named = NameDirectory(slot.Names, slot.Fd);
        if (named)
            StartListingOf(slot, 0, parent);
    }
    if (!named) {
        code = DosErrorFromErrno(errno);
        CloseSlot(slot);
        return code;
    }
    StoreSlotReference(entry, index, slot.Check);
    return NextMatch(slot, entry);
}

DosErrorCode Platform::FindNext(DirEntry& entry) {
    SearchSlot* slot = SlotOf(entry);
    if (slot == nullptr)
        return DosError::NoMoreFiles;
    return NextMatch(*slot, entry);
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
    DirectoryKey key = {place.Device, place.Inode};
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

void ForgetErasedEntry(uint8_t drive, const char* dosDirectory, const char* dosName) {
    SearchSlot* slot = SearchThatReturned(drive, dosDirectory, dosName);
    if (slot == nullptr) {
        ForgetListedStatuses();
        return;
    }
    if (slot->Listing != NoListing)
        ForgetListedEntry(slot->Listing, slot->LastIndex);
}

void ForgetListedStatuses() {
    for (SearchSlot& slot : Slots)
        if (slot.Open)
            (void)LeaveListingOf(slot);
    DropListings();
}

void CloseAllSearches() {
    FinishErases();
    for (SearchSlot& slot : Slots)
        CloseSlot(slot);
    StopReadAhead();
    ForgetResolvedDirectories();
    ForgetRetiredNames();
}
