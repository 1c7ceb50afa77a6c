// The DOS part of the search slots (searchslots.h): may use the C
// library's string helpers.
#include "dos/searchslots.h"

#include <string.h>

namespace {

uint32_t NextCheck = 1;
uint64_t OpenedCount = 0;

// Copies `text` into the `capacity` bytes at `to`, cut to fit and ended.
void CopyCut(char* to, size_t capacity, const char* text) {
    // `capacity` must be at least 1: the last byte is kept for the zero, and 0 - 1 would wrap to a
    // huge limit.
    size_t length = strnlen(text, capacity - 1);
    memcpy(to, text, length);
    to[length] = '\0';
}

}  // namespace

// Fills the slot whatever it held before, so the back end must have closed a reclaimed search
// first. The fresh check value makes entries of the slot's former search fail the comparison in
// SlotOfEntry.
void BeginSearch(DosSearch& search, unsigned index, uint8_t drive, const char* directory, const char* name,
                 uint16_t attributes, DirEntry& entry) {
    search.Open = true;
    search.Check = NextCheck++;
    search.Opened = ++OpenedCount;
    search.Drive = drive;
    search.Attributes = static_cast<uint8_t>(attributes);
    // The root's directory is "", which has no dot entries; elsewhere 2 stands for "." still to
    // come, then "..".
    search.DotsToGo = directory[0] == '\0' ? 0 : 2;
    search.Pattern = PatternToFcb(name, static_cast<unsigned>(strlen(name)));
    search.MatchesEveryName = true;
    for (char c : search.Pattern.Chars)
        search.MatchesEveryName = search.MatchesEveryName && c == '?';
    CopyCut(search.PatternText, sizeof search.PatternText, name);
    search.Position = 0;
    search.NextRecord = 0;
    CopyCut(search.DosDirectory, sizeof search.DosDirectory, directory);
    search.LastDosName[0] = '\0';
    // Stored plus one, so that 0 can mean no slot: slot 0 is written as 1, slot 47 as 48.
    entry.Reserved[0] = static_cast<uint8_t>(index + 1);
    // Copied bytewise, as the value starts at an odd offset in the reserved bytes.
    memcpy(entry.Reserved + 1, &search.Check, sizeof search.Check);
}

void EndSearch(DosSearch& search) {
    search.Open = false;
    search.LastDosName[0] = '\0';
}

// Tests only the range of the slot number; whether the search is still the same one is for
// SlotOfEntry to decide.
bool SlotReference(const DirEntry& entry, unsigned& index, uint32_t& check) {
    if (entry.Reserved[0] == 0 || entry.Reserved[0] > SearchSlotCount)
        return false;
    index = entry.Reserved[0] - 1u;
    memcpy(&check, entry.Reserved + 1, sizeof check);
    return true;
}

// A search with only Directory set refuses a hidden directory, because Hidden is left over. Bits
// outside Excluding, such as read-only, never keep an entry out.
bool Admits(const DosSearch& search, uint8_t attributes) {
    constexpr uint8_t Excluding = Attribute::Hidden | Attribute::System | Attribute::VolumeLabel | Attribute::Directory;
    return (attributes & Excluding & ~search.Attributes) == 0;
}

const char* NextDots(DosSearch& search) {
    while (search.DotsToGo > 0) {
        const char* dots = search.DotsToGo == 2 ? "." : "..";
        // Counted down before the tests, so that a dot entry the search refuses is passed over for
        // good.
        --search.DotsToGo;
        if (!Admits(search, Attribute::Directory) ||
            !FcbMatches(search.Pattern, NameToFcb(dots, static_cast<unsigned>(strlen(dots)))))
            continue;
        search.LastDosName[0] = '\0';
        return dots;
    }
    return nullptr;
}

void FillEntry(DirEntry& entry, const char* dosName, uint8_t attributes, uint32_t timeDate, uint32_t size) {
    entry.Attributes = attributes;
    entry.TimeDate = timeDate;
    entry.Size = size;
    // The zero-terminated name starts on the byte of the counted text's length;
    // RewriteNameAsCountedText later shifts it up by one and sets the length.
    CopyCut(reinterpret_cast<char*>(&entry.Name), DirEntryNameCapacity + 1, dosName);
}
