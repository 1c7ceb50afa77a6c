// Linux back end: may use POSIX and Linux system calls (openat2, openat,
// statx, name_to_handle_at; through shortnames.h getdents64 and mmap) and
// the C library's string helpers.
//
// Resolution of DOS names to host names. Each DOS directory name is looked
// up in its host directory (an exact match, else the directory's names as an
// open search or a fresh naming of it gives them) and opened beneath the
// drive root, refusing links and mount crossings; host paths already known
// are opened in one call with the same guards.
#include "dos/linux/resolve.h"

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

#include <atomic>

#include "dos/linux/attributes.h"
#include "dos/linux/capacities.h"
#include "dos/linux/errors.h"
#include "dos/linux/remove.h"
#include "dos/linux/safeopen.h"
#include "dos/linux/searchtable.h"
#include "dos/linux/shortnames.h"
#include "dos/names.h"
#include "dos/paths.h"

namespace {

struct KnownDirectory {
    bool Valid;
    uint8_t Drive;
    char DosPath[DosPathCapacity];
    char HostPath[HostPathCapacity];
    int Fd;  // the current directory's own descriptor; -1 for the last resolved
};

// The directory resolved last, so that a run of operations in one directory
// does not scan it again and again.
KnownDirectory LastResolved;
KnownDirectory CurrentDirectory;

// A directory named for one lookup; it gives its memory back after a large
// one.
DirectoryNames Lookup;
constexpr size_t KeptLookupSize = 1u << 20;

void EndLookup() {
    if (Lookup.Memory.Size > KeptLookupSize)
        ReleaseArena(Lookup.Memory);
    StartDirectoryNames(Lookup);
}

// Reads and names the directory open on `directoryFd`, with `extraName`
// added to its listing when it is not there; errno tells a failure.
// `restored` tells whether files left aside came back first.
bool NameForLookup(int directoryFd, const DirectoryKey* key, const char* extraName = nullptr,
                   bool* restored = nullptr) {
    if (restored != nullptr)
        *restored = false;
    StartDirectoryNames(Lookup);
    ScopedFd listing(SafeOpen(directoryFd, ".", O_RDONLY | O_DIRECTORY));
    if (listing.Fd < 0 || !ReadDirectoryNames(Lookup, listing.Fd))
        return false;
    // Files that a killed run left aside go back under their names first
    // (remove.cpp), and are then named with the others.
    if (RestoreLeftAside(listing.Fd, Lookup.Memory.Base, Lookup.ListingEnd)) {
        if (restored != nullptr)
            *restored = true;
        ForgetListedStatuses();
        StartDirectoryNames(Lookup);
        if (lseek(listing.Fd, 0, SEEK_SET) != 0 || !ReadDirectoryNames(Lookup, listing.Fd))
            return false;
    }
    if (extraName != nullptr) {
        size_t position = 0;
        uint32_t record = 0;
        HostEntry entry;
        bool listed = false;
        while (!listed && NextHostEntry(Lookup, position, record, entry))
            listed = strcmp(entry.Name, extraName) == 0;
        if (!listed && !AddDirectoryName(Lookup, extraName))
            return false;
    }
    return NameDirectory(Lookup, key);
}

bool IsUpperValidName(const char* name) {
    unsigned length = static_cast<unsigned>(strlen(name));
    if (!IsValidShortName(name, length))
        return false;
    for (unsigned i = 0; i < length; ++i)
        if (name[i] >= 'a' && name[i] <= 'z')
            return false;
    return true;
}

bool Fits(size_t used, size_t more, size_t capacity) {
    return used + more < capacity;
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

}  // namespace

DosErrorCode FindHostName(int directoryFd, const char* dosName, char (&hostName)[HostNameCapacity]) {
    if (!IsValidShortName(dosName, static_cast<unsigned>(strlen(dosName))))
        return DosError::FileNotFound;
    // An upper-case valid 8.3 host name always holds its own name.
    struct statx st;
    if (statx(directoryFd, dosName, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_TYPE, &st) == 0) {
        snprintf(hostName, sizeof hostName, "%s", dosName);
        return DosError::None;
    }
    if (errno != ENOENT)
        return DosErrorFromErrno(errno);
    DirectoryKey key;
    bool keyKnown = KeyOfDirectory(directoryFd, key);
    const DirectoryKey* known = keyKnown ? &key : nullptr;
    // What an open search listed stands, whatever happened since.
    DirectoryNames* searched = NamesOfSearchedDirectory(directoryFd, known);
    if (searched != nullptr && searched->Named) {
        uint32_t record = FindDosName(*searched, dosName);
        if (record != NoRecord) {
            NameRecordView view = ViewRecord(*searched, record);
            if (view.HostName == nullptr || view.Gone)
                return DosError::FileNotFound;
            snprintf(hostName, sizeof hostName, "%s", view.HostName);
            return DosError::None;
        }
    }
    bool restored = false;
    if (!NameForLookup(directoryFd, known, nullptr, &restored)) {
        DosErrorCode code = DosErrorFromErrno(errno, true);
        EndLookup();
        return code;
    }
    // A file put back may hold the very name.
    if (restored && statx(directoryFd, dosName, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_TYPE, &st) == 0) {
        EndLookup();
        snprintf(hostName, sizeof hostName, "%s", dosName);
        return DosError::None;
    }
    DosErrorCode code = DosError::FileNotFound;
    uint32_t record = FindDosName(Lookup, dosName);
    if (record != NoRecord && ViewRecord(Lookup, record).HostName != nullptr) {
        snprintf(hostName, sizeof hostName, "%s", ViewRecord(Lookup, record).HostName);
        code = DosError::None;
    }
    EndLookup();
    return code;
}

bool DosNameInDirectory(int directoryFd, const char* hostName, char (&dosName)[DosNameBytes]) {
    if (IsUpperValidName(hostName)) {
        snprintf(dosName, sizeof dosName, "%s", hostName);
        return true;
    }
    DirectoryKey key;
    bool keyKnown = KeyOfDirectory(directoryFd, key);
    const DirectoryKey* known = keyKnown ? &key : nullptr;
    DirectoryNames* searched = NamesOfSearchedDirectory(directoryFd, known);
    uint32_t record = searched != nullptr ? FindHostRecord(*searched, hostName) : NoRecord;
    if (record != NoRecord) {
        snprintf(dosName, sizeof dosName, "%s", ViewRecord(*searched, record).DosName);
        return true;
    }
    bool found = false;
    if (NameForLookup(directoryFd, known)) {
        record = FindHostRecord(Lookup, hostName);
        if (record != NoRecord) {
            snprintf(dosName, sizeof dosName, "%s", ViewRecord(Lookup, record).DosName);
            found = true;
        }
    }
    EndLookup();
    return found;
}

void NoteEntryRemoved(int directoryFd, const char* hostName) {
    DirectoryKey key;
    bool keyKnown = false;
    DirectoryNames* names = NamesOfSearchedDirectory(directoryFd, nullptr);
    if (names == nullptr) {
        keyKnown = KeyOfDirectory(directoryFd, key);
        if (keyKnown)
            names = NamesOfSearchedDirectory(directoryFd, &key);
    }
    if (names != nullptr && !names->Named)
        return;  // upper-case valid names alone, which have no rivals
    uint32_t record = names != nullptr ? FindHostRecord(*names, hostName) : NoRecord;
    if (record != NoRecord) {
        NameRecordView view = ViewRecord(*names, record);
        MarkGone(*names, record);
        if (view.Rival && (keyKnown || (keyKnown = KeyOfDirectory(directoryFd, key))))
            RetireName(key, view.DosName);
        return;
    }
    // No search knows the entry: name the directory as it was just before.
    if (!keyKnown && !(keyKnown = KeyOfDirectory(directoryFd, key)))
        return;
    if (NameForLookup(directoryFd, &key, hostName)) {
        uint32_t removed = FindHostRecord(Lookup, hostName);
        if (removed != NoRecord && ViewRecord(Lookup, removed).Rival)
            RetireName(key, ViewRecord(Lookup, removed).DosName);
    }
    EndLookup();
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
        fd = forReading ? SafeOpen(CurrentDirectory.Fd, ".", flags) : fcntl(CurrentDirectory.Fd, F_DUPFD_CLOEXEC, 0);
        if (fd < 0)
            return DosErrorFromErrno(errno, true);
        if (hostPath != nullptr)
            strcpy(hostPath, CurrentDirectory.HostPath);
        return DosError::None;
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
            return DosErrorFromErrno(errno, true);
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
    if (CurrentDirectory.Valid)
        close(CurrentDirectory.Fd);
    CurrentDirectory.Valid = false;
}

void RememberCurrentDirectory(const char* dosDirectory, const char* hostPath, int fd) {
    if (CurrentDirectory.Valid)
        close(CurrentDirectory.Fd);
    CurrentDirectory.Fd = fd;
    CurrentDirectory.Valid = true;
    CurrentDirectory.Drive = CurrentDriveIndex;
    CurrentDirectory.DosPath[0] = '\\';
    snprintf(CurrentDirectory.DosPath + 1, sizeof CurrentDirectory.DosPath - 1, "%s", dosDirectory);
    if (dosDirectory[0] == '\0')
        CurrentDirectory.DosPath[0] = '\0';
    snprintf(CurrentDirectory.HostPath, sizeof CurrentDirectory.HostPath, "%s", hostPath);
}
