// What DOS lets an erase take, decided once for every back end: each one
// asks EraseRule of the attributes of the entry that a name leads to before
// its host's erase, and again at the moment of removal wherever its host
// lets the entry change in between; the remover asks EraseBarOf to tell an
// entry that DOS keeps from a file that it failed to erase.
//
// DOS's erase (function 41h) refuses a read-only file, and finds no
// directory or volume label to erase; each of the three is refused with 5
// (access denied). Hidden, system and archive files go like any other. No
// back end leaves the rule to its host, whose erase may take what DOS keeps:
// unlink takes a read-only file, and so does DOSBox's own function 41h.
#pragma once

#include <stdint.h>

#include "dos/dos.h"

// Why DOS keeps an entry from an erase; None where the erase may go.
enum class EraseBar : uint8_t { None, Directory, VolumeLabel, ReadOnly };

// A directory or volume label counts as such whatever its other bits: it
// is no file, read-only or not.
[[nodiscard]] constexpr EraseBar EraseBarOf(uint8_t attributes) {
    if (attributes & Attribute::Directory)
        return EraseBar::Directory;
    if (attributes & Attribute::VolumeLabel)
        return EraseBar::VolumeLabel;
    if (attributes & Attribute::ReadOnly)
        return EraseBar::ReadOnly;
    return EraseBar::None;
}

// 0 where DOS lets the erase of an entry with these attributes go, else 5.
[[nodiscard]] constexpr DosErrorCode EraseRule(uint8_t attributes) {
    return EraseBarOf(attributes) == EraseBar::None ? DosError::None : DosError::AccessDenied;
}
