// Short names, shared by the back ends: may use the C library's string
// helpers; the memory and the form of a listing are the back end's
// (GrowArena, ReleaseArena, NextListedName).
#include "dos/shortnames.h"

#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include "dos/names.h"

namespace {

constexpr unsigned HashedRounds = 4;  // rounds 0 to 3 trade stem for hash
constexpr unsigned MostHashChars = 7;
// The longest pattern a DOS path holds, and its terminating zero.
constexpr unsigned PatternCapacity = 80;
constexpr char Digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";

namespace Flag {
constexpr uint8_t Valid = 0x01;     // a valid 8.3 name
constexpr uint8_t Upper = 0x02;     // ... written in upper case
constexpr uint8_t Plain = 0x04;     // holds its own name in upper case
constexpr uint8_t Assigned = 0x08;  // its DOS name is settled
constexpr uint8_t Rival = 0x10;
constexpr uint8_t Gone = 0x20;
constexpr uint8_t Retired = 0x40;  // a retired name, with no host entry
}  // namespace Flag

struct NameRecord {
    uint32_t Entry;  // offset of its listing entry; NoRecord for a retired name
    uint8_t Flags;
    char DosName[DosNameBytes];
};
static_assert(sizeof(NameRecord) == NameRecordBytes, "a name record is 20 bytes");

// A 64-bit FNV-1a hash with a basis of its own for each round, so that two
// names that meet in one round part in the next, and a final mix.
uint64_t NameHash(const char* text, unsigned round) {
    uint64_t hash = 14695981039346656037ull ^ (round * 0x9E3779B97F4A7C15ull);
    for (; *text != '\0'; ++text)
        hash = (hash ^ static_cast<unsigned char>(*text)) * 1099511628211ull;
    hash ^= hash >> 33;
    hash *= 0xFF51AFD7ED558CCDull;
    hash ^= hash >> 33;
    hash *= 0xC4CEB9FE1A85EC53ull;
    return hash ^ (hash >> 33);
}

char ShortNameChar(char c) {
    return IsDosNameChar(c) ? DosUpper(c) : '_';
}

bool IsUpperCase(const char* name) {
    for (; *name != '\0'; ++name)
        if (*name >= 'a' && *name <= 'z')
            return false;
    return true;
}

// ".EXT" of a short name: the host name's last extension where it has one to
// three characters.
void AppendExtension(const char* lastDot, char (&dosName)[DosNameBytes], unsigned& used) {
    size_t extension = lastDot != nullptr ? strlen(lastDot + 1) : 0;
    if (extension >= 1 && extension <= 3) {
        dosName[used++] = '.';
        for (size_t i = 1; i <= extension; ++i)
            dosName[used++] = ShortNameChar(lastDot[i]);
    }
    dosName[used] = '\0';
}

const char* NameStart(const char* hostName) {
    while (*hostName == '.' || *hostName == ' ')
        ++hostName;
    return hostName;
}

// The name a host name gets when every round failed: "~" and its number.
void NumberedName(const char* hostName, uint64_t number, char (&dosName)[DosNameBytes]) {
    dosName[0] = '~';
    for (unsigned i = MostHashChars; i >= 1; --i, number /= 36)
        dosName[i] = Digits[number % 36];
    unsigned used = MostHashChars + 1;
    AppendExtension(strrchr(NameStart(hostName), '.'), dosName, used);
}

bool Glob(const char* pattern, const char* name) {
    const char* star = nullptr;
    const char* resume = nullptr;
    while (*name != '\0') {
        if (*pattern == '?') {
            ++pattern;
            ++name;
        } else if (*pattern == '*') {
            star = pattern++;
            resume = name;
        } else if (*pattern != '\0' && DosUpper(*pattern) == DosUpper(*name)) {
            ++pattern;
            ++name;
        } else if (star != nullptr) {
            pattern = star + 1;
            name = ++resume;
        } else {
            return false;
        }
    }
    while (*pattern == '*')
        ++pattern;
    return *pattern == '\0';
}


NameRecord* Records(const DirectoryNames& names) {
    return reinterpret_cast<NameRecord*>(names.Memory.Base + names.RecordsAt);
}

uint32_t* DosTable(const DirectoryNames& names) {
    return reinterpret_cast<uint32_t*>(names.Memory.Base + names.DosTableAt);
}

uint32_t* HostTable(const DirectoryNames& names) {
    return reinterpret_cast<uint32_t*>(names.Memory.Base + names.HostTableAt);
}

const char* HostNameOf(const DirectoryNames& names, const NameRecord& record) {
    return names.Memory.Base + record.Entry;
}

// The slot of the DOS table that holds `dosName`, or the empty one where it
// would go.
uint32_t* DosSlot(const DirectoryNames& names, const char* dosName) {
    uint32_t* table = DosTable(names);
    const NameRecord* records = Records(names);
    for (uint32_t at = static_cast<uint32_t>(NameHash(dosName, 0)) & names.DosTableMask;;
         at = (at + 1) & names.DosTableMask) {
        if (table[at] == 0 || strcmp(records[table[at] - 1].DosName, dosName) == 0)
            return &table[at];
    }
}

// Record `wanting` wants the DOS name in its DosName. It takes it when the
// name is free, or when it beats the record that holds it: a valid name in
// upper case beats every other claim on its own spelling, a settled name
// beats every claim, and between two claims not yet settled the first host
// name in byte order wins. Both sides of a contest become rivals; a retired
// name that its own spelling in upper case takes back is no contest.
void Claim(DirectoryNames& names, uint32_t wanting) {
    NameRecord* records = Records(names);
    NameRecord& wants = records[wanting];
    uint32_t* slot = DosSlot(names, wants.DosName);
    if (*slot == 0) {
        *slot = wanting + 1;
        return;
    }
    NameRecord& holds = records[*slot - 1];
    if ((wants.Flags & Flag::Upper) && (holds.Flags & Flag::Retired)) {
        *slot = wanting + 1;
        return;
    }
    wants.Flags |= Flag::Rival;
    holds.Flags |= Flag::Rival;
    bool wins;
    if (wants.Flags & Flag::Upper)
        wins = true;
    else if (holds.Flags & (Flag::Assigned | Flag::Upper))
        wins = false;
    else
        wins = strcmp(HostNameOf(names, wants), HostNameOf(names, holds)) < 0;
    if (wins)
        *slot = wanting + 1;
}

bool Holds(const DirectoryNames& names, uint32_t record) {
    return *DosSlot(names, Records(names)[record].DosName) == record + 1;
}

bool HostNameBefore(const DirectoryNames& names, uint32_t a, uint32_t b) {
    const NameRecord* records = Records(names);
    return strcmp(HostNameOf(names, records[a]), HostNameOf(names, records[b])) < 0;
}

void SiftDown(const DirectoryNames& names, uint32_t* pending, uint32_t at, uint32_t count) {
    for (uint32_t child; (child = 2 * at + 1) < count; at = child) {
        if (child + 1 < count && HostNameBefore(names, pending[child], pending[child + 1]))
            ++child;
        if (!HostNameBefore(names, pending[at], pending[child]))
            return;
        uint32_t held = pending[at];
        pending[at] = pending[child];
        pending[child] = held;
    }
}

// Record numbers in the byte order of their host names. A heap sort rather
// than qsort, whose comparison would need the names in a global: the
// read-ahead's workers name directories at the same time as the program.
void SortByHostName(const DirectoryNames& names, uint32_t* pending, uint32_t count) {
    for (uint32_t at = count / 2; at-- > 0;)
        SiftDown(names, pending, at, count);
    for (uint32_t end = count; end-- > 1;) {
        uint32_t held = pending[0];
        pending[0] = pending[end];
        pending[end] = held;
        SiftDown(names, pending, 0, end);
    }
}

// The names that every round failed, numbered in byte order past every name
// taken; all of them count as rivals, so that a number never passes on.
void NumberTheRest(DirectoryNames& names, uint32_t* pending, uint32_t count) {
    SortByHostName(names, pending, count);
    NameRecord* records = Records(names);
    uint64_t number = 0;
    for (uint32_t k = 0; k < count; ++k) {
        NameRecord& record = records[pending[k]];
        for (;;) {
            NumberedName(HostNameOf(names, record), number++, record.DosName);
            uint32_t* slot = DosSlot(names, record.DosName);
            if (*slot == 0) {
                *slot = pending[k] + 1;
                record.Flags |= Flag::Assigned | Flag::Rival;
                break;
            }
            records[*slot - 1].Flags |= Flag::Rival;
        }
    }
}

// The run's retired names, by directory: a hash table of the directories
// that have any, at most half full, each with a chain of its names in a
// pool whose freed names are used again.
struct RetiredDirectory {
    DirectoryKey Key;
    uint32_t First;
    uint32_t Count;
    uint32_t Used;
    uint32_t Padding;
};
static_assert(sizeof(RetiredDirectory) == 32, "a directory with retired names is 32 bytes");

struct RetiredName {
    char DosName[DosNameBytes];
    uint8_t Padding[3];
    uint32_t Next;
};
static_assert(sizeof(RetiredName) == 20, "a retired name is 20 bytes");

NameArena RetiredDirectoryMemory;
uint32_t RetiredDirectorySlots = 0;
uint32_t RetiredDirectoriesUsed = 0;
NameArena RetiredPool;
uint32_t RetiredPoolUsed = 0;
uint32_t FreeRetiredName = NoRecord;
unsigned RetiredNames = 0;

RetiredDirectory* RetiredDirectories() {
    return reinterpret_cast<RetiredDirectory*>(RetiredDirectoryMemory.Base);
}

RetiredName& RetiredAt(uint32_t index) {
    return reinterpret_cast<RetiredName*>(RetiredPool.Base)[index];
}

bool SameKey(const DirectoryKey& a, const DirectoryKey& b) {
    return a.Device == b.Device && a.Inode == b.Inode;
}

RetiredDirectory* ProbeRetiredDirectory(RetiredDirectory* table, uint32_t slots, const DirectoryKey& key) {
    uint64_t hash = (key.Device * 0x9E3779B97F4A7C15ull) ^ (key.Inode * 0xC2B2AE3D27D4EB4Full);
    uint32_t at = static_cast<uint32_t>(hash ^ (hash >> 29)) & (slots - 1);
    while (table[at].Used && !SameKey(table[at].Key, key))
        at = (at + 1) & (slots - 1);
    return &table[at];
}

// Doubles the table of directories; false when the system grants no room.
bool GrowRetiredDirectories() {
    uint32_t slots = RetiredDirectorySlots != 0 ? RetiredDirectorySlots * 2 : 64;
    NameArena grown = {nullptr, 0};
    if (!GrowArena(grown, slots * sizeof(RetiredDirectory)))
        return false;
    RetiredDirectory* table = reinterpret_cast<RetiredDirectory*>(grown.Base);
    memset(table, 0, slots * sizeof(RetiredDirectory));
    for (uint32_t i = 0; i < RetiredDirectorySlots; ++i)
        if (RetiredDirectories()[i].Used)
            *ProbeRetiredDirectory(table, slots, RetiredDirectories()[i].Key) = RetiredDirectories()[i];
    ReleaseArena(RetiredDirectoryMemory);
    RetiredDirectoryMemory = grown;
    RetiredDirectorySlots = slots;
    return true;
}

// The directory's entry in the table; null when it has none and `add` is
// false, or when there is no room for it.
RetiredDirectory* FindRetiredDirectory(const DirectoryKey& key, bool add) {
    if (RetiredDirectorySlots == 0 && (!add || !GrowRetiredDirectories()))
        return nullptr;
    RetiredDirectory* found = ProbeRetiredDirectory(RetiredDirectories(), RetiredDirectorySlots, key);
    if (found->Used || !add)
        return found->Used ? found : nullptr;
    // Beyond half full only while the system grants no more.
    if ((RetiredDirectoriesUsed + 1) * 2 > RetiredDirectorySlots && GrowRetiredDirectories())
        found = ProbeRetiredDirectory(RetiredDirectories(), RetiredDirectorySlots, key);
    if (RetiredDirectoriesUsed + 1 >= RetiredDirectorySlots)
        return nullptr;
    *found = {key, NoRecord, 0, 1, 0};
    ++RetiredDirectoriesUsed;
    return found;
}

}  // namespace

void ShortNameCandidate(const char* hostName, unsigned round, char (&dosName)[DosNameBytes]) {
    unsigned hashChars = round < HashedRounds ? 3 + round : MostHashChars;
    unsigned stemLength = MostHashChars - hashChars;
    const char* start = NameStart(hostName);
    const char* lastDot = strrchr(start, '.');
    const char* baseEnd = lastDot != nullptr ? lastDot : start + strlen(start);
    unsigned used = 0;
    for (const char* c = start; c < baseEnd && used < stemLength; ++c)
        if (*c != '.')
            dosName[used++] = ShortNameChar(*c);
    if (used == 0 && stemLength > 0)
        dosName[used++] = '_';
    dosName[used++] = '~';
    uint64_t hash = NameHash(hostName, round);
    for (unsigned i = hashChars; i >= 1; --i, hash /= 36)
        dosName[used + i - 1] = Digits[hash % 36];
    used += hashChars;
    AppendExtension(lastDot, dosName, used);
}

bool WholeNameMatches(const char* pattern, const char* hostName) {
    if (Glob(pattern, hostName))
        return true;
    size_t length = strlen(pattern);
    if (length < 2 || strcmp(pattern + length - 2, ".*") != 0 || strchr(hostName, '.') != nullptr)
        return false;
    char shorter[PatternCapacity];
    if (length - 2 >= sizeof shorter)
        return false;
    memcpy(shorter, pattern, length - 2);
    shorter[length - 2] = '\0';
    return Glob(shorter, hostName);
}


void StartDirectoryNames(DirectoryNames& names) {
    names.ListingEnd = 0;
    names.HostCount = 0;
    names.RecordCount = 0;
    names.Named = false;
    names.KeyKnown = false;
}

bool NameDirectory(DirectoryNames& names, const DirectoryKey* key) {
    names.Named = false;
    names.KeyKnown = key != nullptr;
    if (key != nullptr)
        names.Key = *key;
    uint32_t hosts = 0;
    bool needed = false;
    size_t position = 0;
    for (const char* name; (name = NextListedName(names, position)) != nullptr;) {
        ++hosts;
        if (!needed) {
            needed = !IsValidShortName(name, static_cast<unsigned>(strlen(name))) || !IsUpperCase(name);
        }
    }
    names.HostCount = names.RecordCount = hosts;
    // Upper-case valid names are their own DOS names and beat every claim.
    if (!needed)
        return true;
    RetiredDirectory* retiredHere = key != nullptr && RetiredNames != 0 ? FindRetiredDirectory(*key, false) : nullptr;
    uint32_t retired = retiredHere != nullptr ? retiredHere->Count : 0;
    uint32_t records = hosts + retired;
    // Laid out as NamingBytes counts them; each slot of a table is a record
    // number plus one, 0 for an empty slot.
    uint32_t dosSlots = NameTableSlots(records);
    uint32_t hostSlots = NameTableSlots(hosts);
    size_t recordsAt = (names.ListingEnd + 7) & ~static_cast<size_t>(7);
    size_t dosTableAt = recordsAt + static_cast<size_t>(records) * sizeof(NameRecord);
    size_t hostTableAt = dosTableAt + static_cast<size_t>(dosSlots) * sizeof(uint32_t);
    if (!GrowArena(names.Memory, NamingBytes(names.ListingEnd, hosts, retired)))
        return false;
    names.RecordCount = records;
    names.RecordsAt = recordsAt;
    names.DosTableAt = dosTableAt;
    names.DosTableMask = dosSlots - 1;
    names.HostTableAt = hostTableAt;
    names.HostTableMask = hostSlots - 1;
    names.HostTableFilled = false;
    memset(DosTable(names), 0, dosSlots * sizeof(uint32_t));
    NameRecord* record = Records(names);

    uint32_t count = 0;
    position = 0;
    for (const char* name; (name = NextListedName(names, position)) != nullptr;) {
        NameRecord& r = record[count++];
        r.Entry = static_cast<uint32_t>(name - names.Memory.Base);
        r.DosName[0] = '\0';
        unsigned length = static_cast<unsigned>(strlen(name));
        r.Flags = IsValidShortName(name, length) ? Flag::Valid : 0;
        if ((r.Flags & Flag::Valid) && IsUpperCase(name))
            r.Flags |= Flag::Upper;
    }
    for (uint32_t at = retired != 0 ? retiredHere->First : NoRecord; at != NoRecord; at = RetiredAt(at).Next) {
        NameRecord& r = record[count];
        r = {NoRecord, Flag::Retired | Flag::Assigned, {}};
        strcpy(r.DosName, RetiredAt(at).DosName);
        *DosSlot(names, r.DosName) = ++count;
    }
    // Valid names first: each claims its own spelling in upper case.
    for (uint32_t i = 0; i < hosts; ++i) {
        NameRecord& r = record[i];
        if (!(r.Flags & Flag::Valid))
            continue;
        const char* host = HostNameOf(names, r);
        unsigned length = 0;
        for (; host[length] != '\0'; ++length)
            r.DosName[length] = DosUpper(host[length]);
        r.DosName[length] = '\0';
        Claim(names, i);
    }
    // The rest, and valid names that lost their spelling, round by round.
    uint32_t* pending = HostTable(names);
    uint32_t waiting = 0;
    for (uint32_t i = 0; i < hosts; ++i) {
        if ((record[i].Flags & Flag::Valid) && Holds(names, i))
            record[i].Flags |= Flag::Plain | Flag::Assigned;
        else
            pending[waiting++] = i;
    }
    // The short names the volume keeps come first, where it keeps any.
    bool volumeNames = false;
    for (uint32_t k = 0; k < waiting; ++k) {
        NameRecord& r = record[pending[k]];
        const char* kept = VolumeShortName(HostNameOf(names, r));
        unsigned length = kept != nullptr ? static_cast<unsigned>(strlen(kept)) : 0;
        if (length == 0 || !IsValidShortName(kept, length) || !IsUpperCase(kept))
            continue;
        memcpy(r.DosName, kept, length + 1);
        Claim(names, pending[k]);
        volumeNames = true;
    }
    if (volumeNames) {
        uint32_t losers = 0;
        for (uint32_t k = 0; k < waiting; ++k) {
            if (record[pending[k]].DosName[0] != '\0' && Holds(names, pending[k]))
                record[pending[k]].Flags |= Flag::Assigned;
            else
                pending[losers++] = pending[k];
        }
        waiting = losers;
    }
    for (unsigned round = 0; round < ShortNameRounds && waiting > 0; ++round) {
        for (uint32_t k = 0; k < waiting; ++k) {
            NameRecord& r = record[pending[k]];
            ShortNameCandidate(HostNameOf(names, r), round, r.DosName);
            Claim(names, pending[k]);
        }
        uint32_t losers = 0;
        for (uint32_t k = 0; k < waiting; ++k) {
            if (Holds(names, pending[k]))
                record[pending[k]].Flags |= Flag::Assigned;
            else
                pending[losers++] = pending[k];
        }
        waiting = losers;
    }
    if (waiting > 0)
        NumberTheRest(names, pending, waiting);
    // A retired name that nobody wants any more is dropped.
    uint32_t* link = retired != 0 ? &retiredHere->First : nullptr;
    for (uint32_t i = hosts; i < records; ++i) {
        uint32_t at = *link;
        if (record[i].Flags & Flag::Rival) {
            link = &RetiredAt(at).Next;
            continue;
        }
        *link = RetiredAt(at).Next;
        RetiredAt(at).Next = FreeRetiredName;
        FreeRetiredName = at;
        --retiredHere->Count;
        --RetiredNames;
    }
    names.Named = true;
    return true;
}

NameRecordView ViewRecord(const DirectoryNames& names, uint32_t record) {
    const NameRecord& r = Records(names)[record];
    return {r.Entry == NoRecord ? nullptr : HostNameOf(names, r), r.DosName, (r.Flags & Flag::Plain) != 0,
            (r.Flags & Flag::Rival) != 0, (r.Flags & Flag::Gone) != 0};
}

uint32_t FindDosName(const DirectoryNames& names, const char* dosName) {
    if (!names.Named)
        return NoRecord;
    uint32_t slot = *DosSlot(names, dosName);
    return slot != 0 ? slot - 1 : NoRecord;
}

uint32_t FindHostRecord(DirectoryNames& names, const char* hostName) {
    if (!names.Named)
        return NoRecord;
    uint32_t* table = HostTable(names);
    const NameRecord* records = Records(names);
    uint32_t mask = names.HostTableMask;
    if (!names.HostTableFilled) {
        memset(table, 0, (mask + 1) * sizeof(uint32_t));
        for (uint32_t i = 0; i < names.HostCount; ++i) {
            uint32_t at = static_cast<uint32_t>(NameHash(HostNameOf(names, records[i]), 0)) & mask;
            while (table[at] != 0)
                at = (at + 1) & mask;
            table[at] = i + 1;
        }
        names.HostTableFilled = true;
    }
    for (uint32_t at = static_cast<uint32_t>(NameHash(hostName, 0)) & mask; table[at] != 0; at = (at + 1) & mask)
        if (strcmp(HostNameOf(names, records[table[at] - 1]), hostName) == 0)
            return table[at] - 1;
    return NoRecord;
}

void MarkGone(DirectoryNames& names, uint32_t record) {
    Records(names)[record].Flags |= Flag::Gone;
}

void RetireName(const DirectoryKey& key, const char* dosName) {
    RetiredDirectory* directory = FindRetiredDirectory(key, true);
    if (directory == nullptr)
        return;
    uint32_t at = FreeRetiredName;
    if (at != NoRecord) {
        FreeRetiredName = RetiredAt(at).Next;
    } else {
        if (!GrowArena(RetiredPool, (RetiredPoolUsed + 1ull) * sizeof(RetiredName)))
            return;
        at = RetiredPoolUsed++;
    }
    RetiredName& name = RetiredAt(at);
    snprintf(name.DosName, sizeof name.DosName, "%s", dosName);
    name.Next = directory->First;
    directory->First = at;
    ++directory->Count;
    ++RetiredNames;
}

unsigned RetiredNameCount() {
    return RetiredNames;
}

bool HasRetiredNames(const DirectoryKey& key) {
    const RetiredDirectory* directory = RetiredNames != 0 ? FindRetiredDirectory(key, false) : nullptr;
    return directory != nullptr && directory->Count > 0;
}

size_t NamesExtent(const DirectoryNames& names) {
    if (!names.Named)
        return names.ListingEnd;
    return names.HostTableAt + (static_cast<size_t>(names.HostTableMask) + 1) * sizeof(uint32_t);
}

void ForgetRetiredNames() {
    if (RetiredDirectorySlots != 0)
        memset(RetiredDirectoryMemory.Base, 0, RetiredDirectorySlots * sizeof(RetiredDirectory));
    RetiredDirectoriesUsed = 0;
    RetiredPoolUsed = 0;
    FreeRetiredName = NoRecord;
    RetiredNames = 0;
}
