// What the files of the generic DOS services share (services.cpp): the
// name handed to DOS, and the pending I/O error a failed call leaves.
#pragma once

#include "dos/dos.h"
#include "dos/text.h"

// DOS takes names zero-terminated; a longer name is cut to what a path holds.
struct DosName {
    char Chars[PathCapacity + 1];
};
[[nodiscard]] DosName ToDosName(TextRef name);
// Leaves a failure as the pending I/O error; answers `code`.
DosErrorCode Recorded(DosErrorCode code);
