// Linux back end: may use errno values and nothing else of the host.
#include "dos/linux/errors.h"

#include <errno.h>

namespace {

struct ErrnoCode {
    int Error;
    DosErrorCode OfName;  // the name asked for failed
    DosErrorCode OnPath;  // a directory on its way failed
};

constexpr DosErrorCode NotEnoughMemory = 8;

// Every errno that open, openat2, statx, getdents64, read, write, close,
// rename, unlink, link, flock, fcntl and the extended-attribute calls of the
// back end can give, but those it handles itself before it maps (EINTR,
// EAGAIN, ENODATA, ENOTSUP).
constexpr ErrnoCode ErrnoCodes[] = {
    {ENOENT, DosError::FileNotFound, DosError::PathNotFound},
    {ENOTDIR, DosError::PathNotFound, DosError::PathNotFound},
    // A link, or a name too long for the host: no DOS name leads there.
    {ELOOP, DosError::PathNotFound, DosError::PathNotFound},
    {ENAMETOOLONG, DosError::PathNotFound, DosError::PathNotFound},
    // Another mount: across drives for a rename, no way on for a path.
    {EXDEV, DosError::NotSameDevice, DosError::PathNotFound},
    {EMFILE, DosError::TooManyOpenFiles, DosError::TooManyOpenFiles},
    {ENFILE, DosError::TooManyOpenFiles, DosError::TooManyOpenFiles},
    {EACCES, DosError::AccessDenied, DosError::AccessDenied},
    {EPERM, DosError::AccessDenied, DosError::AccessDenied},
    {EBUSY, DosError::AccessDenied, DosError::AccessDenied},
    {ETXTBSY, DosError::AccessDenied, DosError::AccessDenied},
    {EISDIR, DosError::AccessDenied, DosError::AccessDenied},
    {EEXIST, DosError::AccessDenied, DosError::AccessDenied},
    {ENOTEMPTY, DosError::AccessDenied, DosError::AccessDenied},
    {EMLINK, DosError::AccessDenied, DosError::AccessDenied},
    // A full directory: DOS refuses a create in a full root so.
    {ENOSPC, DosError::AccessDenied, DosError::AccessDenied},
    {EDQUOT, DosError::AccessDenied, DosError::AccessDenied},
    {EBADF, DosError::InvalidHandle, DosError::InvalidHandle},
    {ENOMEM, NotEnoughMemory, NotEnoughMemory},
    {EOVERFLOW, NotEnoughMemory, NotEnoughMemory},
    // DOS's critical errors: write-protected, drive not ready, write fault,
    // general failure.
    {EROFS, DosError::WriteProtected, DosError::WriteProtected},
    {ENXIO, DosError::DriveNotReady, DosError::DriveNotReady},
    {ENODEV, DosError::DriveNotReady, DosError::DriveNotReady},
    {ENOMEDIUM, DosError::DriveNotReady, DosError::DriveNotReady},
    {ESTALE, DosError::DriveNotReady, DosError::DriveNotReady},
    {ENOTCONN, DosError::DriveNotReady, DosError::DriveNotReady},
    {ETIMEDOUT, DosError::DriveNotReady, DosError::DriveNotReady},
    {EHOSTDOWN, DosError::DriveNotReady, DosError::DriveNotReady},
    {EPIPE, DosError::WriteFault, DosError::WriteFault},
    {EIO, DosError::GeneralFailure, DosError::GeneralFailure},
    {EUCLEAN, DosError::GeneralFailure, DosError::GeneralFailure},
    {EBADMSG, DosError::GeneralFailure, DosError::GeneralFailure},
    {ENOLCK, DosError::GeneralFailure, DosError::GeneralFailure},
};

}  // namespace

DosErrorCode DosErrorFromErrno(int error, bool missingIsPath) {
    for (const ErrnoCode& entry : ErrnoCodes)
        if (entry.Error == error)
            return missingIsPath ? entry.OnPath : entry.OfName;
    return DosError::GeneralFailure;
}

bool IsHostFailureError(int error) {
    for (const ErrnoCode& entry : ErrnoCodes)
        if (entry.Error == error)
            return IsHostFailure(entry.OfName);
    return false;
}

bool IsHostFailure(DosErrorCode code) {
    return code == DosError::TooManyOpenFiles || code == NotEnoughMemory || code >= DosError::CriticalBase;
}
