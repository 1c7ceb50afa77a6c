// The table of open directory searches, for the back ends that search their
// host's directories themselves (Linux, Windows; under DOS, DOS keeps its
// own): the DOS part of a search's slot, shared by them, and the rules of
// the table.
//
// Each search owns one slot of a table of SearchSlotCount. A DirEntry's
// reserved bytes name the slot and carry the slot's check value, so that
// searches nest independently and an entry whose slot was taken since is
// known as such. When every slot is taken, the slot of the search opened
// first is reclaimed, and that search's next FindNext answers 18. A search
// returns "." and ".." first in every directory but a root, where its
// attributes admit directories and its pattern matches them.
//
// A back end's slot is a struct of its own that derives from DosSearch and
// adds the host's fields (its directory, its listing); the back end keeps
// the table, an array of SearchSlotCount of its slots, and opens and closes
// the host's part of a slot itself. Only the program's thread uses a table.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "dos/dos.h"
#include "dos/names.h"
#include "dos/paths.h"

// A DOS path of 79 characters holds at most 39 directory levels, each with
// one search open at a time, and a few more for the caller's own.
constexpr unsigned SearchSlotCount = 48;

struct DosSearch {
    bool Open;
    uint32_t Check;
    uint64_t Opened;  // the search's place in the order of the run's searches
    uint8_t Drive;
    uint8_t Attributes;  // the DOS bits of the search's attributes
    uint8_t DotsToGo;
    FcbName Pattern;
    bool MatchesEveryName;  // every place of Pattern is "?", as in *.*: no name needs comparing
    char PatternText[DosPathCapacity];
    // Where the search is in the listing of its directory (shortnames.h).
    size_t Position;
    uint32_t NextRecord;
    char DosDirectory[DosPathCapacity];  // "" for the root, else "\WORK\PLANS"
    char LastDosName[DirEntryNameCapacity + 1];  // "" when the last one returned was a dot
};

// The index of the slot that a new search takes: a free one, else the one
// of the search opened first. The back end closes that search first.
template <typename Slot>
[[nodiscard]] unsigned SlotToClaim(const Slot (&slots)[SearchSlotCount]) {
    unsigned index = 0;
    for (unsigned i = 0; i < SearchSlotCount; ++i) {
        if (!slots[i].Open)
            return i;
        if (slots[i].Opened < slots[index].Opened)
            index = i;
    }
    return index;
}

// Opens the DOS part of slot `index` for the search of `name` (a pattern)
// in `directory` of `drive` with `attributes`, and names the slot in
// `entry`'s reserved bytes.
void BeginSearch(DosSearch& search, unsigned index, uint8_t drive, const char* directory, const char* name,
                 uint16_t attributes, DirEntry& entry);
void EndSearch(DosSearch& search);

// The slot and check value that an entry's reserved bytes name; false for
// an entry that names none.
[[nodiscard]] bool SlotReference(const DirEntry& entry, unsigned& index, uint32_t& check);

// The slot of the open search that `entry` comes from; null when that
// search has ended or its slot was reclaimed.
template <typename Slot>
[[nodiscard]] Slot* SlotOfEntry(Slot (&slots)[SearchSlotCount], const DirEntry& entry) {
    unsigned index;
    uint32_t check;
    if (!SlotReference(entry, index, check))
        return nullptr;
    Slot& slot = slots[index];
    return slot.Open && slot.Check == check ? &slot : nullptr;
}

// Whether the search returns an entry with these attributes: each of its
// hidden, system, volume-label and directory bits lies within the search's.
[[nodiscard]] bool Admits(const DosSearch& search, uint8_t attributes);

// "." or ".." where the search returns one next, null when it returns no
// more of them; the back end gives it its time.
[[nodiscard]] const char* NextDots(DosSearch& search);

// Writes a found entry as the back ends give it to the generic layer: its
// name zero-terminated, cut to the 12 characters of a DOS name.
void FillEntry(DirEntry& entry, const char* dosName, uint8_t attributes, uint32_t timeDate, uint32_t size);
