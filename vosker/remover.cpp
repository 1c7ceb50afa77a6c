#include "vosker/remover.h"

#include "dos/program.h"
#include "dos/textfile.h"
#include "vosker/walker.h"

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
    WriteLine(CenterText("VOSKER - BAKup file removal  Version 1.0", ' ', BannerWidth));
    WriteLine(CenterText("Free to copy, with no warranty of any kind", ' ', BannerWidth));
    WriteLine("");
    WriteLine("To be distributed with the TORQIN! package");
    WriteLine("ALL *.BAK files will be deleted.");
    WriteLine("Press <ENTER> to proceed, CTRL^Break to stop.");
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

void EraseFound(const DirEntry& entry, PathString prefix) {
    PathString path;
    // A path cut to fit would name another file.
    if (!JoinPath(path, prefix, entry.Name))
        return;
    uint32_t size = entry.Size;
    DosErrorCode erased = EraseFile(path);
    // The erase's own result decides. Taking the pending code also clears a
    // failed console write, so that it cannot silence the lines after it.
    (void)TakeIoError();
    if (erased != DosError::None)
        return;
    ErasedBytes += size;
    WriteText(Output, "Erasing ");
    WriteText(Output, path);
    WriteLineEnd(Output);
    ErasedCount += 1;
}

void RunRemover() {
    SetUpAndConfirm();
    WriteLine("");
    WriteLine("Searching for BAK files");
    WriteLine("");
    WalkTree(StartDir, MakeText<12>("*.bak"), AnyAttributes, EraseFound, RemoverWalkStatus);
    WriteLine("");
    WriteText(Output, "Erased ");
    WriteNumber(Output, ErasedCount);
    WriteText(Output, " *.BAK files using ");
    WriteNumber(Output, ErasedBytes);
    WriteText(Output, " bytes of disk drive space");
    WriteLineEnd(Output);
}
