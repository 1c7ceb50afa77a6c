// Linux back end: may use the names of files (targets.h), their bindings
// (bindings.h), the open searches (search.h), what the last erase took
// (erase.h), the files this run made (attributes.h), the erase workers
// (erasers.h) and the DOS erase rule (erase_rule.h).
//
// Erases handed over as the walk meets them, and taken back in order. The
// entry a search has just returned goes to the erase workers with what the
// search found; any other is erased at once, and its result queued behind
// the others. Only a program that walks (vosker) hands erases over.
#include "dos/erase_rule.h"
#include "dos/linux/attributes.h"
#include "dos/linux/bindings.h"
#include "dos/linux/capacities.h"
#include "dos/linux/drivetable.h"
#include "dos/linux/erase.h"
#include "dos/linux/erasers.h"
#include "dos/linux/remove.h"
#include "dos/linux/searchtable.h"
#include "dos/linux/targets.h"
#include "dos/platform.h"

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
        if (DosErrorCode refused = EraseRule(searched.Attributes)) {
            job->Code = refused;
            QueueDoneJob();
            return true;
        }
        job->DirectoryFd = ShareSearchedDirectory(*job, searched.DirectoryFd, searched.Search);
        if (job->DirectoryFd >= 0) {
            job->Inode = searched.Inode;
            job->Searched = true;
            NoteErasesHandedOver(searched.Search);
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
        RememberTakenPath(job->Plain, job->HostPath);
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
