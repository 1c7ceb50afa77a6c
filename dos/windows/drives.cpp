// Windows back end: may use the Win32 API's current directory and file
// handles, and the C library's string helpers.
//
// The drives are Windows' own drive letters; the current drive and
// directory are the process's. A current directory without a drive letter
// (a UNC path, \\server\share\...) has no place on a DOS drive: the program
// refuses to start rather than guess a letter for it.
#include <stdio.h>
#include <string.h>
#include <wchar.h>

#include "dos/paths.h"
#include "dos/platform.h"
#include "dos/windows/internal.h"

uint8_t CurrentDriveIndex = 2;
char CurrentDosDirectory[DosDirectoryLimit + 1];
wchar_t CurrentHostDirectory[HostPathCapacity];

const wchar_t* FinalRootOf(uint8_t drive) {
    static wchar_t roots[26][HostNameCapacity * 2];
    static bool known[26];
    wchar_t* root = roots[drive];
    if (known[drive])
        return root;
    known[drive] = true;
    wchar_t path[8] = L"\\\\?\\A:\\";
    path[4] = static_cast<wchar_t>(L'A' + drive);
    HANDLE handle = CreateFileW(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    DWORD length = 0;
    if (handle != INVALID_HANDLE_VALUE) {
        length = GetFinalPathNameByHandleW(handle, root, HostNameCapacity * 2, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        CloseHandle(handle);
    }
    if (length == 0 || length >= HostNameCapacity * 2)
        wcscpy(root, path);
    size_t used = wcslen(root);
    if (used > 0 && root[used - 1] == L'\\')
        root[used - 1] = L'\0';
    return root;
}

bool StartWindowsDrives(char* problem, unsigned capacity) {
    static wchar_t given[HostPathCapacity];
    DWORD length = GetCurrentDirectoryW(HostPathCapacity, given);
    if (length == 0 || length >= HostPathCapacity) {
        snprintf(problem, capacity, "cannot read the current directory");
        return false;
    }
    // A network path has no letter; neither has the "\\?\UNC\" form of one.
    if (wcsncmp(given, L"\\\\?\\", 4) == 0 && length >= 6 && given[5] == L':') {
        wmemmove(given, given + 4, length - 3);
        length -= 4;
    }
    bool lettered = length >= 2 && given[1] == L':' &&
                    ((given[0] >= L'A' && given[0] <= L'Z') || (given[0] >= L'a' && given[0] <= L'z'));
    if (!lettered) {
        snprintf(problem, capacity,
                 "the current directory has no drive letter (a network path?); give it one first "
                 "(pushd \\\\server\\share, or net use)");
        return false;
    }
    CurrentDriveIndex = static_cast<uint8_t>((given[0] | 0x20) - L'a');
    // The handle's own path, below its drive's root as the volume names it,
    // so that every part is spelt as the disk spells it (an 8.3 or other
    // spelling of the current directory resolves) and a current directory
    // reached through a junction or link is known as such.
    HANDLE handle = CreateFileW(given, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        snprintf(problem, capacity, "cannot open the current directory");
        return false;
    }
    static wchar_t final[HostPathCapacity];
    length = GetFinalPathNameByHandleW(handle, final, HostPathCapacity, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    CloseHandle(handle);
    const wchar_t* root = FinalRootOf(CurrentDriveIndex);
    size_t rootLength = wcslen(root);
    if (length == 0 || length >= HostPathCapacity || length < rootLength || _wcsnicmp(final, root, rootLength) != 0 ||
        (final[rootLength] != L'\0' && final[rootLength] != L'\\')) {
        snprintf(problem, capacity,
                 "the current directory is reached through a junction or link; start from its own place");
        return false;
    }
    const wchar_t* rest = final + rootLength + (final[rootLength] == L'\\');
    wcscpy(CurrentHostDirectory, L"\\\\?\\A:\\");
    CurrentHostDirectory[4] = static_cast<wchar_t>(L'A' + CurrentDriveIndex);
    if (wcslen(rest) + 8 >= HostPathCapacity) {
        snprintf(problem, capacity, "the current directory's path is too long");
        return false;
    }
    wcscat(CurrentHostDirectory, rest);
    const wchar_t* path = CurrentHostDirectory;
    // The DOS spelling of each part below the root, as a search lists it.
    static wchar_t parent[HostPathCapacity];
    wcscpy(parent, L"\\\\?\\A:\\");
    parent[4] = path[4];
    CurrentDosDirectory[0] = '\0';
    size_t used = 0;
    for (const wchar_t* at = path + 7; *at != L'\0';) {
        const wchar_t* end = wcschr(at, L'\\');
        size_t units = end != nullptr ? static_cast<size_t>(end - at) : wcslen(at);
        char name[HostNameBytes];
        char dosName[13];
        if (!HostToBytes(at, static_cast<unsigned>(units), name, sizeof name) || !DosNameOf(parent, name, dosName)) {
            snprintf(problem, capacity, "a part of the current directory has no DOS name");
            return false;
        }
        size_t length83 = strlen(dosName);
        if (used + (used > 0) + length83 > DosDirectoryLimit) {
            snprintf(problem, capacity, "the current directory lies deeper than a DOS path reaches (63 characters)");
            return false;
        }
        if (used > 0)
            CurrentDosDirectory[used++] = '\\';
        memcpy(CurrentDosDirectory + used, dosName, length83 + 1);
        used += length83;
        size_t parentUsed = wcslen(parent);
        if (parent[parentUsed - 1] != L'\\')
            parent[parentUsed++] = L'\\';
        wmemcpy(parent + parentUsed, at, units);
        parent[parentUsed + units] = L'\0';
        if (end == nullptr)
            break;
        at = end + 1;
    }
    return true;
}

void DescribeCurrentDrive(char* line, unsigned capacity, const char* note) {
    char letter = static_cast<char>('A' + CurrentDriveIndex);
    static wchar_t root[HostNameCapacity * 2 + 2];
    wcscpy(root, FinalRootOf(CurrentDriveIndex));
    wcscat(root, L"\\");
    static char where[3 * HostNameCapacity * 2];
    UserPath(root, where, sizeof where);
    // Windows' own folder, where it lies on this drive: the walk takes in
    // whatever of it Windows lets it erase.
    static wchar_t windows[HostPathCapacity];
    UINT length = GetWindowsDirectoryW(windows, HostPathCapacity);
    bool system = length >= 2 && length < HostPathCapacity && windows[1] == L':' &&
                  (windows[0] | 0x20) == (letter | 0x20);
    static char systemFolder[3 * HostPathCapacity];
    if (system)
        UserPath(windows, systemFolder, sizeof systemFolder);
    snprintf(line, capacity, "%c: is the current drive (%s)%s%s%s%s%s", letter, where,
             system ? ", which holds the running Windows (" : "", system ? systemFolder : "", system ? ")" : "",
             note != nullptr ? "; " : "", note != nullptr ? note : "");
}

uint8_t Platform::CurrentDrive() {
    return CurrentDriveIndex;
}

DosErrorCode Platform::CurrentDirectory(uint8_t drive, char (&path)[64]) {
    path[0] = '\0';
    if (drive == 0 || drive > 26)
        return DosError::PathNotFound;
    if (static_cast<uint8_t>(drive - 1) == CurrentDriveIndex) {
        strcpy(path, CurrentDosDirectory);
        return DosError::None;
    }
    // Another drive's current directory is not kept by this back end: its
    // root stands for it, where the drive exists.
    wchar_t root[4] = {static_cast<wchar_t>(L'A' + drive - 1), L':', L'\\', L'\0'};
    UINT type = GetDriveTypeW(root);
    return type == DRIVE_NO_ROOT_DIR || type == DRIVE_UNKNOWN ? DosError::PathNotFound : DosError::None;
}

DosErrorCode ParseDosPath(const char* path, DosLocation& location) {
    return SplitDosPath(path, CurrentDriveIndex, CurrentDosDirectory, DosPathCapacity, location.Drive,
                        location.Directory, location.Name);
}
