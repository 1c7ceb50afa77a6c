// Linux back end: may use POSIX calls (getcwd, realpath, open, stat, and
// through internal.h name_to_handle_at) and the C library's string and
// environment helpers (getenv, environ).
#include "dos/linux/drives.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "dos/linux/attributes.h"
#include "dos/linux/errors.h"
#include "dos/linux/internal.h"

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

bool MapDrive(unsigned index, const char* hostRoot) {
    Drive& drive = Drives[index];
    int fd = open(hostRoot, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    drive.RootFd = fd;
    drive.Mapped = IdentifyMount(fd, "", drive.Mount);
    snprintf(drive.HostRoot, sizeof drive.HostRoot, "%s", hostRoot);
    if (!drive.Mapped)
        close(fd);
    return drive.Mapped;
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
    CloseAllSearches();
    ForgetBindings();
    ForgetCreatedFiles();
    for (Drive& drive : Drives) {
        if (drive.Mapped)
            close(drive.RootFd);
        drive.Mapped = false;
    }
    char current[HostPathCapacity];
    if (getcwd(current, sizeof current) == nullptr) {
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
        char root[PATH_MAX];
        errno = 0;
        if (realpath(value, root) == nullptr || !MapDrive(i, root)) {
            if (TellHostFailure(errno, problem, capacity, value))
                return false;
            snprintf(problem, capacity, "%s=%s names no directory", variable, value);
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
        snprintf(problem, capacity, "the current directory %s lies on no DOS drive (%s)", current, mappings);
        return false;
    }
    const char* relative = current + deepest;
    while (*relative == '/')
        ++relative;
    errno = 0;
    if (!DosFormOf(Drives[CurrentDriveIndex].RootFd, relative, CurrentDosDirectory)) {
        if (TellHostFailure(errno, problem, capacity, current))
            return false;
        snprintf(problem, capacity, "the current directory %s has no DOS path on drive %c: (%s)", current,
                 'A' + CurrentDriveIndex, mappings);
        return false;
    }
    // The current directory must be reachable from the root as every other
    // name is: without a link and without crossing into another mount.
    const Drive& drive = Drives[CurrentDriveIndex];
    struct stat reached, actual;
    errno = 0;
    ScopedFd below(SafeOpen(drive.RootFd, *relative != '\0' ? relative : ".", O_PATH | O_DIRECTORY));
    if (below.Fd < 0 || fstat(below.Fd, &reached) != 0 || stat(".", &actual) != 0 || reached.st_ino != actual.st_ino ||
        reached.st_dev != actual.st_dev) {
        if (TellHostFailure(errno, problem, capacity, current))
            return false;
        snprintf(problem, capacity, "the current directory %s is not on drive %c: (%s)", current,
                 'A' + CurrentDriveIndex, mappings);
        return false;
    }
    RememberCurrentDirectory(CurrentDosDirectory, *relative != '\0' ? relative : ".");
    return true;
}

int StartProblemExitCode() {
    return StartFailedOnHost ? HostProblemExitCode : DriveProblemExitCode;
}

void DescribeCurrentDrive(char* line, size_t capacity) {
    char letter = static_cast<char>('A' + CurrentDriveIndex);
    snprintf(line, capacity, "%c: is %s (DOS_DRIVE_%c)", letter, Drives[CurrentDriveIndex].HostRoot, letter);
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
