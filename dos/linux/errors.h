// How host error numbers become DOS error codes in the Linux back end.
#pragma once

#include "dos/dos.h"

// `error` is an errno value; `missingIsPath` picks 3 over 2 for ENOENT, for
// a name whose directory is missing rather than the name itself.
[[nodiscard]] DosErrorCode DosErrorFromErrno(int error, bool missingIsPath = false);
