// Linux back end: DOS handles (handles.cpp). A DOS handle indexes a fixed
// table of host descriptors; handles 0 to 2 are the process's own standard
// ones. Owns that table; the program's thread alone calls these.
#pragma once

#include <stdint.h>
#include "dos/dos.h"

// Puts /dev/null in the place of a standard descriptor (0 to 2) that the
// process was started without, so that no file this run opens can take its
// number and receive the console's lines; the DOS handle stays closed and
// answers 6, as before.
void HoldClosedStandardHandles();

// A DOS handle for `fd`, just opened on a file (`created` when this run made
// it), which the table then owns; 4 and `fd` closed when the table is full.
[[nodiscard]] DosErrorCode ClaimHandle(int fd, bool created, uint16_t& handle);
