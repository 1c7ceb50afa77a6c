// Linux back end: may use errno values and nothing else of the host.
#include "dos/linux/errors.h"

#include <errno.h>

namespace {

struct ErrnoCode {
    int Error;
    DosErrorCode Code;
};

constexpr ErrnoCode ErrnoCodes[] = {
    {ENOTDIR, DosError::PathNotFound},
    {ELOOP, DosError::PathNotFound},
    {ENAMETOOLONG, DosError::PathNotFound},
    {EXDEV, DosError::NotSameDevice},
    {EMFILE, DosError::TooManyOpenFiles},
    {ENFILE, DosError::TooManyOpenFiles},
    {EACCES, DosError::AccessDenied},
    {EPERM, DosError::AccessDenied},
    {EBUSY, DosError::AccessDenied},
    {EISDIR, DosError::AccessDenied},
    {EEXIST, DosError::AccessDenied},
    {ENOTEMPTY, DosError::AccessDenied},
    {EBADF, DosError::InvalidHandle},
    {ENOMEM, 8},  // insufficient memory
    // DOS's critical errors: write-protected, drive not ready, write fault,
    // general failure.
    {EROFS, DosError::WriteProtected},
    {ENXIO, DosError::DriveNotReady},
    {ENODEV, DosError::DriveNotReady},
    {ENOMEDIUM, DosError::DriveNotReady},
    {EPIPE, DosError::WriteFault},
    {EIO, DosError::GeneralFailure},
};

}  // namespace

DosErrorCode DosErrorFromErrno(int error, bool missingIsPath) {
    if (error == ENOENT)
        return missingIsPath ? DosError::PathNotFound : DosError::FileNotFound;
    for (const ErrnoCode& entry : ErrnoCodes)
        if (entry.Error == error)
            return entry.Code;
    return DosError::GeneralFailure;
}
