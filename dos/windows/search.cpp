// Windows back end: may use the Win32 API (directory handles listed with
// GetFileInformationByHandleEx, VirtualAlloc for the naming's memory) and
// the C library's string helpers.
//
// Directory searches and the resolution of DOS paths. A search lists its
// whole directory by a handle opened without following a reparse point,
// names every entry at once (dos/shortnames.h) and returns the matches from
// that listing; its slot in the table of searchslots.h adds that listing
// to the slot's DOS part. Resolution takes each part of a DOS path in turn
// from a listing of its directory, an open search's where one holds it, so
// that a DOS name always leads to the host entry that a search listed
// under it.
#include <stddef.h>
#include <string.h>
#include <wchar.h>

#include "dos/names.h"
#include "dos/platform.h"
#include "dos/searchslots.h"
#include "dos/shortnames.h"
#include "dos/windows/internal.h"

namespace {

constexpr size_t ArenaMinimum = 65536;
constexpr size_t KeptArenaSize = 1u << 20;
constexpr DWORD ListingChunk = 65536;

// One entry of a listing, as this back end keeps it in a directory's arena.
struct ListedEntry {
    uint32_t Length;  // of the whole record, a multiple of 8
    uint32_t HostAttributes;
    uint64_t Size;
    uint64_t WriteTime;  // FILETIME, UTC
    uint64_t FileId;
    char ShortName[13];  // the volume's, "" where it keeps none
    char Name[3];  // WTF-8, zero-terminated; runs on past the record's end
};

const ListedEntry* EntryAt(const DirectoryNames& names, size_t offset) {
    return reinterpret_cast<const ListedEntry*>(names.Memory.Base + offset);
}

const ListedEntry* EntryOfName(const char* hostName) {
    return reinterpret_cast<const ListedEntry*>(hostName - offsetof(ListedEntry, Name));
}

// Files and directories, but for "." and ".." and every reparse point: a
// junction, symbolic link or mount point leads to another place, and DOS
// cannot tell the harmless kinds from those.
bool IsVisible(const ListedEntry* entry) {
    const char* name = entry->Name;
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
        return false;
    return (entry->HostAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) == 0;
}

bool AppendEntry(DirectoryNames& names, const FILE_ID_BOTH_DIR_INFO& info) {
    char name[HostNameBytes];
    if (!HostToBytes(info.FileName, info.FileNameLength / sizeof(wchar_t), name, sizeof name))
        return true;  // a name too long for DOS to reach is passed over
    size_t length = strlen(name);
    size_t size = (offsetof(ListedEntry, Name) + length + 1 + 7) & ~static_cast<size_t>(7);
    if (names.ListingEnd + size > 0x7FFFFFFF || !GrowArena(names.Memory, names.ListingEnd + size))
        return false;
    ListedEntry* entry = reinterpret_cast<ListedEntry*>(names.Memory.Base + names.ListingEnd);
    entry->Length = static_cast<uint32_t>(size);
    entry->HostAttributes = info.FileAttributes;
    entry->Size = static_cast<uint64_t>(info.EndOfFile.QuadPart);
    entry->WriteTime = static_cast<uint64_t>(info.LastWriteTime.QuadPart);
    entry->FileId = static_cast<uint64_t>(info.FileId.QuadPart);
    entry->ShortName[0] = '\0';
    unsigned shortUnits = static_cast<unsigned char>(info.ShortNameLength) / sizeof(wchar_t);
    char kept[4 * 12 + 1];
    if (shortUnits > 0 && shortUnits <= 12 && HostToBytes(info.ShortName, shortUnits, kept, sizeof kept) &&
        strlen(kept) < sizeof entry->ShortName)
        strcpy(entry->ShortName, kept);
    memcpy(entry->Name, name, length + 1);
    names.ListingEnd += size;
    return true;
}

// Reads the whole directory open on `handle` into `names`.
DosErrorCode ReadListing(HANDLE handle, DirectoryNames& names) {
    alignas(8) static unsigned char buffer[ListingChunk];
    FILE_INFO_BY_HANDLE_CLASS kind = FileIdBothDirectoryRestartInfo;
    for (;;) {
        if (!GetFileInformationByHandleEx(handle, kind, buffer, sizeof buffer)) {
            DWORD error = GetLastError();
            if (error == ERROR_NO_MORE_FILES)
                return DosError::None;
            return DosErrorFromWin32(error);
        }
        kind = FileIdBothDirectoryInfo;
        for (size_t at = 0;;) {
            const FILE_ID_BOTH_DIR_INFO& info = *reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buffer + at);
            if (!AppendEntry(names, info))
                return 8;
            if (info.NextEntryOffset == 0)
                break;
            at += info.NextEntryOffset;
        }
    }
}

bool AppendHostName(wchar_t (&hostPath)[HostPathCapacity], const char* name) {
    size_t used = wcslen(hostPath);
    if (used > 0 && hostPath[used - 1] != L'\\') {
        if (used + 1 >= HostPathCapacity)
            return false;
        hostPath[used++] = L'\\';
        hostPath[used] = L'\0';
    }
    return BytesToHost(name, hostPath + used, static_cast<unsigned>(HostPathCapacity - used));
}

void RootOf(uint8_t drive, wchar_t (&hostPath)[HostPathCapacity]) {
    wcscpy(hostPath, L"\\\\?\\A:\\");
    hostPath[4] = static_cast<wchar_t>(L'A' + drive);
}

// A directory listed and named: by a search, or for one look-up.
struct NamedDirectory {
    DirectoryNames Names;
    DirectoryKey Key;
    wchar_t HostPath[HostPathCapacity];
};

DosErrorCode ListAndName(const wchar_t* hostPath, NamedDirectory& directory) {
    HANDLE handle;
    DosErrorCode code = OpenDirectoryChecked(hostPath, handle);
    if (code != DosError::None)
        return code;
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle, &info)) {
        code = DosErrorFromWin32(GetLastError());
        CloseHandle(handle);
        return code;
    }
    directory.Key = {info.dwVolumeSerialNumber, static_cast<uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow};
    StartDirectoryNames(directory.Names);
    code = ReadListing(handle, directory.Names);
    CloseHandle(handle);
    if (code != DosError::None)
        return code;
    if (!NameDirectory(directory.Names, &directory.Key))
        return 8;
    wcscpy(directory.HostPath, hostPath);
    return DosError::None;
}

struct SearchSlot : DosSearch {
    uint32_t DotsTimeDate;
    NamedDirectory Directory;
    const ListedEntry* Last;
    uint32_t LastRecord;
};

SearchSlot Slots[SearchSlotCount];

// The directory of the last look-up outside a search.
NamedDirectory LookUp;
bool LookUpValid = false;

void CloseSlot(SearchSlot& slot) {
    if (slot.Directory.Names.Memory.Size > KeptArenaSize)
        ReleaseArena(slot.Directory.Names.Memory);
    StartDirectoryNames(slot.Directory.Names);
    EndSearch(slot);
    slot.Last = nullptr;
}

SearchSlot& ClaimSlot(unsigned& index) {
    index = SlotToClaim(Slots);
    CloseSlot(Slots[index]);
    return Slots[index];
}

uint32_t PackDosTime(uint64_t hostTime) {
    FILETIME utc = {static_cast<DWORD>(hostTime), static_cast<DWORD>(hostTime >> 32)};
    FILETIME local;
    WORD date = 0x21, time = 0;
    if (!FileTimeToLocalFileTime(&utc, &local) || !FileTimeToDosDateTime(&local, &date, &time))
        return 0x00210000;  // 1 January 1980, 00:00
    return static_cast<uint32_t>(date) << 16 | time;
}

bool MatchingDosName(const SearchSlot& slot, const char* hostName, uint32_t record,
                     char (&dosName)[DirEntryNameCapacity + 1]) {
    const DirectoryNames& names = slot.Directory.Names;
    if (!names.Named) {
        strcpy(dosName, hostName);
        return NameMatches(slot.Pattern, dosName, static_cast<unsigned>(strlen(dosName)));
    }
    NameRecordView view = ViewRecord(names, record);
    if (view.Gone)
        return false;
    strcpy(dosName, view.DosName);
    if (!NameMatches(slot.Pattern, dosName, static_cast<unsigned>(strlen(dosName))))
        return false;
    // Whatever else it is named, a short name must also match as a whole.
    return view.Plain || WholeNameMatches(slot.PatternText, hostName);
}

DosErrorCode NextMatch(SearchSlot& slot, DirEntry& entry) {
    if (const char* dots = NextDots(slot)) {
        FillEntry(entry, dots, Attribute::Directory, slot.DotsTimeDate, 0);
        slot.Last = nullptr;
        return DosError::None;
    }
    const DirectoryNames& names = slot.Directory.Names;
    for (const char* name; (name = NextListedName(names, slot.Position)) != nullptr;) {
        uint32_t record = slot.NextRecord++;
        char dosName[DirEntryNameCapacity + 1];
        if (!MatchingDosName(slot, name, record, dosName))
            continue;
        const ListedEntry* found = EntryOfName(name);
        uint8_t attributes = DosAttributesOf(found->HostAttributes);
        if (!Admits(slot, attributes))
            continue;
        // DOS keeps 32 bits of size; a larger file shows its size cut.
        FillEntry(entry, dosName, attributes, PackDosTime(found->WriteTime),
                  (attributes & Attribute::Directory) ? 0 : static_cast<uint32_t>(found->Size));
        strcpy(slot.LastDosName, dosName);
        slot.Last = found;
        slot.LastRecord = record;
        return DosError::None;
    }
    CloseSlot(slot);
    return DosError::NoMoreFiles;
}

bool IsBelow(const char* directory, const char* parent, const char* name) {
    size_t length = strlen(parent);
    return strncmp(directory, parent, length) == 0 && directory[length] == '\\' &&
           strcmp(directory + length + 1, name) == 0;
}

// Where an open search knows the host path of a DOS directory: its own, or
// that of the sub-directory it has just returned.
bool SearchedHostPath(uint8_t drive, const char* dosDirectory, wchar_t (&hostPath)[HostPathCapacity]) {
    for (const SearchSlot& slot : Slots) {
        if (!slot.Open || slot.Drive != drive)
            continue;
        if (strcmp(slot.DosDirectory, dosDirectory) == 0) {
            wcscpy(hostPath, slot.Directory.HostPath);
            return true;
        }
    }
    for (const SearchSlot& slot : Slots) {
        if (slot.Open && slot.Drive == drive && slot.Last != nullptr &&
            (slot.Last->HostAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
            IsBelow(dosDirectory, slot.DosDirectory, slot.LastDosName)) {
            wcscpy(hostPath, slot.Directory.HostPath);
            return AppendHostName(hostPath, slot.Last->Name);
        }
    }
    return false;
}

// The named listing of the directory at `hostPath`: an open search's, else
// the look-up's, listed afresh.
DosErrorCode NamesOf(const wchar_t* hostPath, NamedDirectory*& directory) {
    for (SearchSlot& slot : Slots) {
        if (slot.Open && wcscmp(slot.Directory.HostPath, hostPath) == 0) {
            directory = &slot.Directory;
            return DosError::None;
        }
    }
    directory = &LookUp;
    LookUpValid = false;
    DosErrorCode code = ListAndName(hostPath, LookUp);
    LookUpValid = code == DosError::None;
    return code;
}

// The visible entry of a named directory that has `dosName`; null when none.
const ListedEntry* EntryNamed(const NamedDirectory& directory, const char* dosName, uint32_t& record) {
    const DirectoryNames& names = directory.Names;
    if (names.Named) {
        record = FindDosName(names, dosName);
        if (record == NoRecord)
            return nullptr;
        NameRecordView view = ViewRecord(names, record);
        return view.HostName != nullptr && !view.Gone ? EntryOfName(view.HostName) : nullptr;
    }
    // Every name is its own, in upper case.
    size_t position = 0;
    record = 0;
    for (const char* name; (name = NextListedName(names, position)) != nullptr; ++record)
        if (strcmp(name, dosName) == 0)
            return EntryOfName(name);
    return nullptr;
}

}  // namespace

uint8_t DosAttributesOf(uint32_t host) {
    return static_cast<uint8_t>(host & (Attribute::ReadOnly | Attribute::Hidden | Attribute::System |
                                        Attribute::Directory | Attribute::Archive));
}

bool GrowArena(NameArena& arena, size_t needed) {
    if (needed <= arena.Size)
        return true;
    size_t size = arena.Size != 0 ? arena.Size : ArenaMinimum;
    while (size < needed)
        size *= 2;
    void* base = VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    if (base == nullptr)
        return false;
    if (arena.Base != nullptr) {
        memcpy(base, arena.Base, arena.Size);
        VirtualFree(arena.Base, 0, MEM_RELEASE);
    }
    arena.Base = static_cast<char*>(base);
    arena.Size = size;
    return true;
}

void ReleaseArena(NameArena& arena) {
    if (arena.Base != nullptr)
        VirtualFree(arena.Base, 0, MEM_RELEASE);
    arena.Base = nullptr;
    arena.Size = 0;
}

const char* VolumeShortName(const char* hostName) {
    const char* kept = EntryOfName(hostName)->ShortName;
    return kept[0] != '\0' ? kept : nullptr;
}

const char* NextListedName(const DirectoryNames& names, size_t& position) {
    while (position < names.ListingEnd) {
        const ListedEntry* found = EntryAt(names, position);
        position += found->Length;
        if (IsVisible(found))
            return found->Name;
    }
    return nullptr;
}

DosErrorCode OpenDirectoryChecked(const wchar_t* hostPath, HANDLE& handle) {
    handle = CreateFileW(hostPath, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        DosErrorCode code = DosErrorFromWin32(GetLastError());
        return code == DosError::FileNotFound ? DosError::PathNotFound : code;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle, &info) || !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) || !ReachedDirectly(handle, hostPath)) {
        CloseHandle(handle);
        return DosError::PathNotFound;
    }
    return DosError::None;
}

bool ReachedDirectly(HANDLE handle, const wchar_t* hostPath) {
    static wchar_t final[HostPathCapacity];
    DWORD length = GetFinalPathNameByHandleW(handle, final, HostPathCapacity, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0 || length >= HostPathCapacity)
        return false;
    // The drive's root as its volume names it ("\\?\C:", or
    // "\\?\UNC\server\share" for a mapped drive), then the same parts as
    // the path that led here, spelt exactly.
    const wchar_t* root = FinalRootOf(static_cast<uint8_t>((hostPath[4] | 0x20) - L'a'));
    size_t rootLength = wcslen(root);
    if (length < rootLength || _wcsnicmp(final, root, rootLength) != 0)
        return false;
    const wchar_t* rest = final + rootLength;
    if (*rest == L'\\')
        ++rest;
    return wcscmp(rest, hostPath + 7) == 0;
}

DosErrorCode Platform::FindFirst(const char* pattern, uint16_t attributes, DirEntry& entry) {
    DosLocation location;
    DosErrorCode code = ParseDosPath(pattern, location);
    if (code != DosError::None)
        return code;
    if (location.Name[0] == '\0')
        return DosError::PathNotFound;
    static wchar_t hostPath[HostPathCapacity];
    code = ResolveDirectory(location, hostPath);
    if (code != DosError::None)
        return code;
    unsigned index = 0;
    SearchSlot& slot = ClaimSlot(index);
    code = ListAndName(hostPath, slot.Directory);
    if (code != DosError::None) {
        CloseSlot(slot);
        return code;
    }
    BeginSearch(slot, index, location.Drive, location.Directory, location.Name, attributes, entry);
    slot.DotsTimeDate = 0x00210000;
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (slot.DotsToGo != 0 && GetFileAttributesExW(hostPath, GetFileExInfoStandard, &data))
        slot.DotsTimeDate = PackDosTime(static_cast<uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32 |
                                        data.ftLastWriteTime.dwLowDateTime);
    return NextMatch(slot, entry);
}

DosErrorCode Platform::FindNext(DirEntry& entry) {
    SearchSlot* slot = SlotOfEntry(Slots, entry);
    if (slot == nullptr)
        return DosError::NoMoreFiles;
    return NextMatch(*slot, entry);
}

DosErrorCode ResolveDirectory(const DosLocation& location, wchar_t (&hostPath)[HostPathCapacity]) {
    RootOf(location.Drive, hostPath);
    if (location.Directory[0] == '\0')
        return DosError::None;
    if (location.Drive == CurrentDriveIndex && strcmp(location.Directory + 1, CurrentDosDirectory) == 0) {
        wcscpy(hostPath, CurrentHostDirectory);
        return DosError::None;
    }
    if (SearchedHostPath(location.Drive, location.Directory, hostPath))
        return DosError::None;
    RootOf(location.Drive, hostPath);
    char component[DosPathCapacity];
    for (const char* at = location.Directory + 1;;) {
        const char* end = strchr(at, '\\');
        size_t length = end != nullptr ? static_cast<size_t>(end - at) : strlen(at);
        memcpy(component, at, length);
        component[length] = '\0';
        NamedDirectory* directory;
        DosErrorCode code = NamesOf(hostPath, directory);
        if (code != DosError::None)
            return DosError::PathNotFound;
        uint32_t record;
        const ListedEntry* found = EntryNamed(*directory, component, record);
        if (found == nullptr || !(found->HostAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
            !AppendHostName(hostPath, found->Name))
            return DosError::PathNotFound;
        if (end == nullptr)
            return DosError::None;
        at = end + 1;
    }
}

DosErrorCode ResolveName(const DosLocation& location, wchar_t (&hostPath)[HostPathCapacity], ResolvedName& found) {
    found = {false, 0, 0, 0};
    // The entry that an open search has just returned.
    for (SearchSlot& slot : Slots) {
        if (slot.Open && slot.Drive == location.Drive && slot.Last != nullptr &&
            strcmp(slot.LastDosName, location.Name) == 0 && strcmp(slot.DosDirectory, location.Directory) == 0) {
            wcscpy(hostPath, slot.Directory.HostPath);
            if (!AppendHostName(hostPath, slot.Last->Name))
                return DosError::PathNotFound;
            found = {true, slot.Last->HostAttributes, slot.Last->FileId, slot.Directory.Key.Device};
            return DosError::None;
        }
    }
    DosErrorCode code = ResolveDirectory(location, hostPath);
    if (code != DosError::None)
        return code;
    NamedDirectory* directory;
    code = NamesOf(hostPath, directory);
    if (code != DosError::None)
        return code;
    uint32_t record;
    const ListedEntry* entry = EntryNamed(*directory, location.Name, record);
    if (entry == nullptr) {
        // What DOS creates gets its DOS name, in upper case.
        return AppendHostName(hostPath, location.Name) ? DosError::FileNotFound : DosError::PathNotFound;
    }
    if (!AppendHostName(hostPath, entry->Name))
        return DosError::PathNotFound;
    found = {true, entry->HostAttributes, entry->FileId, directory->Key.Device};
    return DosError::None;
}

void NoteEntryRemoved(const wchar_t* hostDirectory, const char* hostName) {
    // Every listing of the directory passes the entry over from now on; its
    // name is retired once, where another host name wanted it too.
    bool retired = false;
    auto note = [hostName, &retired](NamedDirectory& directory) {
        if (!directory.Names.Named)
            return;
        uint32_t record = FindHostRecord(directory.Names, hostName);
        if (record == NoRecord)
            return;
        NameRecordView view = ViewRecord(directory.Names, record);
        if (view.Rival && !view.Gone && !retired) {
            RetireName(directory.Key, view.DosName);
            retired = true;
        }
        MarkGone(directory.Names, record);
    };
    for (SearchSlot& slot : Slots)
        if (slot.Open && wcscmp(slot.Directory.HostPath, hostDirectory) == 0)
            note(slot.Directory);
    if (LookUpValid && wcscmp(LookUp.HostPath, hostDirectory) == 0)
        note(LookUp);
    LookUpValid = false;
}

bool DosNameOf(const wchar_t* hostDirectory, const char* hostName, char (&dosName)[DosNameBytes]) {
    NamedDirectory* directory;
    if (NamesOf(hostDirectory, directory) != DosError::None)
        return false;
    if (!directory->Names.Named) {
        strcpy(dosName, hostName);
        return true;
    }
    uint32_t record = FindHostRecord(directory->Names, hostName);
    if (record == NoRecord)
        return false;
    strcpy(dosName, ViewRecord(directory->Names, record).DosName);
    return true;
}

// The searches return every entry that they admit, as DOS does.
uint32_t Platform::PassedEntries() {
    return 0;
}
