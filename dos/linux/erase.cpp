// Linux back end: may use close(), the names of files (targets.h), their bindings
// (bindings.h), the open searches (search.h), the files this run made
// (attributes.h), the checked removal
// (remove.h), the erase workers (erasers.h), the program's lines on
// standard error (progress.h) and the C library's string helpers.
//
// The erase of a file by DOS name, and the note that names the host file
// that went. An erase handed over of the entry a search has just returned
// goes to the erase workers with what the search found; any other is
// carried out at once, after the erases queued before it.
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "dos/linux/attributes.h"
#include "dos/linux/bindings.h"
#include "dos/linux/erasers.h"
#include "dos/linux/progress.h"
#include "dos/linux/remove.h"
#include "dos/linux/resolve.h"
#include "dos/linux/search.h"
#include "dos/linux/targets.h"
#include "dos/platform.h"

namespace {

// The entry that the last erase, or check of an erase, took: its DOS name,
// where it was and its host name, for the line that tells the user which
// host file went. Its host path is found only when that line is asked for
// (install never asks), while the search that found it is still open.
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

void RememberTaken(const char* dosName, const DosLocation& location, const char* hostName) {
    Taken.Known = true;
    CopyCutToFit(Taken.DosName, sizeof Taken.DosName, dosName);
    Taken.Location = location;
    CopyCutToFit(Taken.HostName, sizeof Taken.HostName, hostName);
    Taken.PathKnown = false;
}

char LowerCase(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The host path of the entry taken; `plain` when the part below the drive
// root spells the DOS path but for case ("work/plan.bak" for
// "WORK\PLAN.BAK").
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

// Erases the entry found under `location`, or with `check` only answers
// what the erase would. unlink would remove a read-only file, and root may
// remove anything: DOS refuses both a read-only file and a directory. The
// removal checks once more at its own moment and removes only the file
// found (its inode); the names and the open searches of the directory then
// learn that it is gone.
DosErrorCode TakeFoundEntry(const char* dosName, const DosLocation& location, int directoryFd, const char* hostName,
                            uint8_t attributes, uint64_t inode, bool check) {
    // Taken or not, the note that names a file left knows it too.
    RememberTaken(dosName, location, hostName);
    if (attributes & (Attribute::ReadOnly | Attribute::Directory))
        return DosError::AccessDenied;
    Drive& drive = Drives[location.Drive];
    DosErrorCode code = check ? CheckRemovableEntry(directoryFd, hostName, drive, inode)
                              : RemoveCheckedEntry(directoryFd, hostName, drive, inode);
    if (code != DosError::None)
        return code;
    if (!check) {
        ForgetCreatedFile(drive.Mount.Device, inode);
        NoteEntryRemoved(directoryFd, hostName);
        ForgetErasedEntry(location.Drive, location.Directory, location.Name);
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
        if (code == DosError::None && !check)
            Bind(location, target.HostName, 0);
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

bool Platform::HandOverErase(const char* name, uint8_t attributes, uint32_t size) {
    bool pooled = EraseThreads() > 0;
    EraseJob* job = NextEraseJob();
    if (job == nullptr)
        return false;
    CopyCutToFit(job->DosName, sizeof job->DosName, name);
    job->Attributes = attributes;
    job->Size = size;
    job->Searched = false;
    job->Named = false;
    // The entry a search has just returned, not bound to a file by an
    // earlier operation: the worker removes that very file from the
    // directory the search holds open, on a copy of its descriptor, as Erase
    // would.
    DosLocation& location = job->Location;
    NameBinding bound;
    SearchedEntry searched;
    if (pooled && ParseErasedFileName(name, location) == DosError::None && !LookUpBinding(location, bound) &&
        LookUpSearchedEntry(location.Drive, location.Directory, location.Name, searched) &&
        PlaceOfSearchedEntry(location.Drive, location.Directory, location.Name, job->Place)) {
        // While the search is open its directory's host path is known.
        CopyCutToFit(job->HostName, sizeof job->HostName, searched.HostName);
        char hostPath[HostPathCapacity];
        job->Plain = true;
        if (HostPathOf(location, job->HostName, hostPath, job->Plain) && !job->Plain)
            CopyCutToFit(job->HostPath, sizeof job->HostPath, hostPath);
        job->Named = true;
        if (searched.Attributes & (Attribute::ReadOnly | Attribute::Directory)) {
            job->Code = DosError::AccessDenied;
            QueueDoneJob();
            return true;
        }
        job->DirectoryFd = ShareSearchedDirectory(*job, searched.DirectoryFd, searched.Search);
        if (job->DirectoryFd >= 0) {
            job->Inode = searched.Inode;
            job->Searched = true;
            QueueEraseJob();
            return true;
        }
    }
    job->Code = Platform::Erase(name);
    QueueDoneJob();
    return true;
}

bool Platform::TakeErase(bool wait, char (&name)[80], uint8_t& attributes, uint32_t& size, DosErrorCode& code) {
    EraseJob* job = OldestDoneJob(wait);
    if (job == nullptr)
        return false;
    // Only now is the erase known to be done: the searches and the naming
    // learn of it as Erase tells them at once, and the note that names its
    // host file knows it.
    if (job->Named) {
        RememberTaken(job->DosName, job->Location, job->HostName);
        Taken.PathKnown = true;
        Taken.Plain = job->Plain;
        if (!job->Plain)
            CopyCutToFit(Taken.HostPath, sizeof Taken.HostPath, job->HostPath);
        else
            Taken.HostPath[0] = '\0';
    }
    if (job->Searched && job->Code == DosError::None) {
        ForgetCreatedFile(Drives[job->Location.Drive].Mount.Device, job->Inode);
        ForgetErasedPlace(job->Place, job->HostName);
    }
    CopyCutToFit(name, sizeof name, job->DosName);
    attributes = job->Attributes;
    size = job->Size;
    code = job->Code;
    ReleaseOldestJob();
    return true;
}

void Platform::ChangeNothing() {
    ChangeNothingOnTheDisk(true);
}

void Platform::StopErases() {
    StopErasers();
}
