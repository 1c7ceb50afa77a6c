#include "vosker/walker.h"

MaskText WalkMask;
uint8_t WalkAttributes;
FileAction WalkAction;
uint8_t WalkStatus;

namespace {

// Below the start directory only sub-directories and archived ones are
// listed: hidden and system directories deeper down are never entered.
constexpr uint8_t DeepListingAttributes = Attribute::Directory | Attribute::Archive;

}  // namespace

void WalkTree(const PathString& start, const MaskText& mask, uint8_t attributes, FileAction action, uint8_t& status) {
    Assign(WalkMask, mask);
    WalkAttributes = attributes;
    WalkAction = action;
    uint8_t ignored = 0;
    PathString path;
    if (JoinPath(path, start, mask))
        ScanDirectory(path, attributes, action, ignored);
    if (JoinPath(path, start, "*.*"))
        ScanDirectory(path, static_cast<uint8_t>(attributes | Attribute::Directory), VisitSubdirectory, ignored);
    status = WalkStatus;
}

void ScanDirectory(const PathString& path, uint8_t attributes, FileAction action, uint8_t& status) {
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
    if (!IsRealSubdirectory(entry))
        return;
    PathString directory, scan, listing;
    if (!JoinPath(directory, prefix, entry.Name) || !JoinPath(scan, directory, "\\", WalkMask) ||
        !JoinPath(listing, directory, "\\*.*") || directory.Length + 1u > DirectoryPartCapacity)
        return;
    ScanDirectory(scan, WalkAttributes, WalkAction, WalkStatus);
    ScanDirectory(listing, DeepListingAttributes, VisitSubdirectory, WalkStatus);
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
