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

// What a name holds, measured against the file this run expects there.
enum class Holds : uint8_t { ThatFile, NoFile, OtherFile, Unknown };

uint64_t OriginalFile;  // ACAD.PGP as this run opened it
uint64_t CopyFile;      // TEMP.PG$ as this run created it
bool CopyMade;

Holds WhatHolds(TextRef name, uint64_t expected, DosErrorCode& code) {
    uint64_t identity = 0;
    code = NameIdentity(name, identity);
    if (code == DosError::None)
        return identity == expected ? Holds::ThatFile : Holds::OtherFile;
    return code == DosError::FileNotFound ? Holds::NoFile : Holds::Unknown;
}

Holds WhatHolds(TextRef name, uint64_t expected) {
    DosErrorCode code = DosError::None;
    return WhatHolds(name, expected, code);
}

void WriteFailure(TextRef whatFailed, DosErrorCode code, TextRef outcome) {
    WriteText(Output, whatFailed);
    if (code != DosError::None) {
        WriteText(Output, " (DOS error ");
        WriteNumber(Output, code);
        WriteText(Output, ")");
    }
    WriteText(Output, outcome);
    WriteLineEnd(Output);
}

// A failure before this run erased ACAD.PGP. The copy goes only while
// ACAD.PGP verifiably still holds the file it was copied from (another run
// may have changed it, where nothing keeps runs apart); else TEMP.PG$, which
// may then be the only text left, is kept and the message says so. The erase
// of TEMP.PG$ takes only the file this run created there.
[[noreturn]] void GiveUp(TextRef whatFailed, DosErrorCode code) {
    CloseText(TempFile);
    (void)TakeIoError();
    Holds original = WhatHolds(PgpName, OriginalFile);
    if (!CopyMade) {
        WriteFailure(whatFailed, code, " - ACAD.PGP was not modified.");
    } else if (original == Holds::ThatFile) {
        (void)EraseFile(TempName);
        (void)TakeIoError();
        // A copy that stays (a folder where names may be added but not
        // removed) is named, so that no one takes it for another's.
        if (WhatHolds(TempName, CopyFile) == Holds::ThatFile)
            WriteFailure(whatFailed, code, " - ACAD.PGP was not modified; this run's TEMP.PG$ could not be erased.");
        else
            WriteFailure(whatFailed, code, " - ACAD.PGP was not modified.");
    } else if (WhatHolds(TempName, CopyFile) != Holds::ThatFile) {
        WriteFailure(whatFailed, code, " - another program has changed ACAD.PGP and TEMP.PG$.");
    } else if (original == Holds::Unknown) {
        WriteFailure(whatFailed, code,
                     " - ACAD.PGP was not modified; TEMP.PG$ is kept, as ACAD.PGP could not be checked.");
    } else {
        WriteFailure(whatFailed, code,
                     " - another program has changed ACAD.PGP; what was copied of it is in TEMP.PG$.");
    }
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

// Brings the directory's new entries to the disk once ACAD.PGP holds the
// copy, and ends the run: a failed commit only says that the disk may not
// have them yet.
[[noreturn]] void EndInstalled() {
    DosErrorCode code = CommitDirectory(PgpName);
    (void)TakeIoError();
    if (code != DosError::None) {
        WriteFailure("ACAD.PGP holds the TORQIN! commands, but the disk reported an error", code, " - check the disk.");
        EndProgram(ExitFailed);
    }
    EndWith("Installation Complete", ExitNormal);
}

// Where the filesystem can swap two names in one step, the copy takes the
// name ACAD.PGP that way and the original, now under TEMP.PG$, is erased:
// the name is never free for another program to take, as it is between an
// erase and a rename. Returns where there is no such step, having changed
// nothing; ends the run otherwise.
void ExchangeIntoPlace() {
    // DOS refuses to erase a read-only ACAD.PGP, and so the run must not
    // replace one.
    DosErrorCode code = CheckErase(PgpName);
    if (code != DosError::None)
        GiveUp("Unable to replace ACAD.PGP", code);
    code = ExchangeFiles(TempName, PgpName);
    (void)TakeIoError();
    if (code == DosError::InvalidFunction)
        return;
    if (code != DosError::None)
        GiveUp("Unable to replace ACAD.PGP", code);
    Holds old = WhatHolds(TempName, OriginalFile, code);
    if (old == Holds::ThatFile) {
        code = EraseFile(TempName);
        (void)TakeIoError();
        // An erase that reports an error may still have done its work.
        if (code != DosError::None)
            old = WhatHolds(TempName, OriginalFile);
        else
            old = Holds::NoFile;
    }
    switch (old) {
    case Holds::NoFile:
        EndInstalled();
    case Holds::ThatFile:
    case Holds::Unknown:
        WriteFailure("ACAD.PGP holds the TORQIN! commands, but the old ACAD.PGP could not be erased", code,
                     " - it is kept as TEMP.PG$.");
        EndProgram(ExitFailed);
    case Holds::OtherFile:
        WriteFailure("ACAD.PGP holds the TORQIN! commands, but another program had changed ACAD.PGP", DosError::None,
                     " - what stood under that name is kept as TEMP.PG$.");
        EndProgram(ExitFailed);
    }
}

// Whether TEMP.PG$ ends with the ten entries, as the copy of a run that was
// cut short between the erase of ACAD.PGP and the rename does: the only
// text of the user's definitions, then. `inUse` when another run holds it:
// its copy, about to take the name ACAD.PGP.
bool TempHoldsTheCommands(bool& inUse) {
    OpenText(TempFile, TempName);
    DosErrorCode code = TakeIoError();
    inUse = code == DosError::SharingViolation;
    if (code != DosError::None)
        return false;
    unsigned matched = 0;
    while (!AtEndOfText(TempFile) && !IoErrorPending()) {
        ReadText(TempFile, PgpLine);
        bool whole = AtEndOfLine(TempFile);
        while (!AtEndOfLine(TempFile) && !IoErrorPending())
            ReadText(TempFile, PgpLine);
        ReadLineEnd(TempFile);
        if (whole && matched < ProductEntryCount && TextEqual(PgpLine, ProductEntries[matched]))
            ++matched;
        else
            matched = whole && TextEqual(PgpLine, ProductEntries[0]) ? 1 : 0;
    }
    bool read = !IoErrorPending();
    CloseText(TempFile);
    (void)TakeIoError();
    return read && matched == ProductEntryCount;
}

[[noreturn]] void RefuseInstalled() {
    CloseText(TempFile);
    (void)EraseFile(TempName);
    (void)TakeIoError();
    EndWith("TORQIN! has been installed already. ACAD.PGP was not modified.", ExitRefused);
}

// A break before ACAD.PGP is erased ends the run as one that never began:
// the copy goes with it, as with the failures before the erase, and on the
// same condition: only while ACAD.PGP still holds the file it was copied
// from.
void DropCopy() {
    if (TempFile.Mode != TextMode::Closed)
        CloseText(TempFile);
    (void)TakeIoError();
    if (CopyMade && WhatHolds(PgpName, OriginalFile) == Holds::ThatFile)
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
    // Only a missing or refused ACAD.PGP is a refusal; descriptors or
    // memory that ran out, or a disk that failed, are failures.
    if (code == DosError::FileNotFound || code == DosError::PathNotFound || code == DosError::AccessDenied) {
        // A missing ACAD.PGP beside a complete TEMP.PG$ is a run cut short
        // before its rename: the definitions are there, and that copy is
        // never replaced.
        bool copyInUse = false;
        if (code == DosError::FileNotFound && TempHoldsTheCommands(copyInUse)) {
            WriteConsoleLine("Unable to open the file ACAD.PGP - Cannot continue");
            EndWith("TEMP.PG$ holds the definitions and the TORQIN! commands from a run that was cut short; "
                    "rename it to ACAD.PGP.",
                    ExitRefused);
        }
        // Another run is between its erase of ACAD.PGP and the rename of its
        // copy.
        if (copyInUse)
            EndWith("ACAD.PGP is in use by another program - ACAD.PGP was not modified.", ExitFailed);
        EndWith("Unable to open the file ACAD.PGP - Cannot continue", ExitRefused);
    }
    if (code != DosError::None) {
        WriteFailure("Cannot open ACAD.PGP", code, " - ACAD.PGP was not modified.");
        EndProgram(ExitFailed);
    }

    code = FileIdentity(PgpFile.Handle, OriginalFile);
    if (code != DosError::None) {
        WriteFailure("Cannot read ACAD.PGP", code, " - ACAD.PGP was not modified.");
        EndProgram(ExitFailed);
    }

    // The create and the clean-up that goes with it are one step for a
    // break: DOS may notice one while the create is still finding out what
    // it opened, and the copy must not outlive it. Where nothing keeps runs
    // apart, a TEMP.PG$ may be another run's copy and is left alone.
    HoldBreaks();
    CreateText(TempFile, TempName);
    if (!IoErrorPending()) {
        CopyMade = true;
        SetBreakCleanUp(DropCopy);
    }
    ReleaseBreaks();
    code = TakeIoError();
    if (code == DosError::SharingViolation)
        EndWith("TEMP.PG$ is in use by another program, or left by one that stopped - ACAD.PGP was not modified.",
                ExitFailed);
    if (code != DosError::None)
        GiveUp("Cannot create TEMP.PG$", code);
    code = FileIdentity(TempFile.Handle, CopyFile);
    if (code != DosError::None)
        GiveUp("Cannot create TEMP.PG$", code);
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

    // The copy is complete; it must still be the one named TEMP.PG$ before
    // the original goes.
    switch (WhatHolds(TempName, CopyFile, code)) {
    case Holds::ThatFile:
        break;
    case Holds::Unknown:
        GiveUp("Cannot find TEMP.PG$", code);
    case Holds::NoFile:
    case Holds::OtherFile:
        GiveUp("TEMP.PG$ was changed by another program", DosError::None);
    }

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

    ExchangeIntoPlace();
    code = EraseFile(PgpName);
    (void)TakeIoError();
    if (code != DosError::None) {
        // What the name holds tells what the failure means. A failed erase
        // may have done its work (an unlink that reports ENOENT for a file
        // it removed, as NFS can), or left the file under a name DOS never
        // sees: with no ACAD.PGP the complete copy goes on to take the name.
        switch (WhatHolds(PgpName, OriginalFile)) {
        case Holds::ThatFile:
            GiveUp("Unable to replace ACAD.PGP", code);
        case Holds::NoFile:
            break;
        case Holds::OtherFile:
            WriteFailure("Unable to replace ACAD.PGP", code,
                         " - another program has replaced ACAD.PGP; the definitions are in TEMP.PG$.");
            EndProgram(ExitFailed);
        case Holds::Unknown:
            WriteFailure("Unable to replace ACAD.PGP", code,
                         " - ACAD.PGP could not be checked; the definitions are also in TEMP.PG$.");
            EndProgram(ExitFailed);
        }
    }

    code = RenameFile(TempName, PgpName);
    (void)TakeIoError();
    if (code != DosError::None) {
        // ACAD.PGP is gone; the copy is the only text of the definitions.
        // A rename that was done although it failed leaves the copy under
        // the new name.
        if (WhatHolds(PgpName, CopyFile) == Holds::ThatFile) {
            WriteFailure("ACAD.PGP holds the TORQIN! commands, but the disk reported an error", code,
                         " - check the disk.");
            EndProgram(ExitFailed);
        }
        if (WhatHolds(PgpName, CopyFile) == Holds::OtherFile) {
            WriteFailure("Unable to rename TEMP.PG$", code,
                         " - another program has put a file named ACAD.PGP in place of the erased one; both are "
                         "kept, and the definitions are in TEMP.PG$.");
            EndProgram(ExitFailed);
        }
        Holds copy = WhatHolds(TempName, CopyFile);
        if (copy == Holds::OtherFile || copy == Holds::NoFile) {
            WriteFailure("Unable to rename TEMP.PG$", code,
                         " - another program has replaced TEMP.PG$, and ACAD.PGP was erased.");
            EndProgram(ExitFailed);
        }
        WriteFailure("Unable to rename TEMP.PG$", code, " - the definitions are in TEMP.PG$; rename it to ACAD.PGP.");
        EndProgram(ExitFailed);
    }
    EndInstalled();
}
