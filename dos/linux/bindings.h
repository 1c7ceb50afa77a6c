// Linux back end: what a DOS name means within a run (bindings.cpp), and the
// reservation of the directory of the file a run changes by a lock on that
// file. Owns the bound directories, held open, and the locks; the program's
// thread alone calls these.
#pragma once

#include <stdint.h>
#include "dos/dos.h"
#include "dos/linux/drivetable.h"

// Within a run a DOS name keeps meaning the host entry that a file operation
// (open, create, rename, or an erase of a name so resolved) first found or
// made for it: the same directory, held open from then on, the same host
// name, and the same inode. Once this run has erased it or renamed it away
// the binding keeps the host name with Inode 0: the name then means whatever
// that host name holds, and never a look-alike that took its DOS name.
struct NameBinding {
    int DirectoryFd;
    const char* HostName;
    uint64_t Inode;
};

// The directory of a location, bound on first use; `fd` stays open until
// the drive table starts afresh (readable where the directory may be read).
[[nodiscard]] DosErrorCode BindDirectory(const DosLocation& location, int& fd);
// Binds the directory that a run is to keep for itself, for ReserveByFile.
[[nodiscard]] DosErrorCode ReserveDirectory(const DosLocation& location);
// Reserves the directory bound by ReserveDirectory by a write lock on the
// file `hostName` of it, just opened as `inode`, which every run opens first
// (bindings.cpp tells how), and which the kernel drops when the process
// ends, however it ends. 32 when another process holds that lock; 2 when
// the name no longer holds that inode, so that the caller opens it again;
// 0, unreserved, where no lock can be had.
[[nodiscard]] DosErrorCode ReserveByFile(const DosLocation& location, const char* hostName, uint64_t inode);
// Where the directory is reserved by a lock on one of its files: locks the
// file `hostName` of it as well, just looked at as `inode`, which is about to
// take that file's name (an exchange of the two), so that the name stays
// guarded; where it cannot be had, the run goes on as it would have.
void ReserveIncomingFile(const DosLocation& location, const char* hostName, uint64_t inode);
// After the exchange (`tookTheName`) or its failure: the lock on the file
// that holds the name now is the one kept. Where the filesystem has no
// exchange, the caller erases and renames instead, and the lock on the
// incoming file is kept meanwhile (not settled here).
void SettleIncomingFile(const DosLocation& location, bool tookTheName);
// After this run erased the file `inode` of the location's directory: where
// it was the reserved file and a file about to take its name is locked too,
// that lock is the one kept from now on, so that no moment between the
// erase and the rename leaves the directory without a locked file, and the
// erased file's descriptor is let go; where it was the incoming file, its
// lock is let go.
void SettleErasedFile(const DosLocation& location, uint64_t inode);
// Whether a reservation of the location's directory was tried and no lock
// of either kind could be had. Another run may then be at work there, and a
// file it is writing looks just like one left behind: CreateWrite replaces
// no file in such a directory.
[[nodiscard]] bool IsUnguarded(const DosLocation& location);
[[nodiscard]] bool LookUpBinding(const DosLocation& location, NameBinding& bound);
// Binds the location's name in its bound directory (a no-op where that
// directory is not bound).
void Bind(const DosLocation& location, const char* hostName, uint64_t inode);
// Closes every bound directory and releases the reservations.
void ForgetBindings();
