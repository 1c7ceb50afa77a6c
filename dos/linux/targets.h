// Linux back end: where a DOS file name leads (targets.cpp). A name is taken
// apart and checked, then resolved to the host entry it means now: through
// its binding in this run, the search that has just returned it, or the
// names of its directory. Keeps only the split of the last directory of an
// erased name; the program's thread alone calls these.
#pragma once

#include <stdint.h>

#include "dos/dos.h"
#include "dos/linux/capacities.h"
#include "dos/linux/drivetable.h"
#include "dos/linux/entries.h"
#include "dos/linux/safeopen.h"

// A DOS name for a file, taken apart and checked; 3 when it names a
// directory rather than a file, 2 when its last part is no valid name.
[[nodiscard]] DosErrorCode CheckFileName(const DosLocation& location);
[[nodiscard]] DosErrorCode ParseFileName(const char* name, DosLocation& location);
// ParseFileName for the names of erases, which come file after file from
// one directory: a path that repeats the directory of the last one splits
// only its last part.
[[nodiscard]] DosErrorCode ParseErasedFileName(const char* name, DosLocation& location);

// An existing file or directory by DOS name, resolved afresh from the drive
// root: its parent directory open in `parent`, its host name and its status.
// FileNotFound leaves `parent` open, so that a caller can create the name
// there.
[[nodiscard]] DosErrorCode ResolveEntry(const DosLocation& location, ScopedFd& parent,
                                        char (&hostName)[HostNameCapacity], EntryStatus& status);

// Where a file operation finds a DOS name: its bound directory, the host
// name the DOS name means, and (in `status`) what that host name holds.
// FileNotFound when it holds nothing DOS can see, or no longer the inode
// the name is bound to; HostName is then the name to create.
struct Target {
    int DirectoryFd = -1;
    char HostName[HostNameCapacity];
};
[[nodiscard]] DosErrorCode ResolveTarget(const DosLocation& location, Target& target, EntryStatus& status);

// Opens the regular file a location names for reading, checked with fstat
// to be the one just looked at: a pipe, a device or a directory swapped in
// meanwhile is never read. `replaced` tells a 2 that means another file took
// the name between the look and the open.
[[nodiscard]] DosErrorCode OpenForReading(const DosLocation& location, int& fd, uint64_t& inode,
                                          char (&hostName)[HostNameCapacity], bool& replaced);
