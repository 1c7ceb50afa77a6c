// Linux back end: may use POSIX and Linux system calls (getdents64, statx,
// mmap, mremap, munmap) and the C library's string helpers.
//
// The memory of the naming (dos/shortnames.h) and its listings: a listing is
// the directory's records as getdents64 gives them.
#include "dos/linux/shortnames.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stddef.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/types.h>

#include "dos/linux/remove.h"

namespace {

constexpr size_t ArenaMinimum = 65536;
// A getdents64 call is given at least this much room.
constexpr size_t ListingRoom = 16384;

const struct dirent64* EntryAt(const DirectoryNames& names, size_t offset) {
    return reinterpret_cast<const struct dirent64*>(names.Memory.Base + offset);
}

// Files and directories, but for "." and ".." and the names that an erase
// holds a file under for a moment.
bool IsVisible(const struct dirent64* entry) {
    const char* name = entry->d_name;
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
        return false;
    return (entry->d_type == DT_UNKNOWN || entry->d_type == DT_REG || entry->d_type == DT_DIR) &&
           !IsEraseAsideName(name);
}

}  // namespace

bool GrowArena(NameArena& arena, size_t needed) {
    if (needed <= arena.Size)
        return true;
    size_t size = arena.Size != 0 ? arena.Size : ArenaMinimum;
    while (size < needed)
        size *= 2;
    void* base = arena.Base == nullptr
                     ? mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                     : mremap(arena.Base, arena.Size, size, MREMAP_MAYMOVE);
    if (base == MAP_FAILED) {
        errno = ENOMEM;
        return false;
    }
    arena.Base = static_cast<char*>(base);
    arena.Size = size;
    return true;
}

void ReleaseArena(NameArena& arena) {
    if (arena.Base != nullptr)
        munmap(arena.Base, arena.Size);
    arena.Base = nullptr;
    arena.Size = 0;
}

bool ReadDirectoryNames(DirectoryNames& names, int fd) {
    for (;;) {
        // Record numbers and offsets are 32 bits wide.
        if (names.ListingEnd > 0x7FFFFFFF) {
            errno = ENOMEM;
            return false;
        }
        if (names.Memory.Size - names.ListingEnd < ListingRoom &&
            !GrowArena(names.Memory, names.ListingEnd + ListingRoom))
            return false;
        ssize_t length = getdents64(fd, names.Memory.Base + names.ListingEnd, names.Memory.Size - names.ListingEnd);
        if (length < 0)
            return false;
        if (length == 0)
            return true;
        names.ListingEnd += static_cast<size_t>(length);
    }
}

bool AddDirectoryName(DirectoryNames& names, const char* hostName) {
    size_t length = strlen(hostName);
    size_t size = (offsetof(struct dirent64, d_name) + length + 1 + 7) & ~static_cast<size_t>(7);
    if (!GrowArena(names.Memory, names.ListingEnd + size))
        return false;
    struct dirent64* entry = reinterpret_cast<struct dirent64*>(names.Memory.Base + names.ListingEnd);
    entry->d_ino = 0;
    entry->d_off = 0;
    entry->d_reclen = static_cast<unsigned short>(size);
    entry->d_type = DT_UNKNOWN;
    memcpy(entry->d_name, hostName, length + 1);
    names.ListingEnd += size;
    return true;
}

bool NextHostEntry(const DirectoryNames& names, size_t& position, uint32_t& record, HostEntry& entry) {
    while (position < names.ListingEnd) {
        const struct dirent64* found = EntryAt(names, position);
        position += found->d_reclen;
        if (!IsVisible(found))
            continue;
        entry = {found->d_name, found->d_type, record++};
        return true;
    }
    return false;
}

bool KeyOfDirectory(int fd, DirectoryKey& key) {
    struct statx st;
    if (statx(fd, "", AT_EMPTY_PATH, STATX_INO, &st) != 0)
        return false;
    key = {static_cast<uint64_t>(st.stx_dev_major) << 32 | st.stx_dev_minor, st.stx_ino};
    return true;
}

bool NameDirectory(DirectoryNames& names, int fd) {
    if (RetiredNameCount() == 0)
        return NameDirectory(names, nullptr);
    DirectoryKey key;
    // A directory that cannot say which it is has no retired names to find.
    if (!KeyOfDirectory(fd, key))
        return NameDirectory(names, nullptr);
    return NameDirectory(names, &key);
}

const char* NextListedName(const DirectoryNames& names, size_t& position) {
    while (position < names.ListingEnd) {
        const struct dirent64* found = EntryAt(names, position);
        position += found->d_reclen;
        if (IsVisible(found))
            return found->d_name;
    }
    return nullptr;
}

const char* VolumeShortName(const char*) {
    // Linux filesystems keep no short names.
    return nullptr;
}
