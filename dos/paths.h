// DOS paths taken apart, shared by the back ends that map DOS onto a host
// (under DOS itself, DOS parses its own paths).
//
// A path becomes its drive (0 for A:), its directory and its last part. The
// directory is absolute and upper case: "" for the root, else "\WORK\PLANS".
// A path that does not begin at a root begins at the current directory on
// the current drive, and at the root on any other drive. A "." part is
// skipped and ".." drops the part before it; every other directory part
// must be a valid 8.3 name. The last part is upper case, possibly a
// pattern, empty when the path ends in a separator; it is not checked
// here. "\" and "/" both separate parts.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "dos/dos.h"

// The rooms for DOS texts that such a back end keeps: a DOS path with its
// zero (the generic layer cuts every name to PathCapacity), the directory
// that DOS function 47h gives (Platform::CurrentDirectory's 64 bytes), and
// the drive letters A: to Z:.
constexpr unsigned DosPathCapacity = PathCapacity + 1;
constexpr unsigned DosDirectoryLimit = 63;
constexpr unsigned DriveCount = 26;

// Whether `c` separates the parts of a DOS path: a backslash or a slash.
[[nodiscard]] bool IsDosSeparator(char c);

// 3 (path not found) for a drive that is no letter, a directory part that
// is no valid name, a ".." above the root, or a directory or last part that
// does not fit in `capacity` characters with its terminating zero.
// `currentDirectory` is the current drive's, without drive and leading
// backslash ("WORK\PLANS"), shorter than `capacity` less one.
[[nodiscard]] DosErrorCode SplitDosPath(const char* path, uint8_t currentDrive, const char* currentDirectory,
                                        size_t capacity, uint8_t& drive, char* directory, char* name);
