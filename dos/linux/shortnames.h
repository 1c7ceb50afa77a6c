// Linux back end: the listings of the DOS naming (dos/shortnames.h), as
// getdents64 gives a directory's records, and its memory, mapped with mmap.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "dos/shortnames.h"

// Appends the whole listing of the directory open for reading on `fd`; false,
// with errno set, when it cannot be read or held.
[[nodiscard]] bool ReadDirectoryNames(DirectoryNames& names, int fd);
// Appends one host name to the listing, as a file or directory.
[[nodiscard]] bool AddDirectoryName(DirectoryNames& names, const char* hostName);
// Gives every host name of the listing its DOS name, honouring the names
// retired in the directory open on `fd` (which must be the one listed). False
// with errno ENOMEM when the names cannot be held.
[[nodiscard]] bool NameDirectory(DirectoryNames& names, int fd);

// An entry of the listing that DOS may see.
struct HostEntry {
    const char* Name;
    uint8_t Type;  // d_type: DT_REG, DT_DIR or DT_UNKNOWN
    uint32_t Record;
};

// The next such entry from `position` on (a byte offset into the listing,
// 0 to start; `record` the number of entries passed, 0 to start).
[[nodiscard]] bool NextHostEntry(const DirectoryNames& names, size_t& position, uint32_t& record, HostEntry& entry);

[[nodiscard]] bool KeyOfDirectory(int fd, DirectoryKey& key);
