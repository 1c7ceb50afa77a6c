// Linux back end: may use POSIX and Linux system calls (getdents64, statx)
// and the C library's string helpers.
//
// Directory searches. Each search owns one slot of a fixed table: an open
// directory stream, its pattern and attributes, and the host names it
// returned last. A DirEntry's reserved bytes name the slot and carry a check
// value, so searches nest independently; when every slot is taken the oldest
// is reclaimed, and its next FindNext answers 18.
#include <dirent.h>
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
// Most directories fit whole, so that naming their entries needs no second
// pass over them.
constexpr unsigned DirectoryBufferSize = 65536;
// Room for one more directory entry of the longest name.
constexpr unsigned DirectoryEntryRoom = 280;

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
    long Position;
    long End;
    bool AtEnd;             // the directory has been read to its end
    bool WholeInBuffer;     // ... and all of it is in Buffer
    bool IndexReady;
    bool OwnsLargeIndex;
    NameIndex Index;  // the directory's claims on DOS names, built when needed
    // Enough for every directory that fits the buffer.
    NameIndexStorage<4096> SmallIndex;
    char DosDirectory[DosPathCapacity];
    char HostDirectory[HostPathCapacity];  // "" when it did not fit
    char LastDosName[DirEntryNameCapacity + 1];
    char LastHostName[HostNameCapacity];
    bool LastIsDirectory;
    uint8_t LastAttributes;
    uint64_t LastInode;
    bool IdentityKnown;  // Device and Inode of the directory searched
    uint64_t Device;
    uint64_t Inode;
    alignas(8) char Buffer[DirectoryBufferSize];
};

SearchSlot Slots[SearchSlotCount];

// Directories too large for a slot's own index borrow this one, one at a
// time; a second one meanwhile is named with a scan for each contested name.
NameIndexStorage<1u << 19> LargeIndex;
bool LargeIndexTaken = false;
uint32_t NextCheck = 1;
uint64_t OpenedCount = 0;

void CloseSlot(SearchSlot& slot) {
    if (slot.Open)
        close(slot.Fd);
    if (slot.OwnsLargeIndex)
        LargeIndexTaken = false;
    slot.OwnsLargeIndex = false;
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

// Reads on into the buffer as far as it holds; false on a read error.
bool FillBuffer(SearchSlot& slot, bool first, DosErrorCode& code) {
    slot.Position = 0;
    slot.End = 0;
    while (!slot.AtEnd && (slot.End == 0 || sizeof slot.Buffer - slot.End >= DirectoryEntryRoom)) {
        ssize_t length = getdents64(slot.Fd, slot.Buffer + slot.End, sizeof slot.Buffer - slot.End);
        if (length < 0) {
            code = DosErrorFromErrno(errno);
            return false;
        }
        if (length == 0)
            slot.AtEnd = true;
        slot.End += length;
    }
    slot.WholeInBuffer = first && slot.AtEnd;
    return true;
}

// Each entry is named with the claims of the whole directory in view.
bool EnsureIndex(SearchSlot& slot) {
    if (slot.IndexReady)
        return true;
    if (slot.WholeInBuffer) {
        AttachIndex(slot.Index, slot.SmallIndex);
        unsigned names = 0;
        for (long at = 0; at < slot.End; at += reinterpret_cast<const struct dirent64*>(slot.Buffer + at)->d_reclen)
            ++names;
        StartIndex(slot.Index, names);
        for (long at = 0; at < slot.End;) {
            const struct dirent64* found = reinterpret_cast<const struct dirent64*>(slot.Buffer + at);
            at += found->d_reclen;
            const char* name = found->d_name;
            if (strcmp(name, ".") != 0 && strcmp(name, "..") != 0 && !IsEraseAsideName(name))
                AddClaim(slot.Index, name);
        }
        slot.IndexReady = true;
        return true;
    }
    if (!LargeIndexTaken) {
        LargeIndexTaken = slot.OwnsLargeIndex = true;
        AttachIndex(slot.Index, LargeIndex);
    } else {
        AttachIndex(slot.Index, slot.SmallIndex);
    }
    slot.IndexReady = IndexDirectory(slot.Fd, slot.Index);
    return slot.IndexReady;
}

bool IsUpperCase(const char* name) {
    for (; *name != '\0'; ++name)
        if (*name >= 'a' && *name <= 'z')
            return false;
    return true;
}

// The DOS name under which the search returns `name`, when it matches the
// search's pattern; false for a name the search passes over.
bool MatchingDosName(SearchSlot& slot, const char* name, char (&dosName)[DirEntryNameCapacity + 1]) {
    unsigned length = static_cast<unsigned>(strlen(name));
    bool valid = IsValidShortName(name, length);
    if (valid && IsUpperCase(name)) {
        strcpy(dosName, name);
        return FcbMatches(slot.Pattern, NameToFcb(name, length));
    }
    // Whatever else it is named, a short name must also match as a whole.
    bool wholeMatch = WholeNameMatches(slot.PatternText, name);
    if (!wholeMatch && !(valid && FcbMatches(slot.Pattern, NameToFcb(name, length))))
        return false;
    if (!EnsureIndex(slot) || !DosNameOf(slot.Fd, slot.Index, name, dosName))
        return false;
    unsigned dosLength = static_cast<unsigned>(strlen(dosName));
    bool plain = valid && strncasecmp(dosName, name, length) == 0 && dosLength == length;
    return (plain || wholeMatch) && FcbMatches(slot.Pattern, NameToFcb(dosName, dosLength));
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
    for (;;) {
        if (slot.Position >= slot.End) {
            DosErrorCode code = DosError::NoMoreFiles;
            if (slot.AtEnd || !FillBuffer(slot, false, code) || slot.End == 0) {
                CloseSlot(slot);
                return code;
            }
        }
        const struct dirent64* found = reinterpret_cast<const struct dirent64*>(slot.Buffer + slot.Position);
        slot.Position += found->d_reclen;
        const char* name = found->d_name;
        if (found->d_type != DT_UNKNOWN && found->d_type != DT_REG && found->d_type != DT_DIR)
            continue;
        if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0 || IsEraseAsideName(name))
            continue;
        char dosName[DirEntryNameCapacity + 1];
        if (!MatchingDosName(slot, name, dosName))
            continue;
        EntryStatus status;
        // An entry that vanished since the directory was read is passed over.
        if (StatEntry(slot.Fd, name, Drives[slot.Drive], status) != DosError::None || !Admits(slot, status.Attributes))
            continue;
        FillEntry(entry, dosName, status.Attributes, status.TimeDate, status.Size);
        strcpy(slot.LastDosName, dosName);
        strcpy(slot.LastHostName, name);
        slot.LastIsDirectory = (status.Attributes & Attribute::Directory) != 0;
        slot.LastAttributes = status.Attributes;
        slot.LastInode = status.Inode;
        return DosError::None;
    }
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
    slot.AtEnd = false;
    slot.IndexReady = false;
    slot.IdentityKnown = false;
    if (!FillBuffer(slot, true, code)) {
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

uint64_t DeviceOf(const struct statx& st) {
    return static_cast<uint64_t>(st.stx_dev_major) << 32 | st.stx_dev_minor;
}

// Whether the search's directory is still the one its host path leads to
// from the drive root: a directory moved away, or a link put in its place,
// makes the name lead elsewhere.
bool StillInPlace(SearchSlot& slot) {
    if (strcmp(slot.HostDirectory, ".") == 0)
        return true;
    struct statx st;
    if (!slot.IdentityKnown) {
        if (statx(slot.Fd, "", AT_EMPTY_PATH, STATX_INO, &st) != 0)
            return false;
        slot.Device = DeviceOf(st);
        slot.Inode = st.stx_ino;
        slot.IdentityKnown = true;
    }
    if (statx(Drives[slot.Drive].RootFd, slot.HostDirectory, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_INO, &st) !=
        0)
        return false;
    return DeviceOf(st) == slot.Device && st.stx_ino == slot.Inode;
}

}  // namespace

bool LookUpSearchedEntry(uint8_t drive, const char* dosDirectory, const char* dosName, SearchedEntry& found) {
    SearchSlot* slot = SearchThatReturned(drive, dosDirectory, dosName);
    if (slot == nullptr || slot->HostDirectory[0] == '\0' || !StillInPlace(*slot))
        return false;
    found = {slot->Fd, slot->LastHostName, slot->LastAttributes, slot->LastInode};
    return true;
}

void CloseAllSearches() {
    for (SearchSlot& slot : Slots)
        CloseSlot(slot);
    ForgetResolvedDirectories();
}
