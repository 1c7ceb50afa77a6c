// The installer: adds the package's ten external commands to the ACAD.PGP
// of the current directory, unless a line of it shows an earlier
// installation.
//
// ACAD.PGP is never edited in place: it is copied line by line into
// TEMP.PG$, the ten entries are appended, and the copy takes its place.
// Nothing of the user's definitions is ever lost: every failure before
// ACAD.PGP is erased leaves it exactly as it was, and TEMP.PG$ goes only
// while ACAD.PGP is verifiably still the file it copied; once ACAD.PGP is
// erased the copy is kept until it has been renamed into its place. What
// the names hold is looked at after every failure, since a failed call may
// have done its work. One run at a time works on a directory's ACAD.PGP:
// the open keeps others out, and a run that finds it taken changes nothing;
// where no lock can be had, a run leaves a TEMP.PG$ it finds alone. The
// message and the exit code always say what is on disk.
#pragma once

#include <stdint.h>

#include "dos/text.h"

constexpr uint8_t ExitRefused = 1;  // no ACAD.PGP, or installed already
constexpr uint8_t ExitFailed = 2;   // a file operation failed; the message says which

constexpr unsigned ProductEntryCount = 10;
extern const TextRef ProductEntries[ProductEntryCount];
extern const TextRef InstalledMarker;

// The whole run; ends the program with its exit code.
[[noreturn]] void RunInstaller();
