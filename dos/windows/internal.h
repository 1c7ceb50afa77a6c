// Windows back end, shared between its files: texts between the DOS layer's
// bytes and the host's UTF-16, DOS paths taken apart and resolved to host
// paths, the open searches that resolution consults, and the break.
//
// A DOS name's bytes are the host name in WTF-8 (UTF-8 that also carries an
// unpaired surrogate), so that every host name has exactly one byte form and
// a tree reads the same as through the Linux back end. Host paths are
// absolute, in the "\\?\" form, so that no length limit or name rewriting of
// Win32 applies. Host types stay inside dos/windows/.
#pragma once

#include <stdint.h>

#include <windows.h>

#include "dos/dos.h"
#include "dos/paths.h"

constexpr unsigned HostNameCapacity = 256;  // UTF-16 units of one name, and its zero
constexpr unsigned HostNameBytes = 3 * 255 + 1;  // the same name in WTF-8
constexpr unsigned HostPathCapacity = 4096;

// Host name (UTF-16, `length` units) to WTF-8; false when it does not fit.
[[nodiscard]] bool HostToBytes(const wchar_t* host, unsigned length, char* bytes, unsigned capacity);
// WTF-8 to UTF-16, zero-terminated; false when the bytes are not WTF-8 or
// do not fit.
[[nodiscard]] bool BytesToHost(const char* bytes, wchar_t* host, unsigned capacity);
// UTF-8 or WTF-8 text to UTF-16 for the console; a byte that begins no
// character becomes '?', which no Windows name holds, so that no text ever
// shows as another existing name. Answers the units written; a character
// that the end of the bytes cuts is left, and `consumed` stops before it.
[[nodiscard]] unsigned BytesToConsole(const char* bytes, unsigned count, wchar_t* host, unsigned capacity,
                                      unsigned& consumed);

[[nodiscard]] DosErrorCode DosErrorFromWin32(DWORD error);
// The DOS attribute bits of an entry with these host attributes; the host's
// bits for them are DOS's.
[[nodiscard]] uint8_t DosAttributesOf(uint32_t host);

// The current drive (0 for A:) and directory, set at the start.
extern uint8_t CurrentDriveIndex;
// Without drive and leading backslash ("WORK\PLANS").
extern char CurrentDosDirectory[DosDirectoryLimit + 1];
extern wchar_t CurrentHostDirectory[HostPathCapacity];

// False with a message in `problem` when the current directory has no
// drive letter (a UNC path) or cannot be read.
[[nodiscard]] bool StartWindowsDrives(char* problem, unsigned capacity);

// A DOS path taken apart. Directory is absolute and upper case: "" for the
// root, else "\WORK\PLANS". Name is the last part, upper case, possibly a
// pattern, empty when the path ends in a separator.
struct DosLocation {
    uint8_t Drive;
    char Directory[DosPathCapacity];
    char Name[DosPathCapacity];
};

[[nodiscard]] DosErrorCode ParseDosPath(const char* path, DosLocation& location);

// The host path of a location's directory ("\\?\C:\Work", no trailing
// backslash but at a root): 3 when a part of it names no directory.
[[nodiscard]] DosErrorCode ResolveDirectory(const DosLocation& location, wchar_t (&hostPath)[HostPathCapacity]);
// The host path of a location's name in its directory, and whether an entry
// of that DOS name exists now (2 when it does not: hostPath is then where a
// new file of that name goes, the DOS name in upper case).
struct ResolvedName {
    bool Exists;
    uint32_t Attributes;  // the host's, where it exists
    uint64_t FileId;      // where it exists and the listing gave one, else 0
    uint64_t Volume;
};
[[nodiscard]] DosErrorCode ResolveName(const DosLocation& location, wchar_t (&hostPath)[HostPathCapacity],
                                       ResolvedName& found);

// The root of a drive (0 for A:) as its volume names it in a handle's final
// path, without a trailing backslash: "\\?\C:", "\\?\UNC\server\share" for
// a mapped network drive, the real folder for a substituted one.
[[nodiscard]] const wchar_t* FinalRootOf(uint8_t drive);

// Opens a directory for listing without following a reparse point, and
// checks by the handle that it is a directory, no link, and the one that
// `hostPath` names through no link or mount point.
[[nodiscard]] DosErrorCode OpenDirectoryChecked(const wchar_t* hostPath, HANDLE& handle);
// Whether the object open on `handle` is the one `hostPath` names, reached
// through no junction, symbolic link or mount point.
[[nodiscard]] bool ReachedDirectly(HANDLE handle, const wchar_t* hostPath);

// The DOS name of a host entry (its name in WTF-8) of a host directory, as
// its listing names it; false when it has none.
[[nodiscard]] bool DosNameOf(const wchar_t* hostDirectory, const char* hostName, char (&dosName)[13]);

// Every operation that removes a host entry (an erase, the old name of a
// rename) tells the searches once it is gone, so that its DOS name never
// passes to another entry during the run.
void NoteEntryRemoved(const wchar_t* hostDirectory, const char* hostName);

// The drive line of the start: which drive the run covers, where it lies,
// whether it holds the running Windows, and `note` (what the run does with
// it; nullptr for nothing), in WTF-8.
void DescribeCurrentDrive(char* line, unsigned capacity, const char* note);

// What the run tells its user beside the program's output (notes.cpp).
constexpr unsigned HostProgramNameCapacity = 256;
// The name the program was started by, without ".exe", for its lines.
extern char HostProgramName[HostProgramNameCapacity];
// Writes `bytes` (UTF-8 or WTF-8, lines ended by LF) on a standard handle
// (STD_OUTPUT_HANDLE, STD_ERROR_HANDLE), with CR LF line ends, as
// characters on a console; false when a write fails.
[[nodiscard]] bool WriteHostText(DWORD standardHandle, const char* bytes, unsigned length);
// One line of the program's own on standard error, after clearing the
// progress line: the parts in turn, then the line end.
void TellOnStandardError(const char* first, const char* second, const char* third);
// "T:\LONGFO~1\DRAWIN~1.BAK is T:\Long Folder\Drawing Final.bak", when
// `always` or when the host path spells the DOS one otherwise than in case.
void TellLongName(const char* dosName, const wchar_t* hostPath, bool always);
// A host path as its user knows it ("C:\Work", "\server\share\Work"), in
// WTF-8.
void UserPath(const wchar_t* hostPath, char* bytes, unsigned capacity);
// Clears the progress line where one is shown, before other output reaches
// the console.
void ClearProgress();

// The break: set by the console's control handler.
[[nodiscard]] bool BreakArrived();
