// Linux back end: may use POSIX and Linux system calls (openat2, statx,
// getdents64) and the C library's string helpers.
//
// Resolution of DOS names to host names. Each DOS directory name is looked
// up in its host directory (an exact match, else a scan for a name whose DOS
// spelling matches) and opened with openat2 beneath the drive root, refusing
// links and mount crossings; host paths already known are opened in one call
// with the same guards.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include "dos/linux/attributes.h"
#include "dos/linux/errors.h"
#include "dos/linux/internal.h"
#include "dos/linux/shortnames.h"
#include "dos/names.h"

Drive Drives[DriveCount];
uint8_t CurrentDriveIndex = 2;
char CurrentDosDirectory[DosDirectoryLimit + 1];

namespace {

struct KnownDirectory {
    bool Valid;
    uint8_t Drive;
    char DosPath[DosPathCapacity];
    char HostPath[HostPathCapacity];
};

// The directory resolved last, so that a run of operations in one directory
// does not scan it again and again.
KnownDirectory LastResolved;
KnownDirectory CurrentDirectory;

// A lookup of one DOS name among the host names of a directory.
struct NameLookup {
    NameIndexStorage<1u << 19> Storage;
    NameIndex Index;
    int DirectoryFd;
    const char* Wanted;
    unsigned Found;
    char HostName[HostNameCapacity];
};

NameLookup Scratch;

void MatchHostName(const char* hostName, void* context) {
    NameLookup& lookup = *static_cast<NameLookup*>(context);
    // Only a name that claims the wanted one, or one that lost its claim,
    // can hold it; the others need no naming.
    char dosName[DosNameBytes];
    unsigned length = static_cast<unsigned>(strlen(hostName));
    bool mayHold = strchr(lookup.Wanted, '~') != nullptr;
    if (!mayHold && IsValidShortName(hostName, length)) {
        mayHold = strlen(lookup.Wanted) == length;
        for (unsigned i = 0; mayHold && i < length; ++i)
            mayHold = DosUpper(hostName[i]) == lookup.Wanted[i];
    }
    if (!mayHold || !DosNameOf(lookup.DirectoryFd, lookup.Index, hostName, dosName) ||
        strcmp(dosName, lookup.Wanted) != 0)
        return;
    if (lookup.Found++ == 0)
        snprintf(lookup.HostName, sizeof lookup.HostName, "%s", hostName);
}

bool IsSeparator(char c) {
    return c == '\\' || c == '/';
}

bool Fits(size_t used, size_t more, size_t capacity) {
    return used + more < capacity;
}

// Appends "\NAME" to a DOS directory.
bool AppendDosComponent(char* directory, const char* component, size_t length) {
    size_t used = strlen(directory);
    if (!Fits(used, length + 1, DosPathCapacity))
        return false;
    directory[used++] = '\\';
    for (size_t i = 0; i < length; ++i)
        directory[used++] = DosUpper(component[i]);
    directory[used] = '\0';
    return true;
}

void DropLastDosComponent(char* directory) {
    char* last = strrchr(directory, '\\');
    if (last != nullptr)
        *last = '\0';
}

bool AppendHostComponent(char* hostPath, const char* name) {
    size_t used = strlen(hostPath);
    size_t length = strlen(name);
    bool atRoot = strcmp(hostPath, ".") == 0;
    if (atRoot)
        used = 0;
    if (!Fits(used, length + 1, HostPathCapacity))
        return false;
    if (!atRoot)
        hostPath[used++] = '/';
    memcpy(hostPath + used, name, length + 1);
    return true;
}

bool SameMount(const struct statx& st, const Drive& drive) {
    return (st.stx_mask & STATX_MNT_ID) == 0 || st.stx_mnt_id == drive.MountId;
}

}  // namespace

ScopedFd::~ScopedFd() {
    if (Fd >= 0)
        close(Fd);
}

void ScopedFd::Reset(int fd) {
    if (Fd >= 0)
        close(Fd);
    Fd = fd;
}

DosErrorCode ParseDosPath(const char* path, DosLocation& location) {
    const char* at = path;
    location.Drive = CurrentDriveIndex;
    if (at[0] != '\0' && at[1] == ':') {
        char letter = DosUpper(at[0]);
        if (letter < 'A' || letter > 'Z')
            return DosError::PathNotFound;
        location.Drive = static_cast<uint8_t>(letter - 'A');
        at += 2;
    }
    if (!Drives[location.Drive].Mapped)
        return DosError::PathNotFound;
    location.Directory[0] = '\0';
    if (IsSeparator(*at)) {
        ++at;
    } else if (location.Drive == CurrentDriveIndex && CurrentDosDirectory[0] != '\0') {
        location.Directory[0] = '\\';
        strcpy(location.Directory + 1, CurrentDosDirectory);
    }
    for (;;) {
        const char* end = at;
        while (*end != '\0' && !IsSeparator(*end))
            ++end;
        size_t length = static_cast<size_t>(end - at);
        if (*end == '\0') {
            if (length >= DosPathCapacity)
                return DosError::PathNotFound;
            for (size_t i = 0; i < length; ++i)
                location.Name[i] = DosUpper(at[i]);
            location.Name[length] = '\0';
            return DosError::None;
        }
        if (length == 1 && at[0] == '.') {
        } else if (length == 2 && at[0] == '.' && at[1] == '.') {
            if (location.Directory[0] == '\0')
                return DosError::PathNotFound;
            DropLastDosComponent(location.Directory);
        } else if (!IsValidShortName(at, static_cast<unsigned>(length)) ||
                   !AppendDosComponent(location.Directory, at, length)) {
            return DosError::PathNotFound;
        }
        at = end + 1;
    }
}

uint32_t PackDosTime(int64_t hostTime) {
    time_t hostSeconds = static_cast<time_t>(hostTime);
    struct tm local;
    if (localtime_r(&hostSeconds, &local) == nullptr)
        return 0x00210000;  // 1 January 1980, 00:00
    int year = local.tm_year + 1900;
    if (year < 1980)
        return 0x00210000;
    if (year > 2107)
        return 0xFF9FBF7D;  // 31 December 2107, 23:59:58
    uint32_t date = static_cast<uint32_t>((year - 1980) << 9 | (local.tm_mon + 1) << 5 | local.tm_mday);
    // A leap second (60) would not fit DOS's five bits of two-second steps.
    int seconds = local.tm_sec < 59 ? local.tm_sec : 59;
    uint32_t dosTime = static_cast<uint32_t>(local.tm_hour << 11 | local.tm_min << 5 | seconds / 2);
    return date << 16 | dosTime;
}

DosErrorCode StatEntry(int directoryFd, const char* hostName, Drive& drive, EntryStatus& status) {
    struct statx st;
    unsigned mask = STATX_TYPE | STATX_MODE | STATX_INO | STATX_SIZE | STATX_MTIME | STATX_MNT_ID;
    if (statx(directoryFd, hostName, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, mask, &st) != 0)
        return DosErrorFromErrno(errno);
    bool directory = S_ISDIR(st.stx_mode);
    if ((!directory && !S_ISREG(st.stx_mode)) || !SameMount(st, drive))
        return DosError::FileNotFound;
    uint8_t attributes = directory ? Attribute::Directory : 0;
    if ((st.stx_mode & S_IWUSR) == 0)
        attributes |= Attribute::ReadOnly;
    if (hostName[0] == '.' && strcmp(hostName, ".") != 0 && strcmp(hostName, "..") != 0)
        attributes |= Attribute::Hidden;
    attributes |= StoredAttributeBits(directoryFd, hostName, drive, directory);
    status.Attributes = attributes;
    status.Inode = st.stx_ino;
    status.TimeDate = PackDosTime(st.stx_mtime.tv_sec);
    status.Size = directory ? 0 : (st.stx_size > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(st.stx_size));
    return DosError::None;
}

int SafeOpen(int directoryFd, const char* hostPath, int flags) {
    struct open_how how;
    memset(&how, 0, sizeof how);
    how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
    if (flags & O_CREAT)
        how.mode = 0666;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_XDEV | RESOLVE_NO_MAGICLINKS;
    for (;;) {
        long fd = syscall(SYS_openat2, directoryFd, hostPath, &how, sizeof how);
        // openat2 asks for a retry when a rename raced with the lookup.
        if (fd < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        return static_cast<int>(fd);
    }
}

DosErrorCode FindHostName(int directoryFd, const char* dosName, char (&hostName)[HostNameCapacity]) {
    // An upper-case valid 8.3 host name always holds its own name.
    if (!IsValidShortName(dosName, static_cast<unsigned>(strlen(dosName))))
        return DosError::FileNotFound;
    struct statx st;
    if (statx(directoryFd, dosName, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_TYPE, &st) == 0) {
        snprintf(hostName, sizeof hostName, "%s", dosName);
        return DosError::None;
    }
    if (errno != ENOENT)
        return DosErrorFromErrno(errno);
    AttachIndex(Scratch.Index, Scratch.Storage);
    if (!IndexDirectory(directoryFd, Scratch.Index))
        return DosError::PathNotFound;
    Scratch.DirectoryFd = directoryFd;
    Scratch.Wanted = dosName;
    Scratch.Found = 0;
    if (!ForEachHostName(directoryFd, MatchHostName, &Scratch))
        return DosError::PathNotFound;
    // Two host names under one DOS name cannot be told apart: touch neither.
    if (Scratch.Found != 1)
        return DosError::FileNotFound;
    snprintf(hostName, sizeof hostName, "%s", Scratch.HostName);
    return DosError::None;
}

bool DosNameInDirectory(int directoryFd, const char* hostName, char (&dosName)[DosNameBytes]) {
    AttachIndex(Scratch.Index, Scratch.Storage);
    return IndexDirectory(directoryFd, Scratch.Index) && DosNameOf(directoryFd, Scratch.Index, hostName, dosName);
}

DosErrorCode OpenDirectory(uint8_t drive, const char* dosDirectory, bool forReading, int& fd, char* hostPath) {
    const Drive& root = Drives[drive];
    int flags = (forReading ? O_RDONLY : O_PATH) | O_DIRECTORY;
    char knownPath[HostPathCapacity];
    bool known = false;
    if (dosDirectory[0] == '\0') {
        strcpy(knownPath, ".");
        known = true;
    } else if (CurrentDirectory.Valid && CurrentDirectory.Drive == drive &&
               strcmp(CurrentDirectory.DosPath, dosDirectory) == 0) {
        strcpy(knownPath, CurrentDirectory.HostPath);
        known = true;
    } else if (LastResolved.Valid && LastResolved.Drive == drive && strcmp(LastResolved.DosPath, dosDirectory) == 0) {
        strcpy(knownPath, LastResolved.HostPath);
        known = true;
    } else {
        known = LookUpSearchedDirectory(drive, dosDirectory, knownPath);
    }
    if (known) {
        fd = SafeOpen(root.RootFd, knownPath, flags);
        if (fd >= 0) {
            if (hostPath != nullptr)
                strcpy(hostPath, knownPath);
            return DosError::None;
        }
    }
    // Component by component, finding each host name afresh.
    ScopedFd current(SafeOpen(root.RootFd, ".", O_PATH | O_DIRECTORY));
    if (current.Fd < 0)
        return DosErrorFromErrno(errno, true);
    char path[HostPathCapacity] = ".";
    bool pathFits = true;
    const char* at = dosDirectory;
    while (*at == '\\') {
        const char* end = strchr(at + 1, '\\');
        size_t length = end != nullptr ? static_cast<size_t>(end - at - 1) : strlen(at + 1);
        char component[DosPathCapacity];
        memcpy(component, at + 1, length);
        component[length] = '\0';
        char name[HostNameCapacity];
        DosErrorCode code = FindHostName(current.Fd, component, name);
        if (code != DosError::None)
            return code == DosError::FileNotFound ? DosError::PathNotFound : code;
        int next = SafeOpen(current.Fd, name, O_PATH | O_DIRECTORY);
        if (next < 0)
            return errno == EACCES ? DosError::AccessDenied : DosError::PathNotFound;
        current.Reset(next);
        pathFits = pathFits && AppendHostComponent(path, name);
        at += length + 1;
    }
    if (pathFits) {
        LastResolved.Valid = true;
        LastResolved.Drive = drive;
        snprintf(LastResolved.DosPath, sizeof LastResolved.DosPath, "%s", dosDirectory);
        strcpy(LastResolved.HostPath, path);
    }
    fd = forReading ? SafeOpen(current.Fd, ".", flags) : fcntl(current.Fd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        return DosErrorFromErrno(errno, true);
    if (hostPath != nullptr)
        strcpy(hostPath, pathFits ? path : "");
    return DosError::None;
}

void ForgetResolvedDirectories() {
    LastResolved.Valid = false;
    CurrentDirectory.Valid = false;
}

void RememberCurrentDirectory(const char* dosDirectory, const char* hostPath) {
    CurrentDirectory.Valid = true;
    CurrentDirectory.Drive = CurrentDriveIndex;
    CurrentDirectory.DosPath[0] = '\\';
    snprintf(CurrentDirectory.DosPath + 1, sizeof CurrentDirectory.DosPath - 1, "%s", dosDirectory);
    if (dosDirectory[0] == '\0')
        CurrentDirectory.DosPath[0] = '\0';
    snprintf(CurrentDirectory.HostPath, sizeof CurrentDirectory.HostPath, "%s", hostPath);
}
