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

void CheckStep(TextRef whatFailed) {
    DosErrorCode code = TakeIoError();
    if (code != DosError::None)
        GiveUp(whatFailed, code);
}

// Copies one line of ACAD.PGP, however long, in pieces that fit PgpLine;
// stops the run at a line that begins with the marker.
void CopyLine() {
    ReadText(PgpFile, PgpLine);
    CheckStep("Cannot read ACAD.PGP");
    if (TextStartsWith(PgpLine, InstalledMarker)) {
        CloseText(TempFile);
        (void)EraseFile(TempName);
        (void)TakeIoError();
        EndWith("TORQIN! has been installed already. ACAD.PGP was not modified.", ExitRefused);
    }
    WriteText(TempFile, PgpLine);
    CheckStep("Cannot write TEMP.PG$");
    while (!AtEndOfLine(PgpFile)) {
        CheckStep("Cannot read ACAD.PGP");
        ReadText(PgpFile, PgpLine);
        CheckStep("Cannot read ACAD.PGP");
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

    OpenText(PgpFile, PgpName);
    if (TakeIoError() != DosError::None)
        EndWith("Unable to open the file ACAD.PGP - Cannot continue", ExitRefused);

    CreateText(TempFile, TempName);
    CheckStep("Cannot create TEMP.PG$");
    DosErrorCode code = MatchOwnership(PgpFile.Handle, TempFile.Handle);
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
    // Closing hands over the rest of the copy and brings it to the disk; a
    // failure here still leaves the original in place.
    CloseText(TempFile);
    CheckStep("Cannot write TEMP.PG$");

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
    EndWith("Installation Complete", ExitNormal);
}
