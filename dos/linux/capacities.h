// Linux back end: the sizes of the host names and paths it holds, and the one
// way it copies a text into such a room. Shared by every file of the back
// end; nothing here keeps state.
#pragma once

#include <stddef.h>
#include <string.h>

// The DOS ones (DosPathCapacity, DriveCount) are every back end's.
#include "dos/paths.h"

constexpr unsigned HostNameCapacity = 256;
constexpr unsigned HostPathCapacity = 4096;

// Copies the text `from` into the `capacity` bytes at `to`, cut to fit and
// always ended; the searches do this for every entry they return.
inline void CopyCutToFit(char* to, size_t capacity, const char* from) {
    size_t length = strnlen(from, capacity - 1);
    memcpy(to, from, length);
    to[length] = '\0';
}
