// Linux back end: DOS names for every host name of a directory.
//
// A valid 8.3 host name is seen under its own name in upper case; of two
// that differ only in case, the one already in upper case, or else the
// first in byte order, keeps it. Every other host name gets a short name
// STEM~XYZ.EXT: up to four characters of the name, "~", three characters
// derived from a hash of the whole host name, and the last extension where
// it has one to three characters. The name depends on the host name alone,
// so it stays the same from one search and one run to the next whatever
// happens to the other files; where two names still meet on one short name,
// the first in byte order keeps it and the other takes its next hash round.
//
// A short-named entry matches a search pattern only when its host name
// matches the pattern too, read as a whole-name pattern, so a short name
// never makes a new match ("report.bakup" is no "*.BAK").
#pragma once

#include <stdint.h>

constexpr unsigned DosNameBytes = 13;  // NAME.EXT and its terminating zero
constexpr unsigned ShortNameRounds = 8;

// The short name of a host name in a given hash round.
void ShortNameCandidate(const char* hostName, unsigned round, char (&dosName)[DosNameBytes]);

// "*" any run of characters, "?" one character, a final ".*" also matching a
// name without a dot; letters compare without regard to case.
[[nodiscard]] bool WholeNameMatches(const char* pattern, const char* hostName);

// The claims of a directory's host names on DOS names: each valid 8.3 name
// claims its own, each other name its first short name. A hash table in
// storage that its owner gives it, of which it uses a part sized to the
// directory; ClaimCount cannot tell once the table overflowed.
struct NameIndex {
    uint32_t* Keys;
    uint16_t* Counts;
    unsigned Capacity;  // a power of two
    unsigned Mask;
    bool Overflowed;
};

template <unsigned Capacity>
struct NameIndexStorage {
    uint32_t Keys[Capacity];
    uint16_t Counts[Capacity];
};

template <unsigned Capacity>
void AttachIndex(NameIndex& index, NameIndexStorage<Capacity>& storage) {
    index.Keys = storage.Keys;
    index.Counts = storage.Counts;
    index.Capacity = Capacity;
}

// Clears as much of the table as `expectedNames` need.
void StartIndex(NameIndex& index, unsigned expectedNames);
void AddClaim(NameIndex& index, const char* hostName);
// How many host names claim `dosName`; a number above every real one when
// the index overflowed and cannot tell.
[[nodiscard]] unsigned ClaimCount(const NameIndex& index, const char* dosName);

// A directory listing as a callback: calls `visit` for each host name of
// the directory open on `fd` that DOS could see; false when it cannot be read.
using NameVisitor = void (*)(const char* hostName, void* context);
[[nodiscard]] bool ForEachHostName(int fd, NameVisitor visit, void* context);

// The DOS name of `hostName` in the directory open on `fd`, with `index`
// holding that directory's claims. False when it has none.
[[nodiscard]] bool DosNameOf(int fd, const NameIndex& index, const char* hostName, char (&dosName)[DosNameBytes]);

// Builds `index` for the directory open on `fd` with passes of its own: one
// to count its names, one to add them.
[[nodiscard]] bool IndexDirectory(int fd, NameIndex& index);
