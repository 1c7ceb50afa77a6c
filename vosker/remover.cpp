#include "vosker/remover.h"

#include "dos/erase_rule.h"
#include "dos/program.h"
#include "dos/textfile.h"
#include "vosker/walker.h"

bool DryRun;
bool Quiet;
bool AssumeYes;
bool Verbose;
bool Strict;
PathString StartDir;
int32_t ErasedCount;
int64_t ErasedBytes;
uint8_t RemoverWalkStatus;

namespace {

constexpr uint8_t BannerWidth = 79;
constexpr uint8_t AnyAttributes = Attribute::Any;

void WriteLine(TextRef text) {
    WriteText(Output, text);
    WriteLineEnd(Output);
}

// Why entries were left, counted for the summary at the end; a reason that
// does not fit the table adds to its last row.
struct LeftCount {
    bool Directories;
    bool TooDeep;
    DosErrorCode Code;
    uint32_t Count;
};

constexpr unsigned LeftReasonCapacity = 8;
LeftCount LeftReasons[LeftReasonCapacity];
unsigned LeftReasonCount = 0;
uint32_t ReadOnlyKept = 0;

void CountLeft(bool directories, bool tooDeep, DosErrorCode code) {
    for (unsigned i = 0; i < LeftReasonCount; ++i) {
        LeftCount& left = LeftReasons[i];
        if (left.Directories == directories && left.TooDeep == tooDeep && left.Code == code) {
            left.Count += 1;
            return;
        }
    }
    if (LeftReasonCount == LeftReasonCapacity) {
        LeftReasons[LeftReasonCapacity - 1].Count += 1;
        return;
    }
    LeftReasons[LeftReasonCount++] = {directories, tooDeep, code, 1};
}

void AppendReason(LongText& line, bool tooDeep, DosErrorCode code);

// The note that names what was left, as the walk meets it:
// "C:\WORK\PLAN.BAK not erased: in use". Program-wide, so that a directory
// left deep in a walk costs the DOS stack no line of its own.
LongText LeftLine;

void BeginLeftLine(TextRef directory, TextRef name, TextRef what) {
    LeftLine.Length = 0;
    Append(LeftLine, directory);
    Append(LeftLine, name);
    Append(LeftLine, what);
    Append(LeftLine, ": ");
}

// A path too deep for DOS comes in its two parts; the host path of a file
// the services found follows its note, as it does an erased file's line.
void FileLeft(TextRef directory, TextRef name, bool tooDeep, DosErrorCode code) {
    CountLeft(false, tooDeep, code);
    BeginLeftLine(directory, name, DryRun ? TextRef(" would not be erased") : TextRef(" not erased"));
    AppendReason(LeftLine, tooDeep, code);
    TellHost(LeftLine);
    if (!tooDeep)
        TellHostName(directory, false);
}

// DOS keeps every read-only file: that is no failure, and named only on
// request.
void ReadOnlyFileKept(TextRef path) {
    ReadOnlyKept += 1;
    if (!Verbose)
        return;
    BeginLeftLine(path, TextRef(), DryRun ? TextRef(" would be kept") : TextRef(" kept"));
    Append(LeftLine, "read-only");
    TellHost(LeftLine);
    TellHostName(path, false);
}

// What was left is counted in the walk's order, as the erases before it
// are: their results are taken first (a directory left is rare).
void DirectoryLeft(bool tooDeep, DosErrorCode code, TextRef directory, TextRef name) {
    ReportErasesLeft();
    CountLeft(true, tooDeep, code);
    BeginLeftLine(directory, name, " not searched");
    AppendReason(LeftLine, tooDeep, code);
    TellHost(LeftLine);
}

void ShowWalkProgress() {
    ShowProgress(WalkDirectories, WalkEntries, static_cast<uint32_t>(ErasedCount), DryRun);
}

void AppendNumber(LongText& text, uint32_t number) {
    char digits[10];
    Append(text, TextRef(digits, DecimalDigits(number, digits)));
}

struct CodeReason {
    DosErrorCode Code;
    TextRef Says;
};

constexpr CodeReason CodeReasons[] = {
    {DosError::FileNotFound, "gone before the erase"},
    {DosError::PathNotFound, "path not found"},
    {DosError::TooManyOpenFiles, "too many open files"},
    {DosError::AccessDenied, "access denied"},
    {8, "not enough memory"},
    {DosError::SharingViolation, "in use"},
    {DosError::WriteProtected, "write-protected"},
    {DosError::DriveNotReady, "drive not ready"},
    {DosError::WriteFault, "write fault"},
    {DosError::GeneralFailure, "I/O error"},
};

void AppendReason(LongText& line, bool tooDeep, DosErrorCode code) {
    if (tooDeep) {
        Append(line, "too deep for a DOS path");
        return;
    }
    for (const CodeReason& reason : CodeReasons) {
        if (reason.Code == code) {
            Append(line, reason.Says);
            return;
        }
    }
    Append(line, "DOS error ");
    AppendNumber(line, code);
}

// "3 files would not be erased: access denied"
void TellLeft(uint32_t count, TextRef one, TextRef many, TextRef done, TextRef wouldBe, const LeftCount* left) {
    LongText line;
    line.Length = 0;
    AppendNumber(line, count);
    Append(line, count == 1 ? one : many);
    Append(line, DryRun ? wouldBe : done);
    if (left != nullptr) {
        Append(line, ": ");
        AppendReason(line, left->TooDeep, left->Code);
    }
    TellHost(line);
}

void TellWhatWasLeft() {
    if (ReadOnlyKept == 0 && LeftReasonCount == 0)
        return;
    // Where both outputs go to one place, the notes come after the totals.
    FlushText(Output);
    (void)TakeIoError();
    if (ReadOnlyKept > 0)
        TellLeft(ReadOnlyKept, " read-only file", " read-only files", " kept", " would be kept", nullptr);
    for (unsigned i = 0; i < LeftReasonCount; ++i) {
        const LeftCount& left = LeftReasons[i];
        if (left.Directories)
            TellLeft(left.Count, " directory", " directories", " not searched", " not searched", &left);
        else
            TellLeft(left.Count, " file", " files", " not erased", " would not be erased", &left);
    }
}

}  // namespace

LongText CenterText(TextRef text, char fill, uint8_t width) {
    LongText centred;
    if (text.Length >= width)
        return MakeText<MaxTextLength>(text);
    unsigned before = (width - text.Length) / 2;
    unsigned after = width - text.Length - before;
    centred.Length = 0;
    for (unsigned i = 0; i < before; ++i)
        AppendChar(centred, fill);
    Append(centred, text);
    for (unsigned i = 0; i < after; ++i)
        AppendChar(centred, fill);
    return centred;
}

void SetUpAndConfirm() {
    ErasedCount = 0;
    ErasedBytes = 0;
    PathString current;
    GetCurrentDir(0, current);
    Assign(StartDir, TextRef(current.Chars, 3));
    if (!Quiet) {
        WriteLine(CenterText("VOSKER - BAKup file removal  Version 1.0", ' ', BannerWidth));
        WriteLine(CenterText("Free to copy, with no warranty of any kind", ' ', BannerWidth));
        WriteLine("");
        WriteLine("To be distributed with the TORQIN! package");
    }
    // A dry run changes nothing, so it asks nothing.
    if (DryRun) {
        ChangeNothing();
        if (!Quiet)
            WriteLine("Dry run: the *.BAK files that would be deleted are listed; none is.");
        (void)TakeIoError();
        return;
    }
    // A quiet run that waits still says what for.
    if (!Quiet || !AssumeYes)
        WriteLine("ALL *.BAK files will be deleted.");
    if (AssumeYes) {
        (void)TakeIoError();
        return;
    }
    WriteLine("Press <ENTER> to proceed, CTRL^Break to stop.");
    // Where the prompt went to a file and the user watches a terminal, the
    // terminal says what the run waits for.
    LongText waiting = MakeText<MaxTextLength>("waiting for Enter to erase every *.BAK file of ");
    Append(waiting, TextRef(StartDir.Chars, 2));
    Append(waiting, " (Ctrl-C stops)");
    TellBeforeInput(waiting);
    // Console writes are not checked; a failed one must not stay pending,
    // which would make the read do nothing and start the walk unasked.
    (void)TakeIoError();
    ReadLineEnd(Input);
    // The end of the input is an answer, a failed read is none.
    DosErrorCode read = TakeIoError();
    if (read != DosError::None) {
        WriteText(Output, "Cannot read standard input (DOS error ");
        WriteNumber(Output, read);
        WriteText(Output, ") - no file was erased.");
        WriteLineEnd(Output);
        EndProgram(ExitInputFailed);
    }
}

namespace {

// What became of the erase, or the check of one, of a file the walk found,
// with the attributes and size its entry gave. Only the erase's own result
// decides whether it went; where it did not, the DOS rule (erase_rule.h)
// tells an entry that DOS keeps from a file left.
void ReportFound(TextRef path, uint8_t attributes, uint32_t size, DosErrorCode erased) {
    if (erased != DosError::None) {
        EraseBar bar = EraseBarOf(attributes);
        // A directory named like a backup is no file left behind.
        if (bar == EraseBar::Directory)
            return;
        if (bar == EraseBar::ReadOnly && erased == EraseRule(attributes))
            ReadOnlyFileKept(path);
        else
            FileLeft(path, TextRef(), false, erased);
        return;
    }
    ErasedBytes += size;
    if (!Quiet) {
        WriteText(Output, DryRun ? TextRef("Would erase ") : TextRef("Erasing "));
        WriteText(Output, path);
        WriteLineEnd(Output);
    }
    ErasedCount += 1;
    if (!Quiet)
        TellHostName(path, DryRun);
}

// Takes the result of the oldest erase handed over and reports it; false
// when there is none to take (without `wait`, none done yet).
bool ReportErase(bool wait) {
    TakenErase taken;
    if (!TakeErase(taken, wait))
        return false;
    // Taking the pending code also clears a failed console write, so that
    // it cannot silence the lines after it.
    (void)TakeIoError();
    ReportFound(taken.Name, taken.Attributes, taken.Size, taken.Code);
    return true;
}

// The lines of the walk that never reached standard output, told in one
// line where the host has a user to tell: every erased file is listed, or
// counted as not listed. After a break only lines of erased files are
// written, and the lines lost are the last ones written, so that no more
// of them can be lost than files were listed.
void TellUnlisted() {
    uint32_t lost = LinesNotTaken(Output);
    (void)TakeIoError();
    uint32_t listed = ErasedCount > 0 ? static_cast<uint32_t>(ErasedCount) : 0;
    uint32_t unlisted = lost < listed ? lost : listed;
    if (unlisted == 0)
        return;
    LongText line;
    line.Length = 0;
    AppendNumber(line, unlisted);
    if (DryRun)
        Append(line, unlisted == 1 ? TextRef(" file that would be erased was not listed")
                                   : TextRef(" files that would be erased were not listed"));
    else
        Append(line, unlisted == 1 ? TextRef(" erased file was not listed") : TextRef(" erased files were not listed"));
    Append(line, ": the output was not read");
    TellHost(line);
}

// A break ends the run: the erases handed over and not yet started never
// are, and every one that is done is listed, in order, before the end, or
// counted as not listed where the output did not take its line.
void ReportErasesDone() {
    StopErases();
    while (ReportErase(true)) {
    }
    TellUnlisted();
}

}  // namespace

void EraseFound(const DirEntry& entry, PathString prefix) {
    PathString path;
    // A path cut to fit would name another file.
    if (!JoinPath(path, prefix, entry.Name)) {
        ReportErasesLeft();
        FileLeft(prefix, entry.Name, true, DosError::PathNotFound);
        return;
    }
    if (DryRun) {
        DosErrorCode checked = CheckErase(path);
        (void)TakeIoError();
        ReportFound(path, entry.Attributes, entry.Size, checked);
        return;
    }
    while (!HandOverErase(path, entry)) {
        if (!ReportErase(true))
            return;
    }
    while (ReportErase(false)) {
    }
}

void ReportErasesLeft() {
    while (ReportErase(true)) {
    }
}

void RunRemover() {
    SetUpAndConfirm();
    if (!Quiet) {
        WriteLine("");
        WriteLine("Searching for BAK files");
        WriteLine("");
    }
    WalkSkipAction = DirectoryLeft;
    WalkProgress = ShowWalkProgress;
    SetBreakCleanUp(ReportErasesDone);
    WalkTree(StartDir, MakeText<12>("*.bak"), AnyAttributes, EraseFound, RemoverWalkStatus);
    ReportErasesLeft();
    if (!Quiet)
        WriteLine("");
    if (DryRun) {
        WriteNumber(Output, ErasedCount);
        WriteText(Output, " *.BAK files using ");
        WriteNumber(Output, ErasedBytes);
        WriteText(Output, " bytes of disk drive space would be erased");
    } else {
        WriteText(Output, "Erased ");
        WriteNumber(Output, ErasedCount);
        WriteText(Output, " *.BAK files using ");
        WriteNumber(Output, ErasedBytes);
        WriteText(Output, " bytes of disk drive space");
    }
    WriteLineEnd(Output);
    TellWhatWasLeft();
    if (Strict && LeftReasonCount > 0)
        EndProgram(ExitSomethingLeft);
}
