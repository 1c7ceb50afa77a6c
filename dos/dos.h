// The DOS services that both programs use: error codes, attribute bits, the
// DOS find record, the pending I/O error, and the file and directory
// operations.
//
// Every operation answers a DosErrorCode, 0 for success, and never raises.
// Each one first lets a pending break end the program (see program.h), but
// WriteBytes and CloseFile: they hand their bytes over even then (a back end
// without waiting for a stalled reader), holding breaks while DOS takes
// them, and leave the break to the next operation or line end, so that
// output made before the break is not lost.
// Names handed to DOS are cut to 79 characters. EraseFile and RenameFile also
// leave a failure as the pending I/O error, as the text files do; the pending
// error is the caller's to take.
#pragma once

#include <stdint.h>

#include "dos/text.h"

using DosErrorCode = uint16_t;

namespace DosError {
constexpr DosErrorCode None = 0;
// The platform, or the filesystem the names lie on, cannot do what was asked.
constexpr DosErrorCode InvalidFunction = 1;
constexpr DosErrorCode FileNotFound = 2;
constexpr DosErrorCode PathNotFound = 3;
constexpr DosErrorCode TooManyOpenFiles = 4;
constexpr DosErrorCode AccessDenied = 5;
constexpr DosErrorCode InvalidHandle = 6;
constexpr DosErrorCode NotSameDevice = 17;
constexpr DosErrorCode NoMoreFiles = 18;
// Another program has the file open in a way that excludes this open.
constexpr DosErrorCode SharingViolation = 32;
// Codes of the text-file layer.
constexpr DosErrorCode DiskWriteError = 101;
constexpr DosErrorCode FileNotOpen = 103;
constexpr DosErrorCode FileNotOpenForInput = 104;
constexpr DosErrorCode FileNotOpenForOutput = 105;
// A DOS critical error n makes the call at hand fail with CriticalBase + n.
constexpr DosErrorCode CriticalBase = 150;
constexpr DosErrorCode WriteProtected = 150;
constexpr DosErrorCode DriveNotReady = 152;
constexpr DosErrorCode WriteFault = 160;
constexpr DosErrorCode GeneralFailure = 162;
}  // namespace DosError

// A short name for a code ("AccessDenied"), or "DosError" for one without.
[[nodiscard]] const char* DosErrorName(DosErrorCode code);

namespace Attribute {
constexpr uint8_t ReadOnly = 0x01;
constexpr uint8_t Hidden = 0x02;
constexpr uint8_t System = 0x04;
constexpr uint8_t VolumeLabel = 0x08;
constexpr uint8_t Directory = 0x10;
constexpr uint8_t Archive = 0x20;
constexpr uint8_t Any = 0x3F;
}  // namespace Attribute

constexpr unsigned DirEntryNameCapacity = 12;

#pragma pack(push, 1)
// The DOS find record, exactly as DOS lays out the disk transfer area of a
// directory search. DOS writes the name zero-terminated into the 13 bytes of
// Name; after each successful find it is rewritten in place as a counted text.
struct DirEntry {
    uint8_t Reserved[21];  // search state; untouched between FindFirst and FindNext
    uint8_t Attributes;
    uint32_t TimeDate;  // low word DOS time, high word DOS date
    uint32_t Size;
    CountedText<DirEntryNameCapacity> Name;
};
#pragma pack(pop)
static_assert(sizeof(DirEntry) == 43, "DOS find record is 43 bytes");

// The current directory of a drive (0 = the current drive, 1 = A:) as a full
// path: upper-case drive letter, colon, backslash, then the DOS path, cut to
// the capacity of `path`. A root, or a drive that DOS refuses, gives the
// letter, colon and backslash alone.
void GetCurrentDir(uint8_t drive, PathString& path);

// Names match the pattern's last part regardless of case; an entry matches
// when its hidden, system, volume-label and directory bits all lie within
// `attributes`. 18 when nothing (more) matches, 3 for a missing directory.
// The search state lives in the entry alone, so searches nest.
[[nodiscard]] DosErrorCode FindFirst(TextRef pattern, uint16_t attributes, DirEntry& entry);
[[nodiscard]] DosErrorCode FindNext(DirEntry& entry);
// Above the DOS bits of a search's attributes: the caller needs of the files
// it returns their names and attributes alone, as a walk's listing of
// sub-directories does. A back end may then give a file its hidden, system
// and archive bits and nothing more (no read-only bit, time or size);
// sub-directories come whole, and what a search admits is unchanged. The
// DOS back end drops the bit.
constexpr uint16_t SearchAttributesOnly = 0x100;
// Above the DOS bits too: the caller uses only the sub-directories that the
// search returns, as a walk's listing does, and of its other entries only
// how many there were. A back end may then return the sub-directories
// alone (each judged by its attributes, as without the bit) and pass the
// files over without looking at them, counting them for PassedEntries; one
// that cannot tell a file without looking, or the DOS back end, returns
// what DOS returns.
constexpr uint16_t SearchDirectoriesOnly = 0x200;
// How many entries the searches with SearchDirectoriesOnly passed over
// unreturned since it was last asked; 0 where a back end returns them all.
[[nodiscard]] uint32_t PassedEntries();

[[nodiscard]] DosErrorCode EraseFile(TextRef name);
// What EraseFile would answer for `name` now, changing nothing and leaving
// no error pending: 0 when the erase would go ahead.
[[nodiscard]] DosErrorCode CheckErase(TextRef name);
[[nodiscard]] DosErrorCode RenameFile(TextRef oldName, TextRef newName);
// Puts two files of one directory in each other's place in one step, so that
// neither name is free for a moment: afterwards `first` holds what `second`
// held, and the other way round. 1 where the platform or the filesystem has
// no such step (DOS has none), having changed nothing; then erase and
// rename are the way. A name that an operation of this run bound follows
// its file.
[[nodiscard]] DosErrorCode ExchangeFiles(TextRef first, TextRef second);
// Erases handed over: EraseFile's erase, checks and codes, which the back
// end may carry out later, on threads of its own, while the caller goes on
// (the Linux back end does; the DOS one erases at once). They start strictly
// in the order they were handed over, so that what is gone at any moment is
// the ones handed over first and those under way; their results are taken
// in that same order, each once its erase is done, with the name, the
// attributes and the size of the entry found, as they were handed over. An
// erase counts as done for the other services once its result is taken:
// until then a search may still return its entry; then TellHostName knows
// its file. A failure taken is left pending, as EraseFile leaves it. Both
// let a pending break end the program first, as every operation does, and
// so does a wait for a result that a break cuts short.
struct TakenErase {
    PathString Name;
    uint8_t Attributes;
    uint32_t Size;
    DosErrorCode Code;
};
// The erase of `name`, which a search has just returned as `entry`; false,
// having done nothing, while the back end holds as many erases as it can:
// take a result first.
[[nodiscard]] bool HandOverErase(TextRef name, const DirEntry& entry);
// The oldest result not yet taken, waiting for it when `wait`; false when
// no erase is handed over, or without `wait` while the oldest is not done.
// After StopErases it answers the erases that had started, each once done,
// and then false: the others are never carried out.
[[nodiscard]] bool TakeErase(TakenErase& taken, bool wait);
// From now on no erase handed over starts; for the end of a run on a break.
void StopErases();
// The run will change nothing on the disk (a dry run): the layer then makes
// no change of its own accord either, such as putting back files that a
// killed run left where DOS cannot see them.
void ChangeNothing();

// Brings the entries of the directory that holds `name` to the disk, so
// that an erase, create or rename there survives a crash once this answers
// 0. Leaves a failure pending, as EraseFile does.
[[nodiscard]] DosErrorCode CommitDirectory(TextRef name);

constexpr uint16_t StandardInputHandle = 0;
constexpr uint16_t StandardOutputHandle = 1;

// Opens an existing file for reading and keeps others from it: DOS, where
// file sharing is loaded, refuses every other open of the file until it is
// closed; the Linux back end reserves the file's directory for the rest of
// the run (by a lock on the directory, or where that cannot be had, as on
// NFS, on the file), and a second run that opens a file there meanwhile
// fails with SharingViolation.
[[nodiscard]] DosErrorCode OpenRead(TextRef name, uint16_t& handle);
// Creates the file with no attributes, or empties the one that exists (the
// Linux back end puts a new file in its place, under the same host name, so
// that another name of the old one keeps what it holds). On Linux the new
// file is readable and writable by this user alone until MatchOwnership;
// in a directory that OpenRead could not reserve (no lock of any kind), a
// file that exists may be another run's and is not replaced: 32.
[[nodiscard]] DosErrorCode CreateWrite(TextRef name, uint16_t& handle);
// `done` is 0 at the end of the file.
[[nodiscard]] DosErrorCode ReadBytes(uint16_t handle, void* buffer, uint16_t count, uint16_t& done);
// Fewer than `count` written to a disk file means a full disk.
[[nodiscard]] DosErrorCode WriteBytes(uint16_t handle, const void* buffer, uint16_t count, uint16_t& done);
[[nodiscard]] DosErrorCode CloseFile(uint16_t handle);
// Of `handed` line ends written to a standard handle, how many reached its
// output (platform.h); on DOS all.
[[nodiscard]] uint32_t LineEndsTaken(uint16_t handle, uint32_t handed);
[[nodiscard]] bool IsCharDevice(uint16_t handle);
// Where the platform knows owners and access rights: gives the file open on
// `to` those of the file open on `from`, keeping it writable by its owner.
// `to` must be a file this run created; any other is refused with 5, and so
// is a run that may not give it that owner and group.
[[nodiscard]] DosErrorCode MatchOwnership(uint16_t from, uint16_t to);
// What tells one file from another, to learn later whether a name still
// holds the file it held: of the file open on a handle, and of the file a
// name holds now (2 when it holds none). Equal identities mean the same
// file; on DOS, which runs one program at a time, every file has the same.
// Neither leaves a pending error.
[[nodiscard]] DosErrorCode FileIdentity(uint16_t handle, uint64_t& identity);
[[nodiscard]] DosErrorCode NameIdentity(TextRef name, uint64_t& identity);

// Notes for the user of a host that has one (Linux: on standard error),
// beside the DOS program's own output, which they never change; DOS says
// nothing. See platform.h. A note goes between lines of standard output:
// where the two reach one file or pipe, the output the program has written
// goes out first, so that no note lands inside one of its lines and each
// note follows the line it speaks of; standard output to a place of its
// own keeps its blocks.
void TellHostName(TextRef name, bool always);
void TellHost(TextRef line);
// A note told only before a read of standard input that will wait, where
// the user watches standard error and not standard output.
void TellBeforeInput(TextRef line);
void ShowProgress(uint32_t directories, uint32_t entries, uint32_t erased, bool dryRun);

// The one pending I/O error: a later failure replaces an earlier one.
void RecordIoError(DosErrorCode code);
[[nodiscard]] bool IoErrorPending();
// Answers the pending code and clears it.
[[nodiscard]] DosErrorCode TakeIoError();
