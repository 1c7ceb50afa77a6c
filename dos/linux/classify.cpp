// Linux back end: may use getdents64, statx, the guarded opens
// (safeopen.h), the statuses of entries (resolve.h), C++ atomics and the C
// library's string helpers.
#include "dos/linux/classify.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "dos/linux/drivetable.h"
#include "dos/linux/remove.h"
#include "dos/linux/safeopen.h"
#include "dos/shortnames.h"

namespace ReadAhead {

namespace {

// The extensions of the whole searches' patterns, three characters under a
// mark that the place is used, each in one word that a worker reads whole;
// EveryFileWhole once a pattern says more than an extension, or no place is
// left. A worker that misses a pattern noted meanwhile costs a search one
// look of its own.
constexpr unsigned WholePatternCapacity = 4;

std::atomic<uint32_t> WholeExtensions[WholePatternCapacity];

std::atomic<bool> EveryFileWhole{false};

// Whether a search has wanted its files' attributes alone; until then a
// file no whole search may want is not looked at.
std::atomic<bool> FilesAttributesWanted{false};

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

}  // namespace

void IndexRecords(Listing& listing) {
    unsigned count = 0;
    for (long at = 0; at < listing.Length && count < ListingEntryCapacity;) {
        ListedEntry& entry = listing.Entries[count++];
        entry.Ready.store(0, std::memory_order_relaxed);
        entry.Gone = false;
        entry.Offset = static_cast<uint16_t>(at);
        at += reinterpret_cast<const struct dirent64*>(listing.Names.Memory.Base + at)->d_reclen;
    }
    listing.Count = count;
    listing.GoneCount = 0;
    listing.NextToClaim = 0;
    listing.QueuedUpTo = 0;
}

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
    if (!GrowArena(listing.Names.Memory, ListingArenaBytes))
        return false;
    char* records = listing.Names.Memory.Base;
    long end = 0;
    for (;;) {
        if (end > 0 && static_cast<long>(ListingBufferSize) - end < EntryRoom)
            return false;
        ssize_t length = getdents64(fd, records + end, ListingBufferSize - end);
        if (length < 0)
            return false;
        if (length == 0)
            break;
        end += length;
    }
    listing.Length = end;
    IndexRecords(listing);
    NameListing(listing);
    return true;
}

void NameListing(Listing& listing) {
    listing.NamesReady = false;
    if (!listing.Whole)
        return;
    // Names put aside by an erase go back first, by the search that takes
    // the listing, which then names the directory as it reads it again.
    for (unsigned index = 0; index < listing.Count; ++index)
        if (IsEraseAsideName(RecordAt(listing, index)->d_name))
            return;
    StartDirectoryNames(listing.Names);
    listing.Names.ListingEnd = static_cast<size_t>(listing.Length);
    listing.NamesReady = NameDirectory(listing.Names, nullptr);
}

bool IsSubdirectoryToRead(const Listing& above, unsigned index) {
    const ListedEntry& entry = above.Entries[index];
    constexpr uint8_t Passed = Attribute::Hidden | Attribute::System;
    return entry.Ready.load(std::memory_order_acquire) != 0 && entry.Code == DosError::None &&
           (entry.Status.Attributes & Attribute::Directory) != 0 && (entry.Status.Attributes & Passed) == 0;
}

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
            if (FilesAttributesWanted.load(std::memory_order_relaxed))
                StatEntryAttributes(listing.Fd, name, Drives[listing.Drive], entry.Status);
            else
                entry.Status = {0, 0, 0, 0, true, true};
            entry.Code = DosError::None;
        } else {
            entry.Code = StatEntry(listing.Fd, name, Drives[listing.Drive], entry.Status);
        }
        entry.Ready.store(1, std::memory_order_seq_cst);
        ReportProgress(StatusFoundCondition(static_cast<int>(&listing - Listings.First), index));
        subdirectories = subdirectories || IsSubdirectoryToRead(listing, index);
    }
    return subdirectories;
}

void NoteFilesAttributesWanted() {
    FilesAttributesWanted.store(true, std::memory_order_relaxed);
}

void NotePattern(const FcbName& pattern) {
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

}  // namespace ReadAhead
