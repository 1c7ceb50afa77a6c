#include "install/installer.h"

#include "dos/dos.h"
#include "dos/program.h"
#include "dos/textfile.h"

const TextRef ProductEntries[ProductEntryCount] = {
    "TQ,TQ /N,300000,,0",          "AH,TQ /N /AH,300000,,0", "LH,TQ /N /LH,300000,,0", "CN,TQ /N /CN,300000,,0",
    "CBP,TQ /N /CBP,300000,,0",    "EE,TQ /N /EE,300000,,0", "EZ,TQ /N /EZ,300000,,0", "INSB,TQ /N /INSB,300000,,0",
    "EL,TQ /N /EL,300000,,0",      "LL,TQ /N /LL,300000,,0",
};

const TextRef InstalledMarker = "TQ,";

namespace {

const TextRef PgpName = "ACAD.PGP";
const TextRef TempName = "TEMP.PG$";

TextFile PgpFile;
TextFile TempFile;
LongText PgpLine;

// Console writes are not checked, and a failed one must not linger as the
// pending code that the next file operation is judged by.
void WriteConsoleLine(TextRef text) {
    WriteText(Output, text);
    WriteLineEnd(Output);
    (void)TakeIoError();
}

[[noreturn]] void EndWith(TextRef message, uint8_t exitCode) {
    WriteConsoleLine(message);
    EndProgram(exitCode);
}

// A failure before ACAD.PGP was touched: the copy goes, the original stays.
[[noreturn]] void GiveUp(TextRef whatFailed, DosErrorCode code) {
    CloseText(TempFile);
    (void)EraseFile(TempName);
    (void)TakeIoError();
    WriteText(Output, whatFailed);
    WriteText(Output, " (DOS error ");
    WriteNumber(Output, code);
    WriteText(Output, ") - ACAD.PGP was not modified.");
    WriteLineEnd(Output);
    EndProgram(ExitFailed);
}

// Where the marker may begin: at the start of a line, and after an LF inside
// one, since a file written on Linux ends its lines with LF alone and DOS
// reads it as one long line. Counts the marker characters matched so far,
// or NotAtLineStart.
constexpr int NotAtLineStart = -1;
int MarkerMatched;

bool ShowsInstallation(TextRef piece) {
    for (unsigned i = 0; i < piece.Length; ++i) {
        char c = piece.Chars[i];
        if (MarkerMatched != NotAtLineStart) {
            if (c == InstalledMarker.Chars[MarkerMatched])
                ++MarkerMatched;
            else
                MarkerMatched = NotAtLineStart;
            if (MarkerMatched == static_cast<int>(InstalledMarker.Length))
                return true;
        }
        if (c == '\n')
            MarkerMatched = 0;
    }
    return false;
}

[[noreturn]] void RefuseInstalled() {
    CloseText(TempFile);
    (void)EraseFile(TempName);
    (void)TakeIoError();
    EndWith("TORQIN! has been installed already. ACAD.PGP was not modified.", ExitRefused);
}

// A break before ACAD.PGP is erased ends the run as one that never began:
// the copy goes with it, as with the failures before the erase.
void DropCopy() {
    if (TempFile.Mode != TextMode::Closed)
        CloseText(TempFile);
    (void)EraseFile(TempName);
    (void)TakeIoError();
}

void CheckStep(TextRef whatFailed) {
    DosErrorCode code = TakeIoError();
    if (code != DosError::None)
        GiveUp(whatFailed, code);
}

// Copies one line of ACAD.PGP, however long, in pieces that fit PgpLine;
// stops the run where the marker begins a line.
void CopyLine() {
    MarkerMatched = 0;
    ReadText(PgpFile, PgpLine);
    CheckStep("Cannot read ACAD.PGP");
    if (ShowsInstallation(PgpLine))
        RefuseInstalled();
    WriteText(TempFile, PgpLine);
    CheckStep("Cannot write TEMP.PG$");
    while (!AtEndOfLine(PgpFile)) {
        CheckStep("Cannot read ACAD.PGP");
        ReadText(PgpFile, PgpLine);
        CheckStep("Cannot read ACAD.PGP");
        if (ShowsInstallation(PgpLine))
            RefuseInstalled();
        WriteText(TempFile, PgpLine);
        CheckStep("Cannot write TEMP.PG$");
    }
    CheckStep("Cannot read ACAD.PGP");
    ReadLineEnd(PgpFile);
    CheckStep("Cannot read ACAD.PGP");
    WriteLineEnd(TempFile);
    CheckStep("Cannot write TEMP.PG$");
}

}  // namespace

void RunInstaller() {
    WriteConsoleLine("");
    WriteConsoleLine("Installation for TORQIN! Ver 2.5");
    WriteConsoleLine("Adds the TORQIN! commands to the ACAD.PGP of this directory");
    WriteConsoleLine("");

    // The open keeps other runs away from ACAD.PGP until this one ends; one
    // that finds it taken changes nothing, not even TEMP.PG$.
    OpenText(PgpFile, PgpName);
    DosErrorCode code = TakeIoError();
    if (code == DosError::SharingViolation)
        EndWith("ACAD.PGP is in use by another program - ACAD.PGP was not modified.", ExitFailed);
    if (code != DosError::None)
        EndWith("Unable to open the file ACAD.PGP - Cannot continue", ExitRefused);

    // The create and the clean-up that goes with it are one step for a
    // break: DOS may notice one while the create is still finding out what
    // it opened, and the copy must not outlive it.
    HoldBreaks();
    CreateText(TempFile, TempName);
    if (!IoErrorPending())
        SetBreakCleanUp(DropCopy);
    ReleaseBreaks();
    CheckStep("Cannot create TEMP.PG$");
    code = MatchOwnership(PgpFile.Handle, TempFile.Handle);
    if (code != DosError::None)
        GiveUp("Cannot give TEMP.PG$ the owner of ACAD.PGP", code);

    while (!AtEndOfText(PgpFile)) {
        CheckStep("Cannot read ACAD.PGP");
        CopyLine();
    }
    CheckStep("Cannot read ACAD.PGP");

    for (TextRef entry : ProductEntries) {
        WriteText(TempFile, entry);
        WriteLineEnd(TempFile);
    }
    CheckStep("Cannot write TEMP.PG$");

    CloseText(PgpFile);
    CheckStep("Cannot close ACAD.PGP");
    // Closing hands over the rest of the copy and brings it to the disk, and
    // the commit its name; a failure here still leaves the original in place.
    CloseText(TempFile);
    CheckStep("Cannot write TEMP.PG$");
    code = CommitDirectory(TempName);
    (void)TakeIoError();
    if (code != DosError::None)
        GiveUp("Cannot write TEMP.PG$", code);

    // The erase is the point of no return: from it on, the copy is the only
    // text of the user's definitions until the rename has put it in place.
    // A break that came before it ends the run here, with nothing changed;
    // one that comes later is held to the end and then dropped, since the
    // work it would cut short is what keeps the definitions. The run ends
    // as if there had been no break, and its message and exit code say what
    // is on disk.
    CheckBreak();
    SetBreakCleanUp(nullptr);
    HoldBreaks();
    code = EraseFile(PgpName);
    (void)TakeIoError();
    if (code != DosError::None)
        GiveUp("Unable to replace ACAD.PGP", code);

    code = RenameFile(TempName, PgpName);
    (void)TakeIoError();
    if (code != DosError::None) {
        // ACAD.PGP is gone: TEMP.PG$ is now the only text of the definitions.
        WriteText(Output, "Unable to rename TEMP.PG$ (DOS error ");
        WriteNumber(Output, code);
        WriteText(Output, ") - the definitions are in TEMP.PG$; rename it to ACAD.PGP.");
        WriteLineEnd(Output);
        EndProgram(ExitFailed);
    }
    // The rename is done: ACAD.PGP holds the commands, whatever the commit
    // answers; a failed one only says that the disk may not have them yet.
    code = CommitDirectory(PgpName);
    (void)TakeIoError();
    if (code != DosError::None) {
        WriteText(Output, "ACAD.PGP holds the TORQIN! commands, but the disk reported an error (DOS error ");
        WriteNumber(Output, code);
        WriteText(Output, ") - check the disk.");
        WriteLineEnd(Output);
        EndProgram(ExitFailed);
    }
    EndWith("Installation Complete", ExitNormal);
}
