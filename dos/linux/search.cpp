// Linux back end: may use POSIX and Linux system calls (statx, fcntl, and
// through shortnames.h getdents64 and mmap), the read-ahead pool
// (readahead.h), the erase workers (erasers.h) and the C library's string helpers.
//
// Directory searches. Each search owns one slot of the table of
// searchslots.h, whose DOS part this back end's slot extends with the open
// directory, the whole of its listing named at the start (shortnames.h)
// and the host name it returned last. Where the read-ahead pool runs
// (readahead.h), a search holds a listing of its directory, or of a part
// of it, and takes each entry's status from it as the pool finds it, and
// the searches of a directory share one reading of it; else it finds each
// status itself, and the walker's listing of a directory takes the records
// its *.BAK search just read (searchtable.h).
#include "dos/linux/searchtable.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "dos/linux/capacities.h"
#include "dos/linux/drivetable.h"
#include "dos/linux/entries.h"
#include "dos/linux/erasers.h"
#include "dos/linux/errors.h"
#include "dos/linux/readahead.h"
#include "dos/linux/remove.h"
#include "dos/linux/resolve.h"
#include "dos/linux/safeopen.h"
#include "dos/linux/shortnames.h"
#include "dos/names.h"
#include "dos/platform.h"
#include "dos/searchslots.h"

namespace {

// Of the searches with SearchDirectoriesOnly, the files passed over since
// PassedEntries last took the count; the program's thread alone counts.
uint32_t PassedFiles = 0;

SearchSlot& ClaimSlot(unsigned& index) {
    index = SlotToClaim(Slots);
    CloseSlot(Slots[index]);
    return Slots[index];
}

// The DOS name under which the search returns `found`, when it matches the
// search's pattern; false for an entry the search passes over.
bool MatchingDosName(const SearchSlot& slot, const HostEntry& found, char (&dosName)[DirEntryNameCapacity + 1]) {
    if (!slot.Names.Named) {
        strcpy(dosName, found.Name);
        return slot.MatchesEveryName || NameMatches(slot.Pattern, dosName, static_cast<unsigned>(strlen(dosName)));
    }
    NameRecordView view = ViewRecord(slot.Names, found.Record);
    if (view.Gone)
        return false;
    strcpy(dosName, view.DosName);
    if (!slot.MatchesEveryName && !NameMatches(slot.Pattern, dosName, static_cast<unsigned>(strlen(dosName))))
        return false;
    // Whatever else it is named, a short name must also match as a whole.
    return view.Plain || WholeNameMatches(slot.PatternText, found.Name);
}

bool NextDotsEntry(SearchSlot& slot, DirEntry& entry) {
    const char* dots = NextDots(slot);
    if (dots == nullptr)
        return false;
    struct statx st;
    uint32_t timeDate = 0x00210000;
    if (slot.DotsTimeKnown) {
        timeDate = slot.DotsTimeDate;
    } else if (statx(slot.Fd, "", AT_EMPTY_PATH, STATX_MTIME, &st) == 0) {
        // ".." shows the time of the directory searched too.
        timeDate = slot.DotsTimeDate = PackDosTime(st.stx_mtime.tv_sec);
        slot.DotsTimeKnown = true;
    }
    FillEntry(entry, dots, Attribute::Directory, timeDate, 0);
    return true;
}

const struct dirent64* RecordOf(const SearchSlot& slot, size_t at) {
    return reinterpret_cast<const struct dirent64*>(slot.Names.Memory.Base + at);
}

size_t RecordAtOf(const SearchSlot& slot, const HostEntry& found) {
    return static_cast<size_t>(found.Name - offsetof(struct dirent64, d_name) - slot.Names.Memory.Base);
}

// For a search that returns sub-directories alone: whether its directory
// record shows `found` to be something else, so that it is passed over
// unlooked at, counted where DOS would see it (a regular file). A record
// of unknown type (DT_UNKNOWN) is looked at.
bool PassedByType(const SearchSlot& slot, const HostEntry& found) {
    unsigned char type = RecordOf(slot, RecordAtOf(slot, found))->d_type;
    if (type == DT_DIR || type == DT_UNKNOWN)
        return false;
    if (type == DT_REG)
        ++PassedFiles;
    return true;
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

// The status of an entry that the search has just passed; false when a
// break ended the wait for it.
bool StatusOf(SearchSlot& slot, const HostEntry& found, DosErrorCode& code, EntryStatus& status) {
    size_t at = RecordAtOf(slot, found);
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
    // The listing knew the attributes alone, or only the record's type,
    // where this search wants more.
    if (code == DosError::None && status.AttributesOnly && !slot.AttributesOnly)
        code = StatEntry(slot.Fd, found.Name, Drives[slot.Drive], status);
    else if (code == DosError::None && status.TypeOnly)
        StatEntryAttributes(slot.Fd, found.Name, Drives[slot.Drive], status);
    return true;
}

DosErrorCode NextMatch(SearchSlot& slot, DirEntry& entry) {
    if (NextDotsEntry(slot, entry))
        return DosError::None;
    HostEntry found;
    while (NextHostEntry(slot.Names, slot.Position, slot.NextRecord, found)) {
        char dosName[DirEntryNameCapacity + 1];
        if (!MatchingDosName(slot, found, dosName))
            continue;
        if (slot.DirectoriesOnly && PassedByType(slot, found))
            continue;
        EntryStatus status;
        DosErrorCode code = DosError::None;
        if (!StatusOf(slot, found, code, status)) {
            CloseSlot(slot);
            return DosError::NoMoreFiles;
        }
        // An entry that vanished since the directory was read is passed over.
        if (code != DosError::None)
            continue;
        if (slot.DirectoriesOnly && (status.Attributes & Attribute::Directory) == 0) {
            ++PassedFiles;
            continue;
        }
        if (!Admits(slot, status.Attributes))
            continue;
        FillEntry(entry, dosName, status.Attributes, status.TimeDate, status.Size);
        strcpy(slot.LastDosName, dosName);
        CopyCutToFit(slot.LastHostName, sizeof slot.LastHostName, found.Name);
        slot.LastIsDirectory = (status.Attributes & Attribute::Directory) != 0;
        slot.LastAttributes = status.Attributes;
        slot.LastInode = status.Inode;
        slot.LastAttributesOnly = status.AttributesOnly;
        slot.LastRecordAt = RecordAtOf(slot, found);
        return DosError::None;
    }
    DosErrorCode end = slot.EndCode;
    KeepReadOf(slot);
    CloseSlot(slot);
    return end;
}

// A listing that an earlier search shares still holds the records of the
// entries that the program erased since; as the directory no longer does,
// the search's copy of them becomes an entry DOS never sees (a pipe), so
// that neither the search nor the naming of the others meets them.
unsigned HideErasedRecords(SearchSlot& slot) {
    unsigned index = 0;
    unsigned hidden = 0;
    for (size_t at = 0; at < slot.Names.ListingEnd; at += RecordOf(slot, at)->d_reclen, ++index)
        if (IsListedEntryGone(slot.Listing, index)) {
            reinterpret_cast<struct dirent64*>(slot.Names.Memory.Base + at)->d_type = DT_FIFO;
            ++hidden;
        }
    return hidden;
}

// The entries of a listing named ahead that the program erased since. Where
// the directory needs no names of its own, their records are hidden as
// above. Else each is marked gone in the names: an erased entry that no
// other host name wanted the DOS name of leaves every other name as it was,
// so the names stand as a naming without it would give them. One that had
// a rival would, unnamed, leave its name to the rival: false, and the
// search names the directory itself.
bool ForgetErasedEntries(SearchSlot& slot) {
    if (!slot.Names.Named) {
        // Only entries that a search returned are erased, each one DOS sees.
        slot.Names.HostCount -= HideErasedRecords(slot);
        slot.Names.RecordCount = slot.Names.HostCount;
        return true;
    }
    size_t position = 0;
    uint32_t record = 0;
    size_t at = 0;
    unsigned index = 0;
    HostEntry found;
    while (NextHostEntry(slot.Names, position, record, found)) {
        for (size_t of = RecordAtOf(slot, found); at < of; ++index)
            at += RecordOf(slot, at)->d_reclen;
        if (!IsListedEntryGone(slot.Listing, index))
            continue;
        if (ViewRecord(slot.Names, found.Record).Rival)
            return false;
        MarkGone(slot.Names, found.Record);
    }
    return true;
}

// The names that the read-ahead gave a listing (ListedNames), where they are
// the ones the search would give it: no name is retired in the directory
// and the entries erased since leave the others' names alone. False where
// the search names the directory itself.
bool TakeListedNames(SearchSlot& slot) {
    unsigned gone = 0;
    const DirectoryNames* listed = ListedNames(slot.Listing, gone);
    if (listed == nullptr)
        return false;
    DirectoryKey key = {0, 0};
    uint32_t timeDate = 0;
    bool keyKnown = ListingIdentity(slot.Listing, timeDate, key.Device, key.Inode);
    bool retired = RetiredNameCount() > 0;
    if (retired && (!keyKnown || HasRetiredNames(key)))
        return false;
    size_t extent = NamesExtent(*listed);
    if (!GrowArena(slot.Names.Memory, extent))
        return false;
    NameArena memory = slot.Names.Memory;
    memcpy(memory.Base, listed->Memory.Base, extent);
    slot.Names = *listed;
    slot.Names.Memory = memory;
    // As a naming with the directory's key, where names are retired in others.
    slot.Names.KeyKnown = retired;
    slot.Names.Key = key;
    if (gone > 0 && !ForgetErasedEntries(slot)) {
        StartDirectoryNames(slot.Names);
        return false;
    }
    return true;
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
    // The directory's time changed with it.
    slot.DotsTimeKnown = false;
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
        // A search of sub-directories alone never looks at its files.
        if ((attributes & (SearchDirectoriesOnly | SearchAttributesOnly)) == 0)
            NoteWholeSearch(fcbPattern);
        else if ((attributes & SearchDirectoriesOnly) == 0)
            NoteAttributesSearch();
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
    BeginSearch(slot, index, location.Drive, location.Directory, location.Name, attributes, entry);
    slot.Fd = fd;
    slot.AttributesOnly = (attributes & SearchAttributesOnly) != 0;
    slot.DirectoriesOnly = (attributes & SearchDirectoriesOnly) != 0;
    slot.KeyKnown = false;
    slot.DotsTimeKnown = false;
    slot.EndCode = DosError::NoMoreFiles;
    slot.Listing = listing;
    slot.OwnsFd = listing == NoListing;
    strcpy(slot.HostDirectory, hostDirectory);
    slot.ChangesAtRead = ChangesSeen();
    StartDirectoryNames(slot.Names);
    // The whole directory is read and named before its first entry is
    // returned, so that erasing entries as they come changes no name.
    bool named;
    bool readAgain = false;
    bool namesTaken = listing != NoListing && TakeListedNames(slot);
    if (namesTaken) {
        // Named by the thread that read it; nothing put aside among them.
        named = true;
    } else if (listing != NoListing) {
        long length = 0;
        const char* records = ListingRecords(listing, length);
        named = GrowArena(slot.Names.Memory, static_cast<size_t>(length));
        if (named) {
            memcpy(slot.Names.Memory.Base, records, static_cast<size_t>(length));
            slot.Names.ListingEnd = static_cast<size_t>(length);
            HideErasedRecords(slot);
            named = RestoreLeftAsideOf(slot, readAgain);
        }
    } else if (TakeKeptRead(slot)) {
        // The search of this directory just before read it, and nothing
        // has changed since but its erases: its records as they were, the
        // erased ones made entries DOS never sees, named afresh.
        named = RestoreLeftAsideOf(slot, readAgain);
    } else {
        named = ReadDirectoryNames(slot.Names, fd) && RestoreLeftAsideOf(slot, readAgain);
    }
    if (named && listing != NoListing && !readAgain) {
        slot.ListedFrom = slot.ListedAt = 0;
        slot.ListedTo = slot.Names.ListingEnd;
        slot.ListedIndex = 0;
        slot.KeyKnown = slot.DotsTimeKnown =
            ListingIdentity(listing, slot.DotsTimeDate, slot.Key.Device, slot.Key.Inode);
        if (!namesTaken)
            named = slot.KeyKnown ? NameDirectory(slot.Names, RetiredNameCount() > 0 ? &slot.Key : nullptr)
                                  : NameDirectory(slot.Names, slot.Fd);
    } else if (named) {
        named = NameDirectory(slot.Names, slot.Fd);
        if (named)
            StartListingOf(slot, 0, parent);
    }
    if (!named) {
        code = DosErrorFromErrno(errno);
        KeepFailedReadOf(slot, code);
        CloseSlot(slot);
        return code;
    }
    return NextMatch(slot, entry);
}

DosErrorCode Platform::FindNext(DirEntry& entry) {
    SearchSlot* slot = SlotOfEntry(Slots, entry);
    if (slot == nullptr)
        return DosError::NoMoreFiles;
    return NextMatch(*slot, entry);
}

uint32_t Platform::PassedEntries() {
    uint32_t passed = PassedFiles;
    PassedFiles = 0;
    return passed;
}
