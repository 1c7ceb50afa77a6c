// DOS back end: the raw operations as MS-DOS services (INT 21h) in real
// mode. May use only the processor, DOS and the interrupt entries of
// startup.s; no C or C++ library.
//
// A .COM program has one segment: CS = DS = ES = SS throughout, so every
// pointer the layer hands to DOS is an offset in DS or ES as DOS expects.
// A DOS critical error is answered "fail" by the INT 24h entry, which
// records its number; the call that met it then fails with 150 + that
// number instead of DOS's own code.
//
// An erase reads the entry's attributes and asks the DOS rule
// (erase_rule.h) before DOS's erase: not every DOS keeps the rule itself.
#include <stdint.h>

#include "dos/erase_rule.h"
#include "dos/platform.h"
#include "dos/program.h"

extern "C" {
void BreakEntry();
void CriticalErrorEntry();
[[noreturn]] void DosMain();
void DosBreak();
uint16_t DosCriticalError(uint32_t ax, uint32_t di);
}

namespace {

struct Registers {
    uint16_t Ax, Bx, Cx, Dx, Si, Di;
};

constexpr uint8_t BreakVector = 0x23;
constexpr uint8_t CriticalErrorVector = 0x24;
constexpr uint16_t AnswerFail = 3;
// Not a DOS answer: tells the INT 24h entry to return to the caller itself.
constexpr uint16_t ReturnToCaller = 0xFF;
constexpr uint16_t FailAllowed = 0x0800;  // bit 3 of AH

struct FarPointer {
    uint16_t Offset;
    uint16_t Segment;
};

FarPointer PreviousBreak;
FarPointer PreviousCriticalError;

volatile bool CriticalErrorSeen = false;
volatile uint8_t CriticalErrorNumber = 0;

// DOS notices a break at the start of a call, before it does anything. While
// the generic layer holds breaks, the break entry lets DOS go on with the
// call instead and keeps the break, which the generic layer takes at its
// next check once the hold is released.
volatile bool BreakPending = false;

uint16_t Near(const void* pointer) {
    return static_cast<uint16_t>(reinterpret_cast<uintptr_t>(pointer));
}

// Calls INT 21h; true when DOS reports success (carry clear).
bool CallDos(Registers& r) {
    bool carry;
    asm volatile("int $0x21\n\tsetc %b[carry]"
                 : "+a"(r.Ax), "+b"(r.Bx), "+c"(r.Cx), "+d"(r.Dx), "+S"(r.Si), "+D"(r.Di), [carry] "=qm"(carry)
                 :
                 : "memory", "cc");
    return !carry;
}

// A DOS call whose failure code is in AX, as most are.
DosErrorCode CallDosForCode(Registers& r) {
    CriticalErrorSeen = false;
    if (CallDos(r))
        return DosError::None;
    if (CriticalErrorSeen)
        return static_cast<DosErrorCode>(DosError::CriticalBase + CriticalErrorNumber);
    return r.Ax;
}

void SetDta(const void* area) {
    Registers r = {0x1A00, 0, 0, Near(area), 0, 0};
    CallDos(r);
}

FarPointer GetVector(uint8_t vector) {
    uint16_t segment, offset;
    asm volatile("int $0x21\n\tmovw %%es, %[segment]\n\tpushw %%ds\n\tpopw %%es"
                 : "=b"(offset), [segment] "=r"(segment)
                 : "a"(static_cast<uint16_t>(0x3500 | vector))
                 : "memory", "cc");
    return {offset, segment};
}

void SetVector(uint8_t vector, FarPointer handler) {
    asm volatile("pushw %%ds\n\tmovw %[segment], %%ds\n\tint $0x21\n\tpopw %%ds"
                 :
                 : "a"(static_cast<uint16_t>(0x2500 | vector)), "d"(handler.Offset), [segment] "r"(handler.Segment)
                 : "memory", "cc");
}

uint16_t CodeSegment() {
    uint16_t segment;
    asm volatile("movw %%cs, %0" : "=r"(segment));
    return segment;
}

// The command tail, as DOS leaves it at offset 80h of the program's
// segment: a length byte, then the characters typed after the name.
constexpr uint16_t CommandTail = 0x80;

uint8_t SegmentByte(uint16_t offset) {
    uint8_t value;
    asm volatile("movb (%%bx), %0" : "=q"(value) : "b"(offset) : "memory");
    return value;
}

// "/?" anywhere after the name asks for the help, as DOS 5's own commands
// take it; every other argument is ignored.
bool HelpAsked() {
    uint8_t length = SegmentByte(CommandTail);
    for (uint16_t i = 1; i < length && i < 127; ++i)
        if (SegmentByte(static_cast<uint16_t>(CommandTail + i)) == '/' &&
            SegmentByte(static_cast<uint16_t>(CommandTail + i + 1)) == '?')
            return true;
    return false;
}

uint8_t FarByte(uint16_t segment, uint16_t offset) {
    uint8_t value;
    asm volatile("pushw %%ds\n\tmovw %[segment], %%ds\n\tmovb (%%bx), %[value]\n\tpopw %%ds"
                 : [value] "=q"(value)
                 : [segment] "r"(segment), "b"(offset)
                 : "memory");
    return value;
}

uint16_t FarWord(uint16_t segment, uint16_t offset) {
    return static_cast<uint16_t>(FarByte(segment, offset) | FarByte(segment, static_cast<uint16_t>(offset + 1)) << 8);
}

// The program's standard output (vosker > C:\LOG.BAK) or standard error
// may be a file of the very drive it erases on. DOS erases such a file
// although it is open, unless file sharing is loaded; the close at the
// program's end then writes the directory entry back over the erased one,
// with its clusters already free. No documented call tells which file a
// handle is open on, but DOS's own table of open files does: its entry for
// a handle holds the drive, the name in FCB form (11 bytes at 20h) and the
// place of the directory entry (sector and index in it, 1Bh to 1Fh from
// DOS 4 on and in FreeDOS, 1Dh to 1Fh in DOS 3.1 to 3.3). A file is the
// program's output when these are the same as for the output's handle:
// when drive and name match, the file is opened for a moment to read where
// its directory entry lies. DOS 3.0 lays the table out otherwise, and
// DOSBox keeps none that a program can read; there, as for a network
// drive, the check finds no match and DOS decides.
struct OpenFileIdentity {
    bool Known;
    uint8_t Drive;  // 0 for A:
    char Name[11];
    uint32_t DirectorySector;
    uint8_t DirectoryIndex;
};

constexpr uint16_t DeviceBit = 0x0080;
constexpr uint16_t RemoteBit = 0x8000;
constexpr unsigned OpenFileTableBlockLimit = 64;

uint16_t DosVersion() {
    Registers r = {0x3000, 0, 0, 0, 0, 0};
    CallDos(r);
    return static_cast<uint16_t>((r.Ax & 0xFF) << 8 | r.Ax >> 8);
}

OpenFileIdentity IdentifyOpenFile(uint16_t handle) {
    OpenFileIdentity id = {};
    uint16_t version = DosVersion();
    if (version < 0x030A)
        return id;
    Registers info = {0x4400, handle, 0, 0, 0, 0};
    if (!CallDos(info) || (info.Dx & (DeviceBit | RemoteBit)) != 0)
        return id;
    // The handle's slot in the program's handle table (its far address at
    // 34h of the program segment prefix, which a .COM program's segment
    // begins with) holds the number of its entry in DOS's table.
    uint16_t psp = CodeSegment();
    if (handle >= FarWord(psp, 0x32))
        return id;
    uint8_t index = FarByte(FarWord(psp, 0x36), static_cast<uint16_t>(FarWord(psp, 0x34) + handle));
    if (index == 0xFF)
        return id;
    // DOS's list of lists (function 52h) points at the first block of the
    // table: far pointer to the next block, the count of entries, then the
    // entries.
    uint16_t listSegment, listOffset;
    asm volatile("pushw %%es\n\tint $0x21\n\tmovw %%es, %[segment]\n\tpopw %%es"
                 : "=b"(listOffset), [segment] "=r"(listSegment)
                 : "a"(static_cast<uint16_t>(0x5200))
                 : "memory", "cc");
    uint16_t blockOffset = FarWord(listSegment, static_cast<uint16_t>(listOffset + 4));
    uint16_t blockSegment = FarWord(listSegment, static_cast<uint16_t>(listOffset + 6));
    uint16_t entrySize = version < 0x0400 ? 0x35 : 0x3B;
    unsigned remaining = index;
    for (unsigned block = 0; block < OpenFileTableBlockLimit && blockOffset != 0xFFFF; ++block) {
        uint16_t count = FarWord(blockSegment, static_cast<uint16_t>(blockOffset + 4));
        if (remaining < count) {
            uint16_t entry = static_cast<uint16_t>(blockOffset + 6 + remaining * entrySize);
            id.Drive = static_cast<uint8_t>(FarByte(blockSegment, static_cast<uint16_t>(entry + 0x05)) & 0x3F);
            for (uint16_t i = 0; i < sizeof id.Name; ++i)
                id.Name[i] = static_cast<char>(FarByte(blockSegment, static_cast<uint16_t>(entry + 0x20 + i)));
            if (version < 0x0400)
                id.DirectorySector = FarWord(blockSegment, static_cast<uint16_t>(entry + 0x1D));
            else
                id.DirectorySector = FarWord(blockSegment, static_cast<uint16_t>(entry + 0x1B)) |
                                     static_cast<uint32_t>(FarWord(blockSegment, static_cast<uint16_t>(entry + 0x1D)))
                                         << 16;
            id.DirectoryIndex = FarByte(blockSegment, static_cast<uint16_t>(entry + 0x1F));
            id.Known = id.Drive == (info.Dx & 0x3F);
            return id;
        }
        remaining -= count;
        uint16_t nextOffset = FarWord(blockSegment, blockOffset);
        blockSegment = FarWord(blockSegment, static_cast<uint16_t>(blockOffset + 2));
        blockOffset = nextOffset;
    }
    return id;
}

// The drive (0 for A:) and FCB-form name of a path as DOS would take it.
void NameInFcbForm(const char* path, uint8_t& drive, char (&name)[11]) {
    const char* last = path;
    for (const char* c = path; *c != '\0'; ++c)
        if (*c == '\\' || *c == '/' || *c == ':')
            last = c + 1;
    if (path[0] != '\0' && path[1] == ':')
        drive = static_cast<uint8_t>((path[0] | 0x20) - 'a');
    else
        drive = Platform::CurrentDrive();
    for (char& c : name)
        c = ' ';
    unsigned at = 0, end = 8;
    for (const char* c = last; *c != '\0'; ++c) {
        if (*c == '.') {
            at = 8;
            end = 11;
        } else if (at < end) {
            name[at++] = *c >= 'a' && *c <= 'z' ? static_cast<char>(*c - 'a' + 'A') : *c;
        }
    }
}

bool OwnOutputsLooked = false;
OpenFileIdentity OwnOutputs[2];

bool IsOwnOutput(const char* path) {
    if (!OwnOutputsLooked) {
        OwnOutputs[0] = IdentifyOpenFile(1);
        OwnOutputs[1] = IdentifyOpenFile(2);
        OwnOutputsLooked = true;
    }
    uint8_t drive;
    char name[11];
    NameInFcbForm(path, drive, name);
    bool namesake = false;
    for (const OpenFileIdentity& own : OwnOutputs)
        namesake = namesake || (own.Known && own.Drive == drive && __builtin_memcmp(own.Name, name, sizeof name) == 0);
    if (!namesake)
        return false;
    // A namesake that cannot be opened to tell counts as the output.
    Registers open = {0x3D00, 0, 0, Near(path), 0, 0};
    if (!CallDos(open))
        return true;
    OpenFileIdentity file = IdentifyOpenFile(open.Ax);
    Registers close = {0x3E00, open.Ax, 0, 0, 0, 0};
    CallDos(close);
    if (!file.Known)
        return true;
    for (const OpenFileIdentity& own : OwnOutputs)
        if (own.Known && own.Drive == file.Drive && own.DirectorySector == file.DirectorySector &&
            own.DirectoryIndex == file.DirectoryIndex && __builtin_memcmp(own.Name, file.Name, sizeof name) == 0)
            return true;
    return false;
}

// The attributes of the entry a name leads to, by function 43h, which
// leaves the disk transfer area of an open search as it is.
DosErrorCode AttributesOf(const char* name, uint8_t& attributes) {
    Registers r = {0x4300, 0, 0, Near(name), 0, 0};
    DosErrorCode code = CallDosForCode(r);
    attributes = static_cast<uint8_t>(r.Cx);
    return code;
}

// The DOS rule, asked before DOS's own erase: DOSBox's function 41h takes a
// read-only file. A name that leads nowhere fails here as the erase would.
DosErrorCode ErasableNow(const char* name) {
    uint8_t attributes = 0;
    DosErrorCode code = AttributesOf(name, attributes);
    return code != DosError::None ? code : EraseRule(attributes);
}

}  // namespace

extern "C" void DosMain() {
    RunProgram(HelpAsked());
}

extern "C" void DosBreak() {
    // A second break while the end path runs lets DOS go on with the call
    // at hand, so that the end path can finish.
    if (IsEnding())
        return;
    if (BreaksHeld()) {
        BreakPending = true;
        return;
    }
    EndProgram(ExitBreak);
}

extern "C" uint16_t DosCriticalError(uint32_t ax, uint32_t di) {
    CriticalErrorNumber = static_cast<uint8_t>(di & 0xFF);
    CriticalErrorSeen = true;
    // Where DOS would turn "fail" into "abort", which ends the program past
    // its own end path, the entry fails the call itself.
    return (ax & FailAllowed) != 0 ? AnswerFail : ReturnToCaller;
}

uint8_t Platform::CurrentDrive() {
    Registers r = {0x1900, 0, 0, 0, 0, 0};
    CallDos(r);
    return static_cast<uint8_t>(r.Ax & 0xFF);
}

DosErrorCode Platform::CurrentDirectory(uint8_t drive, char (&path)[64]) {
    Registers r = {0x4700, 0, 0, drive, Near(path), 0};
    return CallDosForCode(r);
}

DosErrorCode Platform::FindFirst(const char* pattern, uint16_t attributes, DirEntry& entry) {
    SetDta(&entry);
    Registers r = {0x4E00, 0, static_cast<uint16_t>(attributes & 0xFF), Near(pattern), 0, 0};
    return CallDosForCode(r);
}

DosErrorCode Platform::FindNext(DirEntry& entry) {
    SetDta(&entry);
    Registers r = {0x4F00, 0, 0, 0, 0, 0};
    return CallDosForCode(r);
}

// DOS returns every entry that a search admits.
uint32_t Platform::PassedEntries() {
    return 0;
}

DosErrorCode Platform::Erase(const char* name) {
    DosErrorCode code = ErasableNow(name);
    if (code != DosError::None)
        return code;
    if (IsOwnOutput(name))
        return DosError::AccessDenied;
    Registers r = {0x4100, 0, 0, Near(name), 0, 0};
    return CallDosForCode(r);
}

DosErrorCode Platform::CheckErase(const char* name) {
    return ErasableNow(name);
}

void Platform::TellHostName(const char*, bool) {}

void Platform::TellHost(const char*) {}

bool Platform::NotesShareOutput() {
    return false;
}

void Platform::TellBeforeInput(const char*) {}

void Platform::ChangeNothing() {}

uint32_t Platform::LineEndsTaken(uint16_t, uint32_t handed) {
    return handed;
}

void Platform::ShowProgress(uint32_t, uint32_t, uint32_t, bool) {}

DosErrorCode Platform::Rename(const char* oldName, const char* newName) {
    Registers r = {0x5600, 0, 0, Near(oldName), 0, Near(newName)};
    return CallDosForCode(r);
}

// DOS has no call that swaps two names.
DosErrorCode Platform::Exchange(const char*, const char*) {
    return DosError::InvalidFunction;
}

DosErrorCode Platform::CommitDirectory(const char*) {
    // Function 0Dh writes every buffer DOS holds to its disk; it reports
    // nothing.
    Registers r = {0x0D00, 0, 0, 0, 0, 0};
    CallDos(r);
    return DosError::None;
}

DosErrorCode Platform::OpenRead(const char* name, uint16_t& handle) {
    // Read access, deny all: a second reader that denied writes only would
    // be let in beside this one.
    Registers r = {0x3D10, 0, 0, Near(name), 0, 0};
    DosErrorCode code = CallDosForCode(r);
    handle = r.Ax;
    return code;
}

DosErrorCode Platform::CreateWrite(const char* name, uint16_t& handle) {
    Registers r = {0x3C00, 0, 0, Near(name), 0, 0};
    DosErrorCode code = CallDosForCode(r);
    handle = r.Ax;
    return code;
}

DosErrorCode Platform::Read(uint16_t handle, void* buffer, uint16_t count, uint16_t& done) {
    Registers r = {0x3F00, handle, count, Near(buffer), 0, 0};
    DosErrorCode code = CallDosForCode(r);
    done = code == DosError::None ? r.Ax : 0;
    return code;
}

DosErrorCode Platform::Write(uint16_t handle, const void* buffer, uint16_t count, uint16_t& done) {
    Registers r = {0x4000, handle, count, Near(buffer), 0, 0};
    DosErrorCode code = CallDosForCode(r);
    done = code == DosError::None ? r.Ax : 0;
    return code;
}

DosErrorCode Platform::Close(uint16_t handle) {
    Registers r = {0x3E00, handle, 0, 0, 0, 0};
    return CallDosForCode(r);
}

bool Platform::IsCharDevice(uint16_t handle) {
    Registers r = {0x4400, handle, 0, 0, 0, 0};
    return CallDos(r) && (r.Dx & 0x80) != 0;
}

DosErrorCode Platform::MatchOwnership(uint16_t, uint16_t) {
    return DosError::None;
}

DosErrorCode Platform::FileIdentity(uint16_t, uint64_t& identity) {
    identity = 1;
    return DosError::None;
}

DosErrorCode Platform::NameIdentity(const char* name, uint64_t& identity) {
    uint8_t attributes = 0;
    DosErrorCode code = AttributesOf(name, attributes);
    if (code != DosError::None)
        return code;
    if (attributes & Attribute::Directory)
        return DosError::AccessDenied;
    identity = 1;
    return DosError::None;
}

void Platform::TakeOverHooks() {
    PreviousBreak = GetVector(BreakVector);
    PreviousCriticalError = GetVector(CriticalErrorVector);
    uint16_t segment = CodeSegment();
    SetVector(BreakVector, {Near(reinterpret_cast<const void*>(&BreakEntry)), segment});
    SetVector(CriticalErrorVector, {Near(reinterpret_cast<const void*>(&CriticalErrorEntry)), segment});
}

void Platform::GiveBackHooks() {
    SetVector(BreakVector, PreviousBreak);
    SetVector(CriticalErrorVector, PreviousCriticalError);
}

bool Platform::BreakRequested() {
    // Otherwise the INT 23h entry has ended the program already.
    return BreakPending;
}

void Platform::Terminate(uint8_t exitCode) {
    asm volatile("int $0x21" : : "a"(static_cast<uint16_t>(0x4C00 | exitCode)));
    __builtin_unreachable();
}
