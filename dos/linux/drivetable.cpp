// Linux back end: may use the splitting of DOS paths (paths.h).
//
// The drive table and DOS paths taken apart against it.
#include "dos/linux/drivetable.h"

#include "dos/paths.h"

Drive Drives[DriveCount];
uint8_t CurrentDriveIndex = 2;
char CurrentDosDirectory[DosDirectoryLimit + 1];

DosErrorCode ParseDosPath(const char* path, DosLocation& location) {
    DosErrorCode code = SplitDosPath(path, CurrentDriveIndex, CurrentDosDirectory, DosPathCapacity, location.Drive,
                                     location.Directory, location.Name);
    if (code != DosError::None)
        return code;
    return Drives[location.Drive].Mapped ? DosError::None : DosError::PathNotFound;
}
