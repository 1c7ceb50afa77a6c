#include "vosker/walker.h"

MaskText WalkMask;
uint8_t WalkAttributes;
FileAction WalkAction;
uint8_t WalkStatus;
DirectorySkipAction WalkSkipAction;
WalkProgressAction WalkProgress;
uint32_t WalkDirectories;
uint32_t WalkEntries;

namespace {

// Below the start directory only sub-directories and archived ones are
// listed: hidden and system directories deeper down are never entered. A
// listing uses only the sub-directories it returns and counts the rest:
// where the back end can, it returns those alone and counts the files it
// passed (PassedEntries), else it gives the files' attributes alone.
constexpr uint16_t ListingFlags = SearchAttributesOnly | SearchDirectoriesOnly;
constexpr uint16_t DeepListingAttributes = Attribute::Directory | Attribute::Archive | ListingFlags;

void Skipped(bool tooDeep, DosErrorCode code, TextRef directory, TextRef name) {
    if (WalkSkipAction != nullptr)
        WalkSkipAction(tooDeep, code, directory, name);
}

// The listing of a directory decides what the walk enters below it; one
// that failed (not "no more files": an empty root lists nothing) left the
// directory unsearched. Called after the listing, so that the recursion
// through the listings carries no frame of its own for it: the DOS stack
// holds the deepest walk with little to spare.
void NoteListing(uint8_t listed, TextRef directory) {
    if (listed != DosError::None && listed != DosError::NoMoreFiles)
        Skipped(false, listed, directory, TextRef());
}

}  // namespace

void WalkTree(const PathString& start, const MaskText& mask, uint8_t attributes, FileAction action, uint8_t& status) {
    Assign(WalkMask, mask);
    WalkAttributes = attributes;
    WalkAction = action;
    WalkDirectories = 0;
    WalkEntries = 0;
    uint8_t ignored = 0;
    PathString path;
    if (JoinPath(path, start, mask))
        ScanDirectory(path, attributes, action, ignored);
    if (JoinPath(path, start, "*.*")) {
        WalkDirectories += 1;
        ScanDirectory(path, static_cast<uint16_t>(attributes | Attribute::Directory | ListingFlags),
                      VisitSubdirectory, ignored);
        WalkEntries += PassedEntries();
        NoteListing(ignored, start);
    }
    status = WalkStatus;
}

void ScanDirectory(const PathString& path, uint16_t attributes, FileAction action, uint8_t& status) {
    SplitParts parts = SplitPath(path);
    if (parts.DirectoryCut) {
        status = DosError::PathNotFound;
        return;
    }
    PathString pattern;
    PathString prefix = MakeText<PathCapacity>(parts.Directory);
    if (!JoinPath(pattern, parts.Directory, parts.Name, parts.Extension)) {
        status = DosError::PathNotFound;
        return;
    }
    DirEntry entry;
    DosErrorCode code = FindFirst(pattern, attributes, entry);
    if (code != DosError::None) {
        status = static_cast<uint8_t>(code);
        return;
    }
    while (code == DosError::None) {
        action(entry, prefix);
        code = FindNext(entry);
    }
    status = static_cast<uint8_t>(code == DosError::NoMoreFiles ? DosError::None : code);
}

bool IsRealSubdirectory(const DirEntry& entry) {
    TextRef name = entry.Name;
    return !TextEqual(name, ".") && !TextEqual(name, "..") && (entry.Attributes & Attribute::Directory) != 0;
}

void VisitSubdirectory(const DirEntry& entry, PathString prefix) {
    bool dots = TextEqual(entry.Name, ".") || TextEqual(entry.Name, "..");
    if (!dots) {
        WalkEntries += 1 + PassedEntries();
        if (WalkProgress != nullptr)
            WalkProgress();
    }
    if (!IsRealSubdirectory(entry))
        return;
    PathString directory, scan, listing;
    if (!JoinPath(directory, prefix, entry.Name) || !JoinPath(scan, directory, "\\", WalkMask) ||
        !JoinPath(listing, directory, "\\*.*") || directory.Length + 1u > DirectoryPartCapacity) {
        Skipped(true, DosError::PathNotFound, prefix, entry.Name);
        return;
    }
    ScanDirectory(scan, WalkAttributes, WalkAction, WalkStatus);
    WalkDirectories += 1;
    ScanDirectory(listing, DeepListingAttributes, VisitSubdirectory, WalkStatus);
    WalkEntries += PassedEntries();
    NoteListing(WalkStatus, directory);
}

SplitParts SplitPath(const PathString& path) {
    SplitParts parts;
    unsigned directoryEnd = path.Length;
    while (directoryEnd > 0 && path.Chars[directoryEnd - 1] != '\\' && path.Chars[directoryEnd - 1] != ':')
        --directoryEnd;
    unsigned dot = directoryEnd;
    while (dot < path.Length && path.Chars[dot] != '.')
        ++dot;
    parts.DirectoryCut = !Assign(parts.Directory, TextRef(path.Chars, directoryEnd));
    Assign(parts.Name, TextRef(path.Chars + directoryEnd, dot - directoryEnd));
    Assign(parts.Extension, TextRef(path.Chars + dot, path.Length - dot));
    return parts;
}
