// Linux back end: the resolution of DOS names to host names (resolve.cpp):
// each DOS directory is looked up in its host directory and opened beneath
// the drive root (safeopen.h). Owns the last directories resolved and the
// current one, held open; the program's thread alone calls these.
#pragma once

#include <stdint.h>
#include "dos/dos.h"
#include "dos/linux/capacities.h"
#include "dos/linux/drivetable.h"
#include "dos/linux/entries.h"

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
