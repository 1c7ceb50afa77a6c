// Linux back end: the drive table (drivetable.cpp): which host directory
// is the root of each DOS drive, the current drive and directory, and DOS
// paths taken apart against them. drives.cpp fills it at the start of a
// run; the program's thread alone changes it, and no job of a worker may be
// under way then (erasers.h), while the workers only read it.
#pragma once

#include <stdint.h>

#include "dos/dos.h"
#include "dos/linux/capacities.h"
#include "dos/linux/safeopen.h"

struct Drive {
    bool Mapped;
    int RootFd;  // O_PATH descriptor of the root
    MountIdentity Mount;
    bool NoStoredAttributes;  // its filesystem keeps no user extended attributes
    char HostRoot[HostPathCapacity];
};

extern Drive Drives[DriveCount];
extern uint8_t CurrentDriveIndex;
// The current directory without drive and leading backslash ("WORK\PLANS").
extern char CurrentDosDirectory[DosDirectoryLimit + 1];

// A DOS path taken apart. Directory is absolute and upper case: "" for the
// root, else "\WORK\PLANS". Name is the last part, upper case, possibly a
// pattern, empty when the path ends in a separator.
struct DosLocation {
    uint8_t Drive;
    char Directory[DosPathCapacity];
    char Name[DosPathCapacity];
};

[[nodiscard]] DosErrorCode ParseDosPath(const char* path, DosLocation& location);
