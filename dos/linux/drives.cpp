// Linux back end: may use POSIX and Linux calls (getcwd, realpath, open,
// openat, openat2, fstat, and through safeopen.h name_to_handle_at) and the
// C library's string and environment helpers (getenv, environ).
#include "dos/linux/drives.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/openat2.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "dos/linux/attributes.h"
#include "dos/linux/bindings.h"
#include "dos/linux/capacities.h"
#include "dos/linux/drivetable.h"
#include "dos/linux/erasers.h"
#include "dos/linux/errors.h"
#include "dos/linux/progress.h"
#include "dos/linux/remove.h"
#include "dos/linux/resolve.h"
#include "dos/linux/safeopen.h"
#include "dos/linux/searchtable.h"

extern "C" char** environ;

namespace {

constexpr char MappingPrefix[] = "DOS_DRIVE_";
constexpr size_t MappingPrefixLength = sizeof MappingPrefix - 1;

// A variable whose name, read without regard to case and with its
// underscores and hyphens dropped, begins with DOSDRIVE, but which is not
// DOS_DRIVE_ and one capital letter: a mapping mistyped, which would
// otherwise go unnoticed.
bool IsNearMiss(const char* variable) {
    const char* end = strchr(variable, '=');
    size_t length = end != nullptr ? static_cast<size_t>(end - variable) : strlen(variable);
    if (length == MappingPrefixLength + 1 && strncmp(variable, MappingPrefix, MappingPrefixLength) == 0 &&
        variable[MappingPrefixLength] >= 'A' && variable[MappingPrefixLength] <= 'Z')
        return false;
    const char* wanted = "DOSDRIVE";
    for (size_t i = 0; i < length && *wanted != '\0'; ++i) {
        char c = variable[i];
        if (c == '_' || c == '-')
            continue;
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
        if (c != *wanted)
            return false;
        ++wanted;
    }
    return *wanted == '\0';
}

// The names of the near misses in the environment, separated by ", ";
// false when there is none.
bool ListNearMisses(char* text, size_t capacity) {
    size_t used = 0;
    text[0] = '\0';
    for (char** variable = environ; variable != nullptr && *variable != nullptr; ++variable) {
        if (!IsNearMiss(*variable) || used >= capacity)
            continue;
        const char* end = strchr(*variable, '=');
        int length = end != nullptr ? static_cast<int>(end - *variable) : static_cast<int>(strlen(*variable));
        int written = snprintf(text + used, capacity - used, "%s%.*s", used > 0 ? ", " : "", length, *variable);
        if (written > 0)
            used += static_cast<size_t>(written);
    }
    return used > 0;
}

// How far `root` reaches into `path`: its length when `path` lies in or
// below it, else 0.
size_t Depth(const char* path, const char* root) {
    size_t length = strlen(root);
    if (strcmp(root, "/") == 0)
        return 1;
    if (strncmp(path, root, length) == 0 && (path[length] == '\0' || path[length] == '/'))
        return length;
    return 0;
}

bool StartFailedOnHost = false;

// Where a step of the start failed with `error` because the host ran out of
// descriptors or memory, or its disk failed, rather than because of where
// the drive lies: `problem` says so, and the start is a failure (exit 2).
bool TellHostFailure(int error, char* problem, size_t capacity, const char* what) {
    if (!IsHostFailureError(error))
        return false;
    DosErrorCode code = DosErrorFromErrno(error);
    snprintf(problem, capacity, "%s cannot be opened: %s (DOS error %u)", what, strerror(error),
             static_cast<unsigned>(code));
    StartFailedOnHost = true;
    return true;
}

// Opens the directory at `path`, an absolute path that realpath resolved,
// without following a link anywhere along it: with one openat2 where the
// kernel has it, else one component at a time. Mounts may be crossed; the
// drive's own mount is fixed once it is open.
int OpenWithoutLinks(const char* path) {
    struct open_how how;
    memset(&how, 0, sizeof how);
    how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    long fd;
    do
        fd = syscall(SYS_openat2, AT_FDCWD, path, &how, sizeof how);
    while (fd < 0 && (errno == EAGAIN || errno == EINTR));
    if (fd >= 0 || (errno != ENOSYS && errno != EPERM))
        return static_cast<int>(fd);
    ScopedFd current(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    for (const char* at = path; current.Fd >= 0 && *at != '\0';) {
        while (*at == '/')
            ++at;
        size_t length = strcspn(at, "/");
        if (length == 0)
            break;
        char name[HostNameCapacity];
        if (!CopyComponent(at, length, name))
            return -1;
        // O_NOFOLLOW with O_DIRECTORY refuses a link (ENOTDIR) rather than
        // opening the link itself.
        current.Reset(openat(current.Fd, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        at += length;
    }
    int opened = current.Fd;
    current.Fd = -1;
    return opened;
}

enum class Mapping : uint8_t { Mapped, NoDirectory, Changed };

// Maps a drive to the directory `value` names. The name is resolved twice,
// and the two must agree: once by the kernel in one open (which, in a sticky
// world-writable directory, follows no link that another user planted
// there), once by realpath for the name that the user is shown, which is
// then opened without following any link. A directory swapped for a link,
// or another directory, between the two is refused: the drive is then not
// the place the user named and is told.
Mapping MapDrive(unsigned index, const char* value) {
    ScopedFd named(open(value, O_PATH | O_DIRECTORY | O_CLOEXEC));
    char root[PATH_MAX];
    if (named.Fd < 0 || realpath(value, root) == nullptr)
        return Mapping::NoDirectory;
    ScopedFd resolved(OpenWithoutLinks(root));
    if (resolved.Fd < 0 || !SameFile(named.Fd, resolved.Fd))
        return Mapping::Changed;
    Drive& drive = Drives[index];
    if (!IdentifyMount(resolved.Fd, "", drive.Mount))
        return Mapping::NoDirectory;
    drive.RootFd = resolved.Fd;
    resolved.Fd = -1;
    drive.Mapped = true;
    snprintf(drive.HostRoot, sizeof drive.HostRoot, "%s", root);
    return Mapping::Mapped;
}

// The DOS form of the path below a drive root ("work/Long Name" gives
// "WORK\LONGN~K3F"), each part named as a search of its directory names it;
// false when a part has no DOS name, cannot be reached from the root
// without a link or another mount, or the whole is too long.
bool DosFormOf(int rootFd, const char* relative, char (&dos)[DosDirectoryLimit + 1]) {
    size_t used = 0;
    dos[0] = '\0';
    ScopedFd directory(fcntl(rootFd, F_DUPFD_CLOEXEC, 0));
    while (*relative != '\0') {
        const char* end = strchr(relative, '/');
        size_t length = end != nullptr ? static_cast<size_t>(end - relative) : strlen(relative);
        char hostName[HostNameCapacity];
        if (length >= sizeof hostName)
            return false;
        memcpy(hostName, relative, length);
        hostName[length] = '\0';
        char dosName[13];
        if (directory.Fd < 0 || !DosNameInDirectory(directory.Fd, hostName, dosName))
            return false;
        size_t dosLength = strlen(dosName);
        if (used + dosLength + 1 > DosDirectoryLimit)
            return false;
        if (used > 0)
            dos[used++] = '\\';
        memcpy(dos + used, dosName, dosLength + 1);
        used += dosLength;
        directory.Reset(SafeOpen(directory.Fd, hostName, O_PATH | O_DIRECTORY));
        relative += length;
        if (*relative == '/')
            ++relative;
    }
    return directory.Fd >= 0;
}

void DescribeMappings(char* text, size_t capacity) {
    size_t used = 0;
    text[0] = '\0';
    for (unsigned i = 0; i < DriveCount; ++i) {
        if (!Drives[i].Mapped || used >= capacity)
            continue;
        int written = snprintf(text + used, capacity - used, "%s%c:=%s", used > 0 ? ", " : "", 'A' + i,
                               Drives[i].HostRoot);
        if (written > 0)
            used += static_cast<size_t>(written);
    }
}

}  // namespace

bool StartLinuxDrives(char* problem, size_t capacity, const char* program) {
    StartFailedOnHost = false;
    // No erase may be under way while the drive table changes.
    FinishErases();
    CloseAllSearches();
    ForgetResolvedDirectories();
    ChangeNothingOnTheDisk(false);
    ForgetBindings();
    ForgetCreatedFiles();
    for (Drive& drive : Drives) {
        if (drive.Mapped)
            close(drive.RootFd);
        drive.Mapped = false;
    }
    // The current directory is the one the process is in now, held by a
    // descriptor from here on; its path only tells which drive holds it.
    ScopedFd here(open(".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    char current[HostPathCapacity];
    if (here.Fd < 0 || getcwd(current, sizeof current) == nullptr) {
        if (TellHostFailure(errno, problem, capacity, "the current directory"))
            return false;
        snprintf(problem, capacity, "the current directory cannot be read");
        return false;
    }
    bool anyMapping = false;
    for (unsigned i = 0; i < DriveCount; ++i) {
        char variable[] = "DOS_DRIVE_?";
        variable[sizeof variable - 2] = static_cast<char>('A' + i);
        const char* value = getenv(variable);
        if (value == nullptr)
            continue;
        anyMapping = true;
        char shownValue[4 * HostPathCapacity];
        EscapeForALine(value, shownValue, sizeof shownValue);
        errno = 0;
        Mapping mapping = MapDrive(i, value);
        if (mapping != Mapping::Mapped && TellHostFailure(errno, problem, capacity, shownValue))
            return false;
        if (mapping == Mapping::NoDirectory) {
            snprintf(problem, capacity, "%s=%s names no directory", variable, shownValue);
            return false;
        }
        if (mapping == Mapping::Changed) {
            snprintf(problem, capacity, "%s=%s changed while it was being opened (a directory moved or replaced by a link)",
                     variable, shownValue);
            return false;
        }
    }
    if (!anyMapping) {
        char misses[1024];
        if (ListNearMisses(misses, sizeof misses))
            snprintf(problem, capacity,
                     "no DOS drive is mapped (%s: a mapping is DOS_DRIVE_ and one capital letter); "
                     "run it as DOS_DRIVE_C=/path/to/drive %s",
                     misses, program);
        else
            snprintf(problem, capacity, "no DOS drive is mapped; run it as DOS_DRIVE_C=/path/to/drive %s", program);
        return false;
    }
    // The path as the lines below show it, which no name can break.
    char shownCurrent[4 * HostPathCapacity];
    EscapeForALine(current, shownCurrent, sizeof shownCurrent);
    size_t deepest = 0;
    for (unsigned i = 0; i < DriveCount; ++i) {
        size_t depth = Drives[i].Mapped ? Depth(current, Drives[i].HostRoot) : 0;
        if (depth > deepest) {
            deepest = depth;
            CurrentDriveIndex = static_cast<uint8_t>(i);
        }
    }
    char mappings[1024];
    DescribeMappings(mappings, sizeof mappings);
    if (deepest == 0) {
        snprintf(problem, capacity, "the current directory %s lies on no DOS drive (%s)", shownCurrent, mappings);
        return false;
    }
    const char* relative = current + deepest;
    while (*relative == '/')
        ++relative;
    errno = 0;
    if (!DosFormOf(Drives[CurrentDriveIndex].RootFd, relative, CurrentDosDirectory)) {
        if (TellHostFailure(errno, problem, capacity, shownCurrent))
            return false;
        snprintf(problem, capacity, "the current directory %s has no DOS path on drive %c: (%s)", shownCurrent,
                 'A' + CurrentDriveIndex, mappings);
        return false;
    }
    // The current directory must be reachable from the root as every other
    // name is: without a link and without crossing into another mount.
    const Drive& drive = Drives[CurrentDriveIndex];
    errno = 0;
    ScopedFd below(SafeOpen(drive.RootFd, *relative != '\0' ? relative : ".", O_PATH | O_DIRECTORY));
    if (below.Fd < 0 || !SameFile(below.Fd, here.Fd)) {
        if (TellHostFailure(errno, problem, capacity, shownCurrent))
            return false;
        snprintf(problem, capacity, "the current directory %s is not on drive %c: (%s)", shownCurrent,
                 'A' + CurrentDriveIndex, mappings);
        return false;
    }
    RememberCurrentDirectory(CurrentDosDirectory, *relative != '\0' ? relative : ".", here.Fd);
    here.Fd = -1;
    return true;
}

int StartProblemExitCode() {
    return StartFailedOnHost ? HostProblemExitCode : DriveProblemExitCode;
}

void DescribeCurrentDrive(char* line, size_t capacity) {
    char letter = static_cast<char>('A' + CurrentDriveIndex);
    char root[4 * HostPathCapacity];
    EscapeForALine(Drives[CurrentDriveIndex].HostRoot, root, sizeof root);
    snprintf(line, capacity, "%c: is %s (DOS_DRIVE_%c)", letter, root, letter);
}

bool DescribeNearMisses(char* line, size_t capacity) {
    char misses[1024];
    if (!ListNearMisses(misses, sizeof misses))
        return false;
    snprintf(line, capacity, "%s maps no drive (a mapping is DOS_DRIVE_ and one capital letter)", misses);
    return true;
}

bool DescribeAttributeProblem(char* line, size_t capacity) {
    Drive& drive = Drives[CurrentDriveIndex];
    if (CanReadStoredAttributes(drive.RootFd, drive))
        return false;
    snprintf(line, capacity, "%c: attributes cannot be read here; every file is treated as read-only",
             'A' + CurrentDriveIndex);
    return true;
}
