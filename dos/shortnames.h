// DOS names for every host name of a directory, shared by the back ends
// that map DOS onto a host with long names.
//
// Every host entry that DOS can see gets exactly one DOS name, unique in its
// directory, decided for all of them at once from the set of the directory's
// host names (never from the order of the listing):
//
// - A valid 8.3 host name is seen under its own name in upper case. Of names
//   that share one upper-case spelling, the one in upper case already, or
//   else the first in byte order, keeps it; the others get short names.
// - Where the host's volume keeps a short name for a host name (Windows),
//   that is its first choice; it takes it as it would a round's name.
// - Every other host name gets a short name STEM~HASH.EXT: the start of the
//   name (characters DOS does not allow become "_", leading dots and blanks
//   are dropped), "~", characters of a hash of the whole host name, and the
//   last extension where it has one to three characters. Its first choice
//   (round 0) has four characters of stem and three of hash; a name that
//   loses it tries round 1 (three and four), then rounds with ever more hash
//   (up to "~" and seven characters), each with a hash of its own.
// - Of the names that want one short name in one round, the first in byte
//   order takes it, unless a plain name or an earlier round holds it; the
//   others go on to their next round. Names that every round fails are
//   numbered in byte order "~0000000.EXT", "~0000001.EXT", ... past every name
//   taken, so no name is ever left without one.
//
// A DOS name keeps meaning its host entry for the whole run: when the
// program removes an entry whose name another host name of that directory
// also wanted (a rival), the name is retired for the rest of the run, as if
// its entry were still there, so it never passes to the rival. A retired
// name that no remaining host name wants is dropped the next time its
// directory is named. Names change only when other programs change the
// directory meanwhile.
//
// A short-named entry matches a search pattern only when its host name
// matches the pattern too, read as a whole-name pattern, so a short name
// never makes a new match ("report.bakup" is no "*.BAK").
//
// Memory: a directory's names live in an arena mapped for it (NameArena) and
// grown with it: its listing in the back end's form, and 36 to 52 bytes for
// each of its entries once named. A retired name takes 20 bytes, and each directory
// that has any 32 more, for the run.
#pragma once

#include <stddef.h>
#include <stdint.h>

constexpr unsigned DosNameBytes = 13;  // NAME.EXT and its terminating zero
// Rounds of hashed short names before names are numbered.
constexpr unsigned ShortNameRounds = 12;

// The short name of a host name in a given round.
void ShortNameCandidate(const char* hostName, unsigned round, char (&dosName)[DosNameBytes]);

// "*" any run of characters, "?" one character, a final ".*" also matching a
// name without a dot; letters compare without regard to case.
[[nodiscard]] bool WholeNameMatches(const char* pattern, const char* hostName);

// Memory mapped on demand and grown in place or moved; a fresh one is empty.
struct NameArena {
    char* Base;
    size_t Size;
};

// Provided by the back end. False, with errno ENOMEM, when the system grants
// no more.
[[nodiscard]] bool GrowArena(NameArena& arena, size_t needed);
void ReleaseArena(NameArena& arena);

// Which directory of the host a directory is, for the names retired in it.
struct DirectoryKey {
    uint64_t Device;
    uint64_t Inode;
};

constexpr uint32_t NoRecord = 0xFFFFFFFF;

// A hash table of a naming, at most half full: a power of two of slots.
[[nodiscard]] constexpr uint32_t NameTableSlots(uint32_t entries) {
    uint32_t slots = 16;
    while (slots < entries * 2ull)
        slots *= 2;
    return slots;
}

constexpr size_t NameRecordBytes = 20;

// The bytes of its arena that a naming of `hosts` host names, with
// `retired` names retired in its directory, takes after a listing of
// `listingBytes`: the listing, one name record each, and a table of DOS
// names and one of host names (NameDirectory).
[[nodiscard]] constexpr size_t NamingBytes(size_t listingBytes, uint32_t hosts, uint32_t retired) {
    size_t recordsAt = (listingBytes + 7) & ~static_cast<size_t>(7);
    return recordsAt + static_cast<size_t>(hosts + retired) * NameRecordBytes +
           (static_cast<size_t>(NameTableSlots(hosts + retired)) + NameTableSlots(hosts)) * sizeof(uint32_t);
}

// One directory's host names in the order of its listing, and their DOS
// names once it is named. Its owner keeps the arena from one directory to
// the next. Records are numbered 0, 1, ... in the order of the listing;
// retired names of the directory follow them.
struct DirectoryNames {
    NameArena Memory;
    size_t ListingEnd;   // the listing fills [0, ListingEnd)
    uint32_t HostCount;  // entries of the listing that DOS may see
    uint32_t RecordCount;
    bool Named;     // false: every name is a valid 8.3 name in upper case and its own DOS name
    bool KeyKnown;  // Key is that of the directory named
    DirectoryKey Key;
    size_t RecordsAt;
    size_t DosTableAt;
    uint32_t DosTableMask;
    size_t HostTableAt;
    uint32_t HostTableMask;
    bool HostTableFilled;
};

// Empties `names` for another directory.
void StartDirectoryNames(DirectoryNames& names);
// Provided by the back end, which fills the listing: the host name of the
// next entry of the listing that DOS may see, from `position` on (a byte
// offset into the listing, 0 to start); null after the last. Records are
// numbered in the order this gives them.
[[nodiscard]] const char* NextListedName(const DirectoryNames& names, size_t& position);
// Provided by the back end: the short name that the host's volume keeps for
// an entry of the listing (given by its host name as NextListedName gave
// it), or null where it keeps none. A valid 8.3 name in upper case, it is
// the entry's first choice, before the generated rounds.
[[nodiscard]] const char* VolumeShortName(const char* hostName);
// Gives every host name of the listing its DOS name, honouring the names
// retired in the directory `key` names (none without a key). False with
// errno ENOMEM when the names cannot be held. Without a key it touches
// nothing but `names` (and the back end's NextListedName and
// VolumeShortName), so that threads may name directories of their own at
// once; with one it reads and trims the run's retired names, which belong
// to one thread.
[[nodiscard]] bool NameDirectory(DirectoryNames& names, const DirectoryKey* key);
// The bytes of the arena that a named directory uses: its listing, and
// after it the records and tables of its names. A byte copy of them, with
// the fields of `names`, is the same naming in another arena.
[[nodiscard]] size_t NamesExtent(const DirectoryNames& names);

// What a named directory knows of one record.
struct NameRecordView {
    const char* HostName;  // null for a retired name
    const char* DosName;
    bool Plain;  // the host name's own spelling in upper case
    bool Rival;  // another host name wanted this DOS name too
    bool Gone;   // the program has removed the entry
};

[[nodiscard]] NameRecordView ViewRecord(const DirectoryNames& names, uint32_t record);
// NoRecord when no record has that DOS name or host name. Both need Named.
[[nodiscard]] uint32_t FindDosName(const DirectoryNames& names, const char* dosName);
[[nodiscard]] uint32_t FindHostRecord(DirectoryNames& names, const char* hostName);
void MarkGone(DirectoryNames& names, uint32_t record);

// The run's retired names.
void RetireName(const DirectoryKey& key, const char* dosName);
[[nodiscard]] unsigned RetiredNameCount();
[[nodiscard]] bool HasRetiredNames(const DirectoryKey& key);
void ForgetRetiredNames();
