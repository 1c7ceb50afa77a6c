// The raw operations that each platform's back end provides: one function a
// DOS service, in the form DOS itself takes them (zero-terminated names of
// at most 79 characters, 16-bit handles, DOS error codes).
//
// The generic layer (dos.h, textfile.h, program.h) is built on these alone;
// exactly one back end is linked into a program. A back end maps every
// failure of its host to a DOS code, never lets a host type through this
// interface, and writes the found name into DirEntry::Name zero-terminated,
// as DOS does; the generic layer rewrites it as a counted text.
#pragma once

#include <stdint.h>

#include "dos/dos.h"

namespace Platform {

// 0 for A:.
[[nodiscard]] uint8_t CurrentDrive();
// The directory of `drive` (1 for A:) without drive and leading backslash,
// as DOS function 47h gives it into 64 bytes.
[[nodiscard]] DosErrorCode CurrentDirectory(uint8_t drive, char (&path)[64]);

[[nodiscard]] DosErrorCode FindFirst(const char* pattern, uint16_t attributes, DirEntry& entry);
[[nodiscard]] DosErrorCode FindNext(DirEntry& entry);
// See PassedEntries in dos.h.
[[nodiscard]] uint32_t PassedEntries();

[[nodiscard]] DosErrorCode Erase(const char* name);
// What Erase would answer for `name` now, changing nothing.
[[nodiscard]] DosErrorCode CheckErase(const char* name);
// Erase's erase, handed over: a back end may carry it out later, on a thread
// of its own, or at once; false while it holds as many as it can. Erases
// start in the order they were handed over. TakeErase answers the oldest one
// not yet taken, once it is done, with what it was handed over with: false
// when none is handed over, without `wait` while it is not done, when a
// break ends the wait, and, once StopErases has run, for one that had not
// started (a started one is waited for, break or not). Once an erase is
// taken, TellHostName knows its file as it knows the one Erase took.
[[nodiscard]] bool HandOverErase(const char* name, uint8_t attributes, uint32_t size);
[[nodiscard]] bool TakeErase(bool wait, char (&name)[80], uint8_t& attributes, uint32_t& size, DosErrorCode& code);
void StopErases();
// ChangeNothing (dos.h).
void ChangeNothing();
[[nodiscard]] DosErrorCode Rename(const char* oldName, const char* newName);
// ExchangeFiles (dos.h); 1 where it cannot be done in one step.
[[nodiscard]] DosErrorCode Exchange(const char* first, const char* second);
// Brings the entries of the directory that holds `name` (what erase,
// create and rename did there) to the disk.
[[nodiscard]] DosErrorCode CommitDirectory(const char* name);

// Read access, denying every other open of the file while it is open
// (DOS's exclusive share, where DOS has file sharing).
[[nodiscard]] DosErrorCode OpenRead(const char* name, uint16_t& handle);
[[nodiscard]] DosErrorCode CreateWrite(const char* name, uint16_t& handle);
[[nodiscard]] DosErrorCode Read(uint16_t handle, void* buffer, uint16_t count, uint16_t& done);
[[nodiscard]] DosErrorCode Write(uint16_t handle, const void* buffer, uint16_t count, uint16_t& done);
// Of the `handed` line ends (LF bytes) that the program has written to a
// standard handle, how many its output has taken, once whatever is still
// to be written has been written or given up; after a break a reader that
// stalled gets a short while (a second or two) first. A back end whose
// writes are done when they return answers `handed`.
[[nodiscard]] uint32_t LineEndsTaken(uint16_t handle, uint32_t handed);
[[nodiscard]] DosErrorCode Close(uint16_t handle);
[[nodiscard]] bool IsCharDevice(uint16_t handle);
// Gives the file open on `to` the owner and access rights of the one open on
// `from`, where the platform has such things (DOS has not, and answers 0).
// `to` stays writable by its owner, so that the caller can still finish and
// erase it; a `to` that this run did not create is refused with 5, and so
// is a run that may not give it that owner and group.
[[nodiscard]] DosErrorCode MatchOwnership(uint16_t from, uint16_t to);
// What tells one file from another (its inode, where the platform has them;
// DOS, which runs one program at a time, answers 1 for every file): of the
// file open on a handle, and of the file that a name holds now (2 when it
// holds none). A name that an operation of this run bound is looked up
// under the host name it was bound to.
[[nodiscard]] DosErrorCode FileIdentity(uint16_t handle, uint64_t& identity);
[[nodiscard]] DosErrorCode NameIdentity(const char* name, uint64_t& identity);

// What a host with a user of its own (Linux) tells that user beside the
// program's own output; DOS, whose console is the program's output, tells
// nothing and does nothing here.
//
// Which host file the last Erase or CheckErase took for `name`, or found
// for it and could not take, when `always` or when its host path does not
// plainly spell `name`.
void TellHostName(const char* name, bool always);
// One line, without its line end.
void TellHost(const char* line);
// Whether the notes reach the same file or pipe as standard output (the
// one file of `>log 2>&1`, one pipe, one socket to a journal), so that the
// generic layer hands the output over before each note; false where either
// goes to a place of its own, or where the host tells nothing.
[[nodiscard]] bool NotesShareOutput();
// TellHost's line, only where standard error is a terminal, standard
// output is not, and standard input has nothing to read yet.
void TellBeforeInput(const char* line);
// How far a walk has got; shown only where it can rewrite one line of a
// terminal, once the walk has gone on for a while, and cleared by the next
// output or the end.
void ShowProgress(uint32_t directories, uint32_t entries, uint32_t erased, bool dryRun);

// The break keys and the critical-error hook, taken for the whole run.
void TakeOverHooks();
void GiveBackHooks();
// True once the user has pressed Ctrl-C or Ctrl-Break, on back ends that
// learn of it asynchronously, or while a break is kept because breaks are
// held; the generic layer then ends the program at its next check without a
// hold. A back end that ends the program on a break itself asks BreaksHeld
// (program.h) first.
[[nodiscard]] bool BreakRequested();

[[noreturn]] void Terminate(uint8_t exitCode);

}  // namespace Platform
