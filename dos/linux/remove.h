// Linux back end: the checked removal of one host entry (remove.cpp), and
// the aside names it holds a file under for a moment. Keeps the count of
// aside names made and the dry-run switch; once PrepareCheckedRemovals has
// run, any thread may remove.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include "dos/dos.h"
#include "dos/linux/capacities.h"
#include "dos/linux/drivetable.h"

// Removes the entry `hostName` of the directory open on `directoryFd` only
// if, at the moment of removal, it is a regular file that DOS does not see
// as read-only and, where `expectedInode` is not 0, is that inode; else
// leaves it under its name: 5 for a read-only file or a directory, 2 when
// the name no longer holds the file expected (or any file DOS can see).
// The entry is first renamed aside within its directory, to a name that
// IsEraseAsideName recognises, checked there, then unlinked or renamed back.
[[nodiscard]] DosErrorCode RemoveCheckedEntry(int directoryFd, const char* hostName, Drive& drive,
                                              uint64_t expectedInode);
// What RemoveCheckedEntry would answer now, changing nothing: the checks of
// the entry itself, whether the host keeps it (an immutable or append-only
// file or directory: 5), and whether this process may remove a name of the
// directory (write and search permission, a sticky directory's owners, a
// read-only mount).
[[nodiscard]] DosErrorCode CheckRemovableEntry(int directoryFd, const char* hostName, Drive& drive,
                                               uint64_t expectedInode);
// Settles what RemoveCheckedEntry keeps between calls, so that it may then
// run on several threads at once; called before they start.
void PrepareCheckedRemovals();
// While `nothing`, RestoreLeftAside puts nothing back: the run changes
// nothing on the disk (a dry run). A new start of the drive table clears it.
void ChangeNothingOnTheDisk(bool nothing);
// The aside name under which the process `process` of this boot of this
// machine would hold `hostName` for its erase.
void AsideNameOfProcess(const char* hostName, int process, char (&aside)[HostNameCapacity]);
// Whether a host name is one that RemoveCheckedEntry holds a file under for
// a moment (or was left under by a crash); DOS never sees such a name.
[[nodiscard]] bool IsEraseAsideName(const char* hostName);
// Puts each entry of a directory's listing (getdents records) that a killed
// run left under an aside name back under the name it had, where that name
// is free, never replacing anything, and only once the run that made it has
// ended (remove.cpp tells how that is judged); it never waits. True when any
// came back or went meanwhile, so that the listing is out of date.
[[nodiscard]] bool RestoreLeftAside(int directoryFd, const char* records, size_t length);
