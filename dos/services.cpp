/*
 * Carries the generic DOS services to the back end, turning counted names into zero-terminated
 * ones on the way. Services that take a name or read check for a break before they call it, while
 * writes and closes hold breaks until it returns. Failed erases, renames, exchanges and directory
 * commits also stay in one pending error until TakeIoError collects it; opens, reads, writes and
 * closes give their code to the caller alone. Notes to the host's user first flush standard output
 * where both end in the same place, so that their order holds.
 */
#include "dos/dos.h"

#include "dos/platform.h"
#include "dos/program.h"
#include "dos/services.h"

namespace {

// Holds one code: a later failure replaces an earlier one that nobody has taken.
DosErrorCode PendingIoError = DosError::None;

}  // namespace

// Returns the characters by value. Callers pass `.Chars` of the temporary straight to the back
// end, which is valid until that call's full expression ends; a pointer kept longer would dangle.
DosName ToDosName(TextRef name) {
    DosName dosName;
    // A name of more than PathCapacity characters is cut without an error, so the back end would
    // act on the shortened name.
    unsigned length = name.Length < PathCapacity ? name.Length : PathCapacity;
    for (unsigned i = 0; i < length; ++i)
        dosName.Chars[i] = name.Chars[i];
    dosName.Chars[length] = '\0';
    return dosName;
}

// Success leaves an earlier pending failure in place, so a run of calls can be checked once at its
// end.
DosErrorCode Recorded(DosErrorCode code) {
    if (code != DosError::None)
        RecordIoError(code);
    return code;
}

namespace {

struct NamedCode {
    DosErrorCode Code;
    const char* Name;
};

constexpr NamedCode CodeNames[] = {
    {DosError::None, "None"},
    {DosError::FileNotFound, "FileNotFound"},
    {DosError::PathNotFound, "PathNotFound"},
    {DosError::TooManyOpenFiles, "TooManyOpenFiles"},
    {DosError::AccessDenied, "AccessDenied"},
    {DosError::InvalidHandle, "InvalidHandle"},
    {DosError::NotSameDevice, "NotSameDevice"},
    {DosError::NoMoreFiles, "NoMoreFiles"},
    {DosError::InvalidFunction, "InvalidFunction"},
    {DosError::SharingViolation, "SharingViolation"},
    {DosError::DiskWriteError, "DiskWriteError"},
    {DosError::FileNotOpen, "FileNotOpen"},
    {DosError::FileNotOpenForInput, "FileNotOpenForInput"},
    {DosError::FileNotOpenForOutput, "FileNotOpenForOutput"},
    {DosError::WriteProtected, "WriteProtected"},
    {DosError::DriveNotReady, "DriveNotReady"},
    {DosError::WriteFault, "WriteFault"},
    {DosError::GeneralFailure, "GeneralFailure"},
};

}  // namespace

// Never null: a code without a row in the table answers "DosError".
const char* DosErrorName(DosErrorCode code) {
    for (const NamedCode& named : CodeNames)
        if (named.Code == code)
            return named.Name;
    return "DosError";
}

// Stores the code as it is, so None clears the pending error here, unlike in Recorded.
void RecordIoError(DosErrorCode code) {
    PendingIoError = code;
}

bool IoErrorPending() {
    return PendingIoError != DosError::None;
}

// Taking the error clears it; a second call answers None until another failure is recorded.
DosErrorCode TakeIoError() {
    DosErrorCode code = PendingIoError;
    PendingIoError = DosError::None;
    return code;
}

void GetCurrentDir(uint8_t drive, PathString& path) {
    CheckBreak();
    // Drive 0 asks for the current one. CurrentDrive counts from 0 and the rest from 1: on C: it
    // answers 2, which becomes 3, and 'A' + 3 - 1 gives 'C' again.
    uint8_t driveNumber = drive != 0 ? drive : static_cast<uint8_t>(Platform::CurrentDrive() + 1);
    char directory[64];
    // A drive whose directory cannot be read is given as its root, such as "C:\", and the caller
    // is not told of the failure.
    if (Platform::CurrentDirectory(driveNumber, directory) != DosError::None)
        directory[0] = '\0';
    path.Length = 0;
    AppendChar(path, static_cast<char>('A' + driveNumber - 1));
    Append(path, ":\\");
    // The back end leaves out the leading backslash, so "WORK" on C: becomes "C:\WORK". The size
    // bounds the loop even if no zero is found.
    for (unsigned i = 0; i < sizeof directory && directory[i] != '\0'; ++i)
        AppendChar(path, directory[i]);
}

DosErrorCode EraseFile(TextRef name) {
    CheckBreak();
    return Recorded(Platform::Erase(ToDosName(name).Chars));
}

// Its code goes to the caller alone, since a question about an erase should not leave a pending
// error.
DosErrorCode CheckErase(TextRef name) {
    CheckBreak();
    return Platform::CheckErase(ToDosName(name).Chars);
}

namespace {

// Of a note that may come deep in a walk: no room on the DOS stack for it.
char NoteText[MaxTextLength + 1];

// Every note shares the one buffer, so the text is good only until the next call.
const char* NoteOf(TextRef line) {
    for (unsigned i = 0; i < line.Length; ++i)
        NoteText[i] = line.Chars[i];
    NoteText[line.Length] = '\0';
    return NoteText;
}

// A failed write stays pending, as it would at the block's own time.
void OutputBeforeNote() {
    // The mode is tested first, so that a note told while Output is not open for output flushes
    // nothing.
    if (Output.Mode == TextMode::Output && Platform::NotesShareOutput())
        FlushText(Output);
}

}  // namespace

void TellHostName(TextRef name, bool always) {
    OutputBeforeNote();
    Platform::TellHostName(ToDosName(name).Chars, always);
}

void TellHost(TextRef line) {
    OutputBeforeNote();
    Platform::TellHost(NoteOf(line));
}

// Needs no flush before it: the back end shows this line only where standard error is a terminal
// and standard output is not, so the two cannot mix.
void TellBeforeInput(TextRef line) {
    Platform::TellBeforeInput(NoteOf(line));
}

DosErrorCode RenameFile(TextRef oldName, TextRef newName) {
    CheckBreak();
    return Recorded(Platform::Rename(ToDosName(oldName).Chars, ToDosName(newName).Chars));
}

DosErrorCode ExchangeFiles(TextRef first, TextRef second) {
    CheckBreak();
    return Recorded(Platform::Exchange(ToDosName(first).Chars, ToDosName(second).Chars));
}

DosErrorCode CommitDirectory(TextRef name) {
    CheckBreak();
    return Recorded(Platform::CommitDirectory(ToDosName(name).Chars));
}

DosErrorCode OpenRead(TextRef name, uint16_t& handle) {
    CheckBreak();
    return Platform::OpenRead(ToDosName(name).Chars, handle);
}

DosErrorCode CreateWrite(TextRef name, uint16_t& handle) {
    CheckBreak();
    return Platform::CreateWrite(ToDosName(name).Chars, handle);
}

DosErrorCode ReadBytes(uint16_t handle, void* buffer, uint16_t count, uint16_t& done) {
    CheckBreak();
    DosErrorCode code = Platform::Read(handle, buffer, count, done);
    // A break that arrived while the read waited for input is taken here, before the caller acts
    // on what was read.
    CheckBreak();
    return code;
}

// A break that DOS notices as a write or a close begins must not end the
// program there: the bytes would never reach DOS (they may list a file
// already erased), or a closed file would be left for DOS to release with
// its directory entry unwritten. It is taken at the next check instead.
DosErrorCode WriteBytes(uint16_t handle, const void* buffer, uint16_t count, uint16_t& done) {
    HoldBreaks();
    DosErrorCode code = Platform::Write(handle, buffer, count, done);
    // Only lowers the count and does not take a kept break, so the caller still gets `code` and
    // `done` and can record what was written.
    ReleaseBreaks();
    return code;
}

// Checks for no break, so that a caller asking after one still gets its count.
uint32_t LineEndsTaken(uint16_t handle, uint32_t handed) {
    return Platform::LineEndsTaken(handle, handed);
}

DosErrorCode CloseFile(uint16_t handle) {
    HoldBreaks();
    DosErrorCode code = Platform::Close(handle);
    ReleaseBreaks();
    return code;
}

bool IsCharDevice(uint16_t handle) {
    return Platform::IsCharDevice(handle);
}

DosErrorCode MatchOwnership(uint16_t from, uint16_t to) {
    CheckBreak();
    return Platform::MatchOwnership(from, to);
}

DosErrorCode FileIdentity(uint16_t handle, uint64_t& identity) {
    return Platform::FileIdentity(handle, identity);
}

// The code, such as 2 for a name that holds no file, is left to the caller and does not become the
// pending error.
DosErrorCode NameIdentity(TextRef name, uint64_t& identity) {
    CheckBreak();
    return Platform::NameIdentity(ToDosName(name).Chars, identity);
}
