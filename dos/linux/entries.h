// Linux back end: a host entry as DOS sees it (entries.cpp): its attributes,
// time, size and inode, and whether DOS sees it at all. Keeps only the last
// day's packing of DOS times; any thread may call these.
#pragma once

#include <stdint.h>

#include "dos/dos.h"
#include "dos/linux/drivetable.h"

// An entry as DOS sees it; only regular files and directories on the drive's
// own mount are visible.
struct EntryStatus {
    uint8_t Attributes;
    uint32_t TimeDate;
    uint32_t Size;
    uint64_t Inode;
    // Only the stored bits and the hidden bit of a leading dot are known:
    // time, size and inode are 0 and the permissions were not looked at.
    bool AttributesOnly;
    // Less still: a regular file by its directory record, its attributes
    // not read either (0); AttributesOnly is set too.
    bool TypeOnly;
};

// FileNotFound for an entry that is missing or invisible to DOS.
[[nodiscard]] DosErrorCode StatEntry(int directoryFd, const char* hostName, Drive& drive, EntryStatus& status);
// The attributes alone of an entry that its directory lists as a regular
// file, for a search that admits it or not by them (SearchAttributesOnly):
// one read of its stored bits, without the look at the file itself that
// finds its type, mount, permissions, time and size.
void StatEntryAttributes(int directoryFd, const char* hostName, Drive& drive, EntryStatus& status);
[[nodiscard]] uint32_t PackDosTime(int64_t seconds);
