// The directory tree walker: visits a start directory and every directory
// below it, depth first and pre-order, and calls an action for each entry
// that a DOS search returns for a mask under given search attributes.
//
// The action runs while the search that found its entry is still open; it
// must not change the entry, and must not start another walk, since the
// walk's mask, attributes and action live in the module state below. The
// walker writes nothing, stops for nothing, never changes the current
// directory, and passes over a directory whose path would not fit a
// PathString (a shortened path would name another place), telling only
// WalkSkipAction of it. It runs on its caller's one thread and promises the
// order alone: one call of the action per entry found, in the order of the
// walk, each returning before the next; what an action hands on to the
// services is the action's own affair. The action gets its entries whole;
// the walk's own listings of sub-directories only count their files, and
// ask for the sub-directories alone (SearchDirectoriesOnly), or where a
// back end returns the files still, for their attributes alone
// (SearchAttributesOnly).
#pragma once

#include <stdint.h>

#include "dos/dos.h"
#include "dos/text.h"

// The directory prefix ends with its separator, so prefix + entry name is
// the entry's path.
using FileAction = void (*)(const DirEntry& entry, PathString prefix);
using MaskText = CountedText<12>;

// A directory that the walk does not search: one whose path would not fit
// a PathString (`tooDeep`), or one whose listing failed with `code`. It is
// `directory` followed directly by `name` (empty but for one too deep).
using DirectorySkipAction = void (*)(bool tooDeep, DosErrorCode code, TextRef directory, TextRef name);
// Called after each entry of a directory listing, so that a caller can show
// how far the walk has got.
using WalkProgressAction = void (*)();

extern MaskText WalkMask;
extern uint8_t WalkAttributes;
extern FileAction WalkAction;
// Status of the last scan below the start directory to end; never cleared.
extern uint8_t WalkStatus;
// Set by the caller before WalkTree, null for none; WalkTree leaves them.
extern DirectorySkipAction WalkSkipAction;
extern WalkProgressAction WalkProgress;
// Directories searched and entries listed so far, the files that a
// listing passed over unreturned among them; WalkTree starts both at 0.
extern uint32_t WalkDirectories;
extern uint32_t WalkEntries;

// `start` ends with "\" (C:\ or C:\UTIL\), is a bare drive (C:), or is empty
// for the current directory. `status` receives WalkStatus at the end.
void WalkTree(const PathString& start, const MaskText& mask, uint8_t attributes, FileAction action, uint8_t& status);

// One search of one directory; `status` is 0 when entries were found and
// the listing ended normally, else the DOS code that ended it (18 when
// nothing matched).
void ScanDirectory(const PathString& path, uint16_t attributes, FileAction action, uint8_t& status);

[[nodiscard]] bool IsRealSubdirectory(const DirEntry& entry);
void VisitSubdirectory(const DirEntry& entry, PathString prefix);

// 67 + 8 + 4 = 79: the parts of a split path always join into a PathString.
constexpr unsigned DirectoryPartCapacity = 67;
constexpr unsigned NamePartCapacity = 8;
constexpr unsigned ExtensionPartCapacity = 4;

struct SplitParts {
    CountedText<DirectoryPartCapacity> Directory;  // ends with "\" or ":" unless empty
    CountedText<NamePartCapacity> Name;
    CountedText<ExtensionPartCapacity> Extension;  // with its leading "."
    bool DirectoryCut;         // the directory part did not fit whole
};

[[nodiscard]] SplitParts SplitPath(const PathString& path);
