// Windows back end: may use the Win32 API's file handles, console and file
// information calls, and the C library's string helpers.
//
// Files, the checked erase and rename, and the console. A DOS handle is an
// index into a table of host handles; 0 and 1 are standard input and output.
// An erase opens the entry itself without following a reparse point, checks
// by that handle that it is the regular file the DOS name led to, and
// deletes it through the same handle, so that nothing put in its place
// meanwhile is ever removed.
#include <string.h>
#include <wchar.h>

#include "dos/erase_rule.h"
#include "dos/platform.h"
#include "dos/windows/internal.h"

namespace {

constexpr unsigned HandleCount = 20;

struct HandleEntry {
    HANDLE Host;
    bool Written;
    bool Console;  // a console screen buffer: text goes out as UTF-16
    // The start of a character that the end of the last write cut.
    uint8_t Carried;
    char Carry[3];
};

HandleEntry Files[HandleCount];

// The host names that this run's DOS names first led to: a create or rename
// onto such a name afterwards uses the same host name, so that acad.pgp
// stays acad.pgp.
struct Binding {
    bool Used;
    wchar_t Directory[HostPathCapacity];
    char DosName[13];
    wchar_t HostPath[HostPathCapacity];
};

Binding Bindings[4];

// Whether a binding is the one of `dosName` in the directory of `hostPath`,
// whose first `directoryLength` characters name that directory.
bool BindsName(const Binding& binding, const wchar_t* hostPath, size_t directoryLength, const char* dosName) {
    return wcsncmp(binding.Directory, hostPath, directoryLength) == 0 && binding.Directory[directoryLength] == L'\0' &&
           strcmp(binding.DosName, dosName) == 0;
}

void Bind(const DosLocation& location, const wchar_t* hostPath) {
    size_t directoryLength = wcsrchr(hostPath, L'\\') - hostPath;
    for (Binding& binding : Bindings) {
        if (!binding.Used || BindsName(binding, hostPath, directoryLength, location.Name)) {
            binding.Used = true;
            wmemcpy(binding.Directory, hostPath, directoryLength);
            binding.Directory[directoryLength] = L'\0';
            strcpy(binding.DosName, location.Name);
            wcscpy(binding.HostPath, hostPath);
            return;
        }
    }
}

// Where no entry holds the DOS name now, the host name it was bound to.
void UseBinding(const DosLocation& location, wchar_t (&hostPath)[HostPathCapacity]) {
    size_t directoryLength = wcsrchr(hostPath, L'\\') - hostPath;
    for (const Binding& binding : Bindings)
        if (binding.Used && BindsName(binding, hostPath, directoryLength, location.Name))
            wcscpy(hostPath, binding.HostPath);
}

bool SameFile(const BY_HANDLE_FILE_INFORMATION& info, const ResolvedName& expected) {
    uint64_t id = static_cast<uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
    return expected.FileId == 0 || (id == expected.FileId && info.dwVolumeSerialNumber == expected.Volume);
}

// The open host handle is the regular file that `expected` describes, at
// `hostPath` and reached through no link.
DosErrorCode CheckOpenedFile(HANDLE handle, const wchar_t* hostPath, const ResolvedName& expected) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle, &info))
        return DosErrorFromWin32(GetLastError());
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        return DosError::AccessDenied;
    if ((info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) || !SameFile(info, expected) ||
        !ReachedDirectly(handle, hostPath))
        return DosError::FileNotFound;
    return DosError::None;
}

DosErrorCode FreeHandle(uint16_t& handle) {
    for (uint16_t i = 5; i < HandleCount; ++i) {
        if (Files[i].Host == nullptr) {
            handle = i;
            return DosError::None;
        }
    }
    return DosError::TooManyOpenFiles;
}

HandleEntry* FileOf(uint16_t handle) {
    if (handle >= HandleCount)
        return nullptr;
    if (handle <= 1 && Files[handle].Host == nullptr) {
        HANDLE host = GetStdHandle(handle == 0 ? STD_INPUT_HANDLE : STD_OUTPUT_HANDLE);
        if (host == nullptr || host == INVALID_HANDLE_VALUE)
            return nullptr;
        DWORD mode;
        Files[handle] = {host, false, handle == 1 && GetConsoleMode(host, &mode) != 0, 0, {}};
    }
    return Files[handle].Host != nullptr ? &Files[handle] : nullptr;
}

// The checked erase of the entry at `hostPath` (see the head of this file).
// The DOS rule goes first, on the attributes the look-up found, and once
// more on those of the entry opened, which may have changed in between.
DosErrorCode EraseChecked(const wchar_t* hostPath, const ResolvedName& expected) {
    DosErrorCode code = EraseRule(DosAttributesOf(expected.Attributes));
    if (code != DosError::None)
        return code;
    // Readers may keep the file open; nobody may write, rename or delete it
    // while it is checked.
    HANDLE handle = CreateFileW(hostPath, DELETE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return DosErrorFromWin32(GetLastError());
    code = CheckOpenedFile(handle, hostPath, expected);
    BY_HANDLE_FILE_INFORMATION info;
    if (code == DosError::None && GetFileInformationByHandle(handle, &info))
        code = EraseRule(DosAttributesOf(info.dwFileAttributes));
    if (code == DosError::None) {
        FILE_DISPOSITION_INFO disposition = {TRUE};
        if (!SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition))
            code = DosErrorFromWin32(GetLastError());
    }
    CloseHandle(handle);
    return code;
}

void NoteRemoved(const wchar_t* hostPath) {
    static wchar_t directory[HostPathCapacity];
    const wchar_t* slash = wcsrchr(hostPath, L'\\');
    size_t length = static_cast<size_t>(slash - hostPath);
    wmemcpy(directory, hostPath, length);
    directory[length] = L'\0';
    // A root keeps its backslash.
    if (length == 6) {
        directory[6] = L'\\';
        directory[7] = L'\0';
    }
    char name[HostNameBytes];
    if (HostToBytes(slash + 1, static_cast<unsigned>(wcslen(slash + 1)), name, sizeof name))
        NoteEntryRemoved(directory, name);
}

wchar_t HostPath[HostPathCapacity];
wchar_t OtherHostPath[HostPathCapacity];

// The file that the last Erase or CheckErase that succeeded took, for the
// note that gives its long name.
char TakenDosName[DosPathCapacity];
wchar_t TakenHostPath[HostPathCapacity];

void NoteTaken(const char* name, const wchar_t* hostPath) {
    size_t length = strlen(name);
    if (length >= sizeof TakenDosName)
        length = sizeof TakenDosName - 1;
    memcpy(TakenDosName, name, length);
    TakenDosName[length] = '\0';
    wcscpy(TakenHostPath, hostPath);
}

// A DOS name taken apart and looked up: its host path and what ResolveName
// found there; the first error of the two steps.
DosErrorCode LocateName(const char* name, DosLocation& location, wchar_t (&hostPath)[HostPathCapacity],
                        ResolvedName& found) {
    DosErrorCode code = ParseDosPath(name, location);
    if (code != DosError::None)
        return code;
    return ResolveName(location, hostPath, found);
}

}  // namespace

DosErrorCode Platform::Erase(const char* name) {
    DosLocation location;
    ResolvedName found;
    DosErrorCode code = LocateName(name, location, HostPath, found);
    if (code != DosError::None)
        return code;
    Bind(location, HostPath);
    code = EraseChecked(HostPath, found);
    // Taken or not, the note that names a file left knows it too.
    if (found.Exists)
        NoteTaken(name, HostPath);
    if (code == DosError::None)
        NoteRemoved(HostPath);
    return code;
}

DosErrorCode Platform::CheckErase(const char* name) {
    DosLocation location;
    ResolvedName found;
    DosErrorCode code = LocateName(name, location, HostPath, found);
    if (code != DosError::None)
        return code;
    if (!found.Exists)
        return DosError::FileNotFound;
    NoteTaken(name, HostPath);
    return EraseRule(DosAttributesOf(found.Attributes));
}

void Platform::TellHostName(const char* name, bool always) {
    if (strcmp(TakenDosName, name) != 0)
        return;
    TellLongName(name, TakenHostPath, always);
}

void Platform::ChangeNothing() {}

uint32_t Platform::LineEndsTaken(uint16_t, uint32_t handed) {
    return handed;
}

DosErrorCode Platform::Rename(const char* oldName, const char* newName) {
    DosLocation from, to;
    DosErrorCode code = ParseDosPath(oldName, from);
    if (code == DosError::None)
        code = ParseDosPath(newName, to);
    if (code != DosError::None)
        return code;
    if (from.Drive != to.Drive)
        return DosError::NotSameDevice;
    ResolvedName found, target;
    code = ResolveName(from, HostPath, found);
    if (code != DosError::None)
        return code;
    code = ResolveName(to, OtherHostPath, target);
    if (code == DosError::None)
        return DosError::AccessDenied;
    if (code != DosError::FileNotFound)
        return code;
    UseBinding(to, OtherHostPath);
    // Returns once the rename is on the disk.
    if (!MoveFileExW(HostPath, OtherHostPath, MOVEFILE_WRITE_THROUGH))
        return DosErrorFromWin32(GetLastError());
    NoteRemoved(HostPath);
    NoteRemoved(OtherHostPath);
    return DosError::None;
}

// The installer's fallback, erase and rename, serves here.
DosErrorCode Platform::Exchange(const char*, const char*) {
    return DosError::InvalidFunction;
}

DosErrorCode Platform::CommitDirectory(const char*) {
    // Closing a written file flushes it, and a rename returns only once it
    // is written through; Windows offers no flush of a directory's entries
    // that every file system keeps.
    return DosError::None;
}

DosErrorCode Platform::OpenRead(const char* name, uint16_t& handle) {
    DosLocation location;
    ResolvedName found;
    DosErrorCode code = LocateName(name, location, HostPath, found);
    if (code != DosError::None)
        return code;
    if (found.Attributes & FILE_ATTRIBUTE_DIRECTORY)
        return DosError::AccessDenied;
    code = FreeHandle(handle);
    if (code != DosError::None)
        return code;
    // No sharing: another program that has the file open, or opens it
    // while this one runs, is refused, as DOS's exclusive share does.
    HANDLE host = CreateFileW(HostPath, GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (host == INVALID_HANDLE_VALUE)
        return DosErrorFromWin32(GetLastError());
    code = CheckOpenedFile(host, HostPath, found);
    if (code != DosError::None) {
        CloseHandle(host);
        return code;
    }
    Bind(location, HostPath);
    Files[handle] = {host, false, false, 0, {}};
    return DosError::None;
}

DosErrorCode Platform::CreateWrite(const char* name, uint16_t& handle) {
    DosLocation location;
    DosErrorCode code = ParseDosPath(name, location);
    if (code != DosError::None)
        return code;
    ResolvedName found;
    code = ResolveName(location, HostPath, found);
    if (code == DosError::FileNotFound)
        UseBinding(location, HostPath);
    else if (code != DosError::None)
        return code;
    code = FreeHandle(handle);
    if (code != DosError::None)
        return code;
    // A file that exists is replaced by a new one, never emptied in place,
    // so that another name of it keeps what it holds.
    if (found.Exists) {
        code = EraseChecked(HostPath, found);
        if (code != DosError::None)
            return code;
        NoteRemoved(HostPath);
    }
    HANDLE host = CreateFileW(HostPath, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (host == INVALID_HANDLE_VALUE)
        return DosErrorFromWin32(GetLastError());
    Bind(location, HostPath);
    NoteRemoved(HostPath);
    Files[handle] = {host, false, false, 0, {}};
    return DosError::None;
}

DosErrorCode Platform::Read(uint16_t handle, void* buffer, uint16_t count, uint16_t& done) {
    done = 0;
    HandleEntry* file = FileOf(handle);
    if (file == nullptr)
        return DosError::InvalidHandle;
    DWORD got = 0;
    if (!ReadFile(file->Host, buffer, count, &got, nullptr)) {
        DWORD error = GetLastError();
        // The writer of a pipe has gone: the end of the data.
        if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF)
            return DosError::None;
        // A break cancels the read that waits for it.
        if (error == ERROR_OPERATION_ABORTED && BreakArrived())
            return DosError::None;
        return DosErrorFromWin32(error);
    }
    done = static_cast<uint16_t>(got);
    return DosError::None;
}

DosErrorCode Platform::Write(uint16_t handle, const void* buffer, uint16_t count, uint16_t& done) {
    done = 0;
    HandleEntry* file = FileOf(handle);
    if (file == nullptr)
        return DosError::InvalidHandle;
    if (file->Console) {
        ClearProgress();
        // The bytes are UTF-8 (names as the host spells them); the console
        // is handed them as the characters they spell.
        const char* bytes = static_cast<const char*>(buffer);
        char chunk[512];
        wchar_t text[2 * sizeof chunk + 2];
        while (done < count) {
            unsigned used = file->Carried;
            memcpy(chunk, file->Carry, used);
            file->Carried = 0;
            unsigned room = static_cast<unsigned>(sizeof chunk) - used;
            unsigned take = static_cast<unsigned>(count - done) < room ? static_cast<unsigned>(count - done) : room;
            memcpy(chunk + used, bytes + done, take);
            used += take;
            done = static_cast<uint16_t>(done + take);
            unsigned consumed = 0;
            unsigned units = BytesToConsole(chunk, used, text, sizeof text / sizeof text[0], consumed);
            // At most three bytes of a cut character are left over.
            if (used - consumed <= sizeof file->Carry) {
                file->Carried = static_cast<uint8_t>(used - consumed);
                memcpy(file->Carry, chunk + consumed, file->Carried);
            }
            DWORD written;
            if (units > 0 && !WriteConsoleW(file->Host, text, units, &written, nullptr))
                return DosErrorFromWin32(GetLastError());
        }
        return DosError::None;
    }
    DWORD written = 0;
    if (!WriteFile(file->Host, buffer, count, &written, nullptr)) {
        DWORD error = GetLastError();
        if (error != ERROR_DISK_FULL && error != ERROR_HANDLE_DISK_FULL)
            return DosErrorFromWin32(error);
    }
    file->Written = true;
    done = static_cast<uint16_t>(written);
    return DosError::None;
}

DosErrorCode Platform::Close(uint16_t handle) {
    HandleEntry* file = FileOf(handle);
    if (file == nullptr)
        return DosError::InvalidHandle;
    DosErrorCode code = DosError::None;
    // What was written reaches the disk before the close answers.
    if (file->Written && handle > 1 && !FlushFileBuffers(file->Host))
        code = DosErrorFromWin32(GetLastError());
    if (!CloseHandle(file->Host) && code == DosError::None)
        code = DosErrorFromWin32(GetLastError());
    *file = {nullptr, false, false, 0, {}};
    // A closed standard handle stays closed, as under DOS.
    if (handle <= 1)
        file->Host = INVALID_HANDLE_VALUE;
    return code;
}

bool Platform::IsCharDevice(uint16_t handle) {
    HandleEntry* file = FileOf(handle);
    return file != nullptr && file->Host != INVALID_HANDLE_VALUE && GetFileType(file->Host) == FILE_TYPE_CHAR;
}

DosErrorCode Platform::MatchOwnership(uint16_t, uint16_t) {
    // A new file takes the access rules of its folder, as Windows gives them.
    return DosError::None;
}

namespace {

uint64_t IdentityOf(const BY_HANDLE_FILE_INFORMATION& info) {
    uint64_t id = static_cast<uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
    // The volume's serial number tells files of two volumes apart.
    return (id ^ static_cast<uint64_t>(info.dwVolumeSerialNumber) << 40) | 1;
}

}  // namespace

DosErrorCode Platform::FileIdentity(uint16_t handle, uint64_t& identity) {
    HandleEntry* file = FileOf(handle);
    if (file == nullptr || file->Host == INVALID_HANDLE_VALUE)
        return DosError::InvalidHandle;
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(file->Host, &info))
        return DosErrorFromWin32(GetLastError());
    identity = IdentityOf(info);
    return DosError::None;
}

DosErrorCode Platform::NameIdentity(const char* name, uint64_t& identity) {
    DosLocation location;
    DosErrorCode code = ParseDosPath(name, location);
    if (code != DosError::None)
        return code;
    ResolvedName found;
    code = ResolveName(location, HostPath, found);
    if (code == DosError::FileNotFound) {
        // A name this run bound is looked up under its host name.
        UseBinding(location, HostPath);
    } else if (code != DosError::None) {
        return code;
    }
    HANDLE host = CreateFileW(HostPath, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (host == INVALID_HANDLE_VALUE) {
        code = DosErrorFromWin32(GetLastError());
        return code == DosError::PathNotFound ? DosError::FileNotFound : code;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(host, &info)) {
        code = DosErrorFromWin32(GetLastError());
        CloseHandle(host);
        return code;
    }
    CloseHandle(host);
    identity = IdentityOf(info);
    return DosError::None;
}
