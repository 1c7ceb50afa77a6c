// Linux back end: may use POSIX and Linux system calls (statx, and through
// shortnames.h getdents64 and mmap) and the C library's string helpers.
//
// Directory searches. Each search owns one slot of a fixed table: the open
// directory, the whole of its listing named at the start (shortnames.h), its
// pattern and attributes, and the host name it returned last. A DirEntry's
// reserved bytes name the slot and carry a check value, so searches nest
// independently; when every slot is taken the oldest is reclaimed, and its
// next FindNext answers 18.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "dos/linux/errors.h"
#include "dos/linux/internal.h"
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
    uint8_t DotsToGo;  // "." and ".." come first in every directory but a root
    FcbName Pattern;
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
    bool KeyKnown;  // Key is that of the directory searched
    DirectoryKey Key;
};

SearchSlot Slots[SearchSlotCount];

uint32_t NextCheck = 1;
uint64_t OpenedCount = 0;

void CloseSlot(SearchSlot& slot) {
    if (slot.Open)
        close(slot.Fd);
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
    snprintf(name, DirEntryNameCapacity + 1, "%s", dosName);
}

// The DOS name under which the search returns `found`, when it matches the
// search's pattern; false for an entry the search passes over.
bool MatchingDosName(const SearchSlot& slot, const HostEntry& found, char (&dosName)[DirEntryNameCapacity + 1]) {
    if (!slot.Names.Named) {
        strcpy(dosName, found.Name);
        return FcbMatches(slot.Pattern, NameToFcb(dosName, static_cast<unsigned>(strlen(dosName))));
    }
    NameRecordView view = ViewRecord(slot.Names, found.Record);
    if (view.Gone)
        return false;
    strcpy(dosName, view.DosName);
    if (!FcbMatches(slot.Pattern, NameToFcb(dosName, static_cast<unsigned>(strlen(dosName)))))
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
        if (statx(slot.Fd, "", AT_EMPTY_PATH, STATX_MTIME, &st) == 0)
            timeDate = PackDosTime(st.stx_mtime.tv_sec);
        FillEntry(entry, dots, Attribute::Directory, timeDate, 0);
        slot.LastDosName[0] = '\0';
        return true;
    }
    return false;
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
        // An entry that vanished since the directory was read is passed over.
        if (StatEntry(slot.Fd, found.Name, Drives[slot.Drive], status) != DosError::None ||
            !Admits(slot, status.Attributes))
            continue;
        FillEntry(entry, dosName, status.Attributes, status.TimeDate, status.Size);
        strcpy(slot.LastDosName, dosName);
        snprintf(slot.LastHostName, sizeof slot.LastHostName, "%s", found.Name);
        slot.LastIsDirectory = (status.Attributes & Attribute::Directory) != 0;
        slot.LastAttributes = status.Attributes;
        slot.LastInode = status.Inode;
        return DosError::None;
    }
    CloseSlot(slot);
    return DosError::NoMoreFiles;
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
    code = OpenDirectory(location.Drive, location.Directory, true, fd, hostDirectory);
    if (code != DosError::None)
        return code == DosError::FileNotFound ? DosError::PathNotFound : code;
    unsigned index = 0;
    SearchSlot& slot = ClaimSlot(index);
    slot.Open = true;
    slot.Check = NextCheck++;
    slot.Opened = ++OpenedCount;
    slot.Fd = fd;
    slot.Drive = location.Drive;
    slot.Attributes = static_cast<uint8_t>(attributes);
    slot.DotsToGo = location.Directory[0] == '\0' ? 0 : 2;
    slot.Pattern = PatternToFcb(location.Name, static_cast<unsigned>(strlen(location.Name)));
    strcpy(slot.PatternText, location.Name);
    slot.Position = 0;
    slot.NextRecord = 0;
    slot.KeyKnown = false;
    StartDirectoryNames(slot.Names);
    // The whole directory is read and named before its first entry is
    // returned, so that erasing entries as they come changes no name.
    if (!ReadDirectoryNames(slot.Names, fd) || !NameDirectory(slot.Names, fd)) {
        code = DosErrorFromErrno(errno);
        CloseSlot(slot);
        return code;
    }
    strcpy(slot.DosDirectory, location.Directory);
    strcpy(slot.HostDirectory, hostDirectory);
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

namespace {

// Whether the search's directory is still the one its host path leads to
// from the drive root: a directory moved away, or a link put in its place,
// makes the name lead elsewhere.
bool StillInPlace(SearchSlot& slot) {
    if (strcmp(slot.HostDirectory, ".") == 0)
        return true;
    DirectoryKey searched;
    if (!SlotKey(slot, searched))
        return false;
    struct statx st;
    if (statx(Drives[slot.Drive].RootFd, slot.HostDirectory, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_INO, &st) !=
        0)
        return false;
    return (static_cast<uint64_t>(st.stx_dev_major) << 32 | st.stx_dev_minor) == searched.Device &&
           st.stx_ino == searched.Inode;
}

}  // namespace

bool LookUpSearchedEntry(uint8_t drive, const char* dosDirectory, const char* dosName, SearchedEntry& found) {
    SearchSlot* slot = SearchThatReturned(drive, dosDirectory, dosName);
    if (slot == nullptr || slot->HostDirectory[0] == '\0' || !StillInPlace(*slot))
        return false;
    found = {slot->Fd, slot->LastHostName, slot->LastAttributes, slot->LastInode};
    return true;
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

void CloseAllSearches() {
    for (SearchSlot& slot : Slots)
        CloseSlot(slot);
    ForgetResolvedDirectories();
    ForgetRetiredNames();
}
