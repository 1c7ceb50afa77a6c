// How host error numbers become DOS error codes in the Linux back end: one
// table for every errno that the back end's system calls can give, in
// errors.cpp. Every failure of a call goes through it, so that a host
// failure never comes out as another kind: descriptors run out as 4 (too
// many open files), memory as 8, an I/O error as DOS's critical error
// "general failure" (162), a missing name as 2 or 3, a refusal as 5.
#pragma once

#include "dos/dos.h"

// `error` is an errno value; `missingIsPath` when the name that failed is a
// directory on the way to the one asked for (or the directory to search):
// then a missing name, a link or another mount there is 3, "path not
// found", rather than 2 or 17. An errno the table does not know is a
// general failure.
[[nodiscard]] DosErrorCode DosErrorFromErrno(int error, bool missingIsPath = false);

// Whether a code says that the host, not the name, failed: its descriptors
// or its memory ran out, or the disk or the drive failed (a DOS critical
// error). A program tells these as failures, never as a missing or refused
// file.
[[nodiscard]] bool IsHostFailure(DosErrorCode code);
// The same of an errno that the table names (0 and one it does not know are
// no host failure: a caller may find errno left from an earlier call).
[[nodiscard]] bool IsHostFailureError(int error);
