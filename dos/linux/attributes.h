// Linux back end: the DOS attributes that a host entry keeps in its extended
// attribute user.DOSATTRIB, as Samba and other DOS layers on Linux store
// them.
//
// Two forms are read:
// - the text form "0x21": "0x" or "0X" and hexadecimal digits of a value
//   that fits 32 bits, with or without one terminating zero byte, as older
//   Samba and other DOS layers write it;
// - Samba's versioned record: a zero-terminated text (empty, or the text
//   form above, which the record overrides), then, at the next even offset,
//   the 16-bit version and the same 16 bits again, then, at the next offset
//   that is a multiple of 4, the body of that version. All numbers are
//   little-endian. The body's 32-bit attribute word lies at its offset 0 in
//   version 1 and at offset 4 (after 32 bits of flags) in versions 2 to 5;
//   the body must be there whole: 40, 52 plus a name of at least one byte,
//   44, 24 and 16 bytes for versions 1 to 5. Bytes after the body are
//   ignored. Samba reads the attribute word whatever the flags say, and so
//   do we.
// Every other value is unreadable, and so is one that cannot be read at all
// (no permission to read it, longer than Samba itself would read, an I/O
// error). An unreadable value is never taken for "no attributes": a file
// reads as read-only, so that nothing erases or overwrites it, and a
// directory as hidden and system, so that a walk below the top level keeps
// out of it.
//
// The value is read with getxattrat where the kernel has it (Linux 6.13
// on), else with fgetxattr on a descriptor of the entry itself; neither needs
// /proc. Where neither may be used, every value reads as unreadable, and
// CanReadStoredAttributes says so, for one line to the user.
//
// A file that this run created itself is never taken for read-only because
// its value cannot be read: the run knows it made it without attributes.
//
// ParseStoredAttributes is pure and keeps no state, so any thread may call
// it. StoredAttributeBits also notes, once, a drive whose filesystem keeps no
// user extended attributes and a kernel without getxattrat.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "dos/dos.h"
#include "dos/linux/drivetable.h"

// Samba reads at most this many bytes of the value, and so do we.
constexpr size_t StoredValueCapacity = 256;

constexpr uint8_t UnreadableFileBits = Attribute::ReadOnly | Attribute::Archive;
constexpr uint8_t UnreadableDirectoryBits = Attribute::Hidden | Attribute::System;

struct StoredAttributes {
    bool Readable;
    uint8_t Bits;  // the low byte of the attribute word, when readable
};

[[nodiscard]] StoredAttributes ParseStoredAttributes(const uint8_t* value, size_t length);

// The bits that an entry's stored attributes give it, beside those of its
// type, mode and name: the stored read-only, hidden, system and archive
// bits; archive alone for a file without stored attributes, nothing for
// such a directory; the reading above for an unreadable value.
struct EntryIdentity {
    uint64_t Device;
    uint64_t Inode;
};
[[nodiscard]] uint8_t StoredAttributeBits(int directoryFd, const char* hostName, Drive& drive, bool directory,
                                          const EntryIdentity& identity);

// Reads the attribute of the directory open on `directoryFd`; false when no
// way to read one is left on this system (not when this one value is
// unreadable).
[[nodiscard]] bool CanReadStoredAttributes(int directoryFd, Drive& drive);

// The files that this run creates, from their creation to their erasure by
// the run; only the program's thread notes and forgets them.
void NoteCreatedFile(uint64_t device, uint64_t inode);
void ForgetCreatedFile(uint64_t device, uint64_t inode);
// All of them, for a fresh start of the drive table (no search running).
void ForgetCreatedFiles();
