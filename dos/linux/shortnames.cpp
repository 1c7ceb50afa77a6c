// Linux back end: may use POSIX and Linux system calls (openat2, getdents64)
// and the C library's string helpers.
#include "dos/linux/shortnames.h"

#include <dirent.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include "dos/linux/internal.h"
#include "dos/names.h"

namespace {

constexpr unsigned StemLength = 4;
constexpr unsigned SuffixValues = 36 * 36 * 36;
constexpr unsigned NoClaimCount = 0xFFFF;
// A targeted scan may run inside another pass over a directory.
constexpr unsigned NestedPasses = 3;
constexpr unsigned PassBufferSize = 32768;

alignas(8) char PassBuffers[NestedPasses][PassBufferSize];
unsigned PassDepth = 0;

uint32_t Fnv(const char* text, uint32_t hash = 2166136261u) {
    for (; *text != '\0'; ++text)
        hash = (hash ^ static_cast<unsigned char>(*text)) * 16777619u;
    return hash;
}

char ShortNameChar(char c) {
    return IsDosNameChar(c) ? DosUpper(c) : '_';
}

uint32_t KeyOf(const char* dosName) {
    uint32_t key = Fnv(dosName);
    return key != 0 ? key : 1;
}

// The name a host name claims: its own when it is a valid 8.3 name, else
// its first short name.
void ClaimedName(const char* hostName, char (&dosName)[DosNameBytes]) {
    unsigned length = static_cast<unsigned>(strlen(hostName));
    if (IsValidShortName(hostName, length)) {
        for (unsigned i = 0; i <= length; ++i)
            dosName[i] = DosUpper(hostName[i]);
        return;
    }
    ShortNameCandidate(hostName, 0, dosName);
}

bool UpperView(const char* hostName, char (&view)[DosNameBytes]) {
    unsigned length = static_cast<unsigned>(strlen(hostName));
    if (!IsValidShortName(hostName, length))
        return false;
    for (unsigned i = 0; i <= length; ++i)
        view[i] = DosUpper(hostName[i]);
    return true;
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

// Who holds a DOS name among the host names of one directory: the valid 8.3
// names with that spelling (the upper-case one, else the first in byte
// order, keeps it), and the other names whose first short name it is (the
// first in byte order keeps it, unless a valid name holds it).
struct Claimants {
    const char* DosName;
    bool PlainUpper;
    char FirstPlain[HostNameCapacity];
    char FirstShort[HostNameCapacity];
};

void CollectClaimant(const char* hostName, void* context) {
    Claimants& claimants = *static_cast<Claimants*>(context);
    char claimed[DosNameBytes];
    bool valid = UpperView(hostName, claimed);
    if (!valid)
        ShortNameCandidate(hostName, 0, claimed);
    if (strcmp(claimed, claimants.DosName) != 0)
        return;
    char* first = valid ? claimants.FirstPlain : claimants.FirstShort;
    if (valid && strcmp(hostName, claimants.DosName) == 0)
        claimants.PlainUpper = true;
    if (first[0] == '\0' || strcmp(hostName, first) < 0)
        strcpy(first, hostName);
}

bool FindClaimants(int fd, const char* dosName, Claimants& claimants) {
    claimants.DosName = dosName;
    claimants.PlainUpper = false;
    claimants.FirstPlain[0] = '\0';
    claimants.FirstShort[0] = '\0';
    return ForEachHostName(fd, CollectClaimant, &claimants);
}

void AddToIndex(const char* hostName, void* context) {
    AddClaim(*static_cast<NameIndex*>(context), hostName);
}

void CountName(const char*, void* context) {
    ++*static_cast<unsigned*>(context);
}

}  // namespace

void ShortNameCandidate(const char* hostName, unsigned round, char (&dosName)[DosNameBytes]) {
    const char* start = hostName;
    while (*start == '.' || *start == ' ')
        ++start;
    const char* lastDot = strrchr(start, '.');
    const char* baseEnd = lastDot != nullptr ? lastDot : start + strlen(start);
    unsigned used = 0;
    for (const char* c = start; c < baseEnd && used < StemLength; ++c)
        if (*c != '.')
            dosName[used++] = ShortNameChar(*c);
    if (used == 0)
        dosName[used++] = '_';
    uint32_t hash = Fnv(hostName);
    hash = (hash ^ round) * 16777619u;
    unsigned suffix = hash % SuffixValues;
    dosName[used++] = '~';
    const char digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    dosName[used++] = digits[suffix / (36 * 36)];
    dosName[used++] = digits[suffix / 36 % 36];
    dosName[used++] = digits[suffix % 36];
    size_t extension = lastDot != nullptr ? strlen(lastDot + 1) : 0;
    if (extension >= 1 && extension <= 3) {
        dosName[used++] = '.';
        for (size_t i = 1; i <= extension; ++i)
            dosName[used++] = ShortNameChar(lastDot[i]);
    }
    dosName[used] = '\0';
}

bool WholeNameMatches(const char* pattern, const char* hostName) {
    if (Glob(pattern, hostName))
        return true;
    size_t length = strlen(pattern);
    if (length < 2 || strcmp(pattern + length - 2, ".*") != 0 || strchr(hostName, '.') != nullptr)
        return false;
    char shorter[DosPathCapacity];
    if (length - 2 >= sizeof shorter)
        return false;
    memcpy(shorter, pattern, length - 2);
    shorter[length - 2] = '\0';
    return Glob(shorter, hostName);
}

void StartIndex(NameIndex& index, unsigned expectedNames) {
    unsigned size = 64;
    while (size < expectedNames * 2 && size < index.Capacity)
        size *= 2;
    index.Mask = size - 1;
    index.Overflowed = expectedNames > size / 4 * 3;
    memset(index.Keys, 0, size * sizeof index.Keys[0]);
    memset(index.Counts, 0, size * sizeof index.Counts[0]);
}

void AddClaim(NameIndex& index, const char* hostName) {
    if (index.Overflowed)
        return;
    char claimed[DosNameBytes];
    ClaimedName(hostName, claimed);
    uint32_t key = KeyOf(claimed);
    for (unsigned probe = 0; probe <= index.Mask; ++probe) {
        unsigned at = (key + probe) & index.Mask;
        if (index.Keys[at] == 0) {
            // Keep a quarter free, so that every probe ends soon.
            if (probe > index.Mask / 4) {
                index.Overflowed = true;
                return;
            }
            index.Keys[at] = key;
        }
        if (index.Keys[at] == key) {
            if (index.Counts[at] < NoClaimCount - 1)
                ++index.Counts[at];
            return;
        }
    }
    index.Overflowed = true;
}

unsigned ClaimCount(const NameIndex& index, const char* dosName) {
    if (index.Overflowed)
        return NoClaimCount;
    uint32_t key = KeyOf(dosName);
    for (unsigned probe = 0; probe <= index.Mask; ++probe) {
        unsigned at = (key + probe) & index.Mask;
        if (index.Keys[at] == 0)
            return 0;
        if (index.Keys[at] == key)
            return index.Counts[at];
    }
    return 0;
}

bool ForEachHostName(int fd, NameVisitor visit, void* context) {
    if (PassDepth == NestedPasses)
        return false;
    ScopedFd listing(SafeOpen(fd, ".", O_RDONLY | O_DIRECTORY));
    if (listing.Fd < 0)
        return false;
    char* buffer = PassBuffers[PassDepth++];
    bool read = true;
    for (;;) {
        ssize_t length = getdents64(listing.Fd, buffer, PassBufferSize);
        if (length <= 0) {
            read = length == 0;
            break;
        }
        for (ssize_t at = 0; at < length;) {
            const struct dirent64* entry = reinterpret_cast<const struct dirent64*>(buffer + at);
            at += entry->d_reclen;
            const char* name = entry->d_name;
            if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0 || IsEraseAsideName(name))
                continue;
            if (entry->d_type != DT_UNKNOWN && entry->d_type != DT_REG && entry->d_type != DT_DIR)
                continue;
            visit(name, context);
        }
    }
    --PassDepth;
    return read;
}

bool IndexDirectory(int fd, NameIndex& index) {
    unsigned names = 0;
    if (!ForEachHostName(fd, CountName, &names))
        return false;
    StartIndex(index, names);
    return index.Overflowed || ForEachHostName(fd, AddToIndex, &index);
}

bool DosNameOf(int fd, const NameIndex& index, const char* hostName, char (&dosName)[DosNameBytes]) {
    Claimants claimants;
    char view[DosNameBytes];
    if (UpperView(hostName, view)) {
        // Only a name in another case can share an upper-case spelling.
        if (strcmp(hostName, view) == 0 || ClaimCount(index, view) <= 1) {
            strcpy(dosName, view);
            return true;
        }
        if (FindClaimants(fd, view, claimants) &&
            strcmp(claimants.PlainUpper ? view : claimants.FirstPlain, hostName) == 0) {
            strcpy(dosName, view);
            return true;
        }
    }
    char candidate[DosNameBytes];
    ShortNameCandidate(hostName, 0, candidate);
    if (ClaimCount(index, candidate) <= 1 ||
        (FindClaimants(fd, candidate, claimants) && claimants.FirstPlain[0] == '\0' &&
         strcmp(claimants.FirstShort, hostName) == 0)) {
        strcpy(dosName, candidate);
        return true;
    }
    for (unsigned round = 1; round < ShortNameRounds; ++round) {
        ShortNameCandidate(hostName, round, candidate);
        unsigned count = ClaimCount(index, candidate);
        if (count == NoClaimCount && FindClaimants(fd, candidate, claimants))
            count = claimants.FirstPlain[0] != '\0' || claimants.FirstShort[0] != '\0';
        if (count == 0) {
            strcpy(dosName, candidate);
            return true;
        }
    }
    return false;
}
