// Linux back end: may use close(), the names of files (targets.h), their
// bindings (bindings.h), the open searches (search.h), the files this run
// made (attributes.h), the checked removal (remove.h), the erase workers
// (erasers.h), whose queued erases an erase waits for, the program's lines
// on standard error (progress.h) and the C library's string helpers.
//
// The erase of a file by DOS name, at once, and the note that names the
// host file that went.
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "dos/erase_rule.h"
#include "dos/linux/attributes.h"
#include "dos/linux/bindings.h"
#include "dos/linux/drivetable.h"
#include "dos/linux/entries.h"
#include "dos/linux/erase.h"
#include "dos/linux/erasers.h"
#include "dos/linux/progress.h"
#include "dos/linux/remove.h"
#include "dos/linux/resolve.h"
#include "dos/linux/searchtable.h"
#include "dos/linux/targets.h"
#include "dos/platform.h"

namespace {

struct TakenEntry {
    bool Known;
    char DosName[DosPathCapacity];
    DosLocation Location;
    char HostName[HostNameCapacity];
    // Found already, by an erase handed over, as the search was still open.
    bool PathKnown;
    bool Plain;
    char HostPath[HostPathCapacity];
};

TakenEntry Taken;

char LowerCase(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

void RememberTaken(const char* dosName, const DosLocation& location, const char* hostName) {
    Taken.Known = true;
    CopyCutToFit(Taken.DosName, sizeof Taken.DosName, dosName);
    Taken.Location = location;
    CopyCutToFit(Taken.HostName, sizeof Taken.HostName, hostName);
    Taken.PathKnown = false;
}

void RememberTakenPath(bool plain, const char* hostPath) {
    Taken.PathKnown = true;
    Taken.Plain = plain;
    if (!plain)
        CopyCutToFit(Taken.HostPath, sizeof Taken.HostPath, hostPath);
    else
        Taken.HostPath[0] = '\0';
}

bool HostPathOf(const DosLocation& location, const char* hostName, char (&hostPath)[HostPathCapacity], bool& plain) {
    char directory[HostPathCapacity];
    if (!LookUpSearchedDirectory(location.Drive, location.Directory, directory)) {
        int fd = -1;
        if (OpenDirectory(location.Drive, location.Directory, false, fd, directory) != DosError::None)
            return false;
        close(fd);
        if (directory[0] == '\0')
            return false;
    }
    const char* below = strcmp(directory, ".") == 0 ? "" : directory;
    const char* root = Drives[location.Drive].HostRoot;
    bool atTop = strcmp(root, "/") == 0;
    int written = snprintf(hostPath, sizeof hostPath, "%s%s%s%s%s", root, atTop ? "" : "/", below,
                           below[0] != '\0' ? "/" : "", hostName);
    if (written < 0 || static_cast<size_t>(written) >= sizeof hostPath)
        return false;
    char dosPath[2 * DosPathCapacity];
    snprintf(dosPath, sizeof dosPath, "%s\\%s", location.Directory, location.Name);
    const char* dos = dosPath + 1;
    const char* host = hostPath + strlen(root) + (atTop ? 0 : 1);
    plain = true;
    for (; *dos != '\0' || *host != '\0'; ++dos, ++host) {
        char expected = *dos == '\\' ? '/' : LowerCase(*dos);
        if (LowerCase(*host) != expected) {
            plain = false;
            break;
        }
    }
    return true;
}

namespace {

// Erases the entry found under `location`, or with `check` only answers
// what the erase would. unlink would remove a read-only file, and root may
// remove anything: the DOS rule (erase_rule.h) decides first. The removal
// checks once more at its own moment and removes only the file
// found (its inode); the names and the open searches of the directory then
// learn that it is gone.
DosErrorCode TakeFoundEntry(const char* dosName, const DosLocation& location, int directoryFd, const char* hostName,
                            uint8_t attributes, uint64_t inode, bool check) {
    // Taken or not, the note that names a file left knows it too.
    RememberTaken(dosName, location, hostName);
    if (DosErrorCode refused = EraseRule(attributes))
        return refused;
    Drive& drive = Drives[location.Drive];
    DosErrorCode code = check ? CheckRemovableEntry(directoryFd, hostName, drive, inode)
                              : RemoveCheckedEntry(directoryFd, hostName, drive, inode);
    if (code != DosError::None)
        return code;
    if (!check) {
        ForgetCreatedFile(drive.Mount.Device, inode);
        NoteEntryRemoved(directoryFd, hostName);
        ForgetErasedEntry(location.Drive, location.Directory, location.Name, directoryFd, hostName, inode);
    }
    return DosError::None;
}

bool HostPathOfTaken(char (&hostPath)[HostPathCapacity], bool& plain) {
    if (Taken.PathKnown) {
        plain = Taken.Plain;
        CopyCutToFit(hostPath, sizeof hostPath, Taken.HostPath);
        return true;
    }
    return HostPathOf(Taken.Location, Taken.HostName, hostPath, plain);
}

DosErrorCode EraseOrCheck(const char* name, bool check) {
    if (!check)
        FinishErases();
    DosLocation location;
    DosErrorCode code = ParseFileName(name, location);
    if (code != DosError::None)
        return code;
    // A bound name erases the very file it was bound to, and keeps its host
    // name for a rename or create onto it.
    NameBinding bound;
    if (LookUpBinding(location, bound)) {
        Target target;
        EntryStatus status;
        code = ResolveTarget(location, target, status);
        if (code == DosError::None)
            code = TakeFoundEntry(name, location, target.DirectoryFd, target.HostName, status.Attributes,
                                  status.Inode, check);
        // Only a bound name can be a file the run holds a lock on.
        if (code == DosError::None && !check) {
            SettleErasedFile(location, status.Inode);
            Bind(location, target.HostName, 0);
        }
        return code;
    }
    // The entry a search has just returned is that very file, in the
    // directory the search holds open, or nothing: the name is never
    // resolved again, as by now it may lead to another directory (one moved
    // into its place, or a link) and to files that no search returned.
    // Should the searched directory have moved since, on the drive or off
    // it, the file found still goes, and is reported by the name it was
    // found under.
    SearchedEntry searched;
    if (LookUpSearchedEntry(location.Drive, location.Directory, location.Name, searched))
        return TakeFoundEntry(name, location, searched.DirectoryFd, searched.HostName, searched.Attributes,
                              searched.Inode, check);
    // A name that no open search has just returned.
    ScopedFd parent;
    char hostName[HostNameCapacity];
    EntryStatus status;
    code = ResolveEntry(location, parent, hostName, status);
    if (code != DosError::None)
        return code;
    return TakeFoundEntry(name, location, parent.Fd, hostName, status.Attributes, status.Inode, check);
}

}  // namespace

DosErrorCode Platform::Erase(const char* name) {
    return EraseOrCheck(name, false);
}

DosErrorCode Platform::CheckErase(const char* name) {
    return EraseOrCheck(name, true);
}

void Platform::TellHostName(const char* name, bool always) {
    char hostPath[HostPathCapacity];
    bool plain = false;
    if (!Taken.Known || strcmp(Taken.DosName, name) != 0 || !HostPathOfTaken(hostPath, plain) || (plain && !always))
        return;
    char shown[4 * HostPathCapacity];
    EscapeForALine(hostPath, shown, sizeof shown);
    TellOnStandardError(name, " is ", shown);
}

