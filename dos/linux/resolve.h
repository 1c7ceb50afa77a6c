// Linux back end: the drive table, DOS paths taken apart, and the
// resolution of DOS names to host names: each DOS directory is looked up in
// its host directory and opened beneath the drive root (safeopen.h); an
// entry's status is what DOS sees of it. Owns the drive table, the current
// directory and the last directories resolved; the program's thread alone
// changes them, while the workers only read the drive table.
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
};

// FileNotFound for an entry that is missing or invisible to DOS.
[[nodiscard]] DosErrorCode StatEntry(int directoryFd, const char* hostName, Drive& drive, EntryStatus& status);
// The attributes alone of an entry that its directory lists as a regular
// file, for a search that admits it or not by them (SearchAttributesOnly):
// one read of its stored bits, without the look at the file itself that
// finds its type, mount, permissions, time and size.
void StatEntryAttributes(int directoryFd, const char* hostName, Drive& drive, EntryStatus& status);
[[nodiscard]] uint32_t PackDosTime(int64_t seconds);

// Opens the directory named by a location's Directory; O_PATH unless
// `forReading`. `hostPath` receives its path below the drive root when the
// caller gives room for it.
[[nodiscard]] DosErrorCode OpenDirectory(uint8_t drive, const char* dosDirectory, bool forReading, int& fd,
                                         char* hostPath = nullptr);

// The host name in the directory open on `directoryFd` (O_PATH will do)
// whose DOS name is `dosName`, as shortnames.h names it: an upper-case valid
// 8.3 host name of that spelling; else the entry that an open search of the
// same directory listed under it; else the directory named afresh. 2 when no
// entry has the name, a retired name included; when the directory cannot
// be read, the code of the host's failure as for a directory on the way
// (errors.h: 4 for descriptors run out, 162 for an I/O error); 8 when its
// names cannot be held. One DOS name never leads to two host names.
[[nodiscard]] DosErrorCode FindHostName(int directoryFd, const char* dosName, char (&hostName)[HostNameCapacity]);

// The DOS name of a host entry of the directory open on `directoryFd`, as
// an open search of it names it, else as the directory named afresh gives
// it; false when it has none.
[[nodiscard]] bool DosNameInDirectory(int directoryFd, const char* hostName, char (&dosName)[13]);

// Every operation that removes a host entry from a directory (an erase, the
// old name of a rename) tells the naming of it once the entry is gone, so
// that its DOS name never passes to another entry during the run.
void NoteEntryRemoved(int directoryFd, const char* hostName);

// Where the current directory ("WORK\PLANS") lies below the drive root on
// the host, and the directory itself, open on `fd` (O_PATH), which this
// takes over: its DOS name always leads back to that very directory, even
// should its host path come to name another one.
void RememberCurrentDirectory(const char* dosDirectory, const char* hostPath, int fd);
// Forgets the directories resolved last and the current one, for a fresh
// start of the drive table.
void ForgetResolvedDirectories();
