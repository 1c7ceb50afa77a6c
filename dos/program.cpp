#include "dos/program.h"

#include "dos/platform.h"

TextFile Input;
TextFile Output;

namespace {
// Set once the end path runs, so that its own flush of standard output
// cannot start the end path again when a break arrives meanwhile.
bool Ending = false;
unsigned HeldBreaks = 0;
BreakCleanUp CleanUpOnBreak = nullptr;
}  // namespace

void EndProgram(uint8_t exitCode) {
    Ending = true;
    if (exitCode == ExitBreak && CleanUpOnBreak != nullptr) {
        BreakCleanUp cleanUp = CleanUpOnBreak;
        CleanUpOnBreak = nullptr;
        cleanUp();
    }
    CloseText(Input);
    CloseText(Output);
    Platform::GiveBackHooks();
    Platform::Terminate(exitCode);
}

bool IsEnding() {
    return Ending;
}

void CheckBreak() {
    if (!Ending && HeldBreaks == 0 && Platform::BreakRequested())
        EndProgram(ExitBreak);
}

void HoldBreaks() {
    ++HeldBreaks;
}

void ReleaseBreaks() {
    if (HeldBreaks > 0)
        --HeldBreaks;
}

bool BreaksHeld() {
    return HeldBreaks != 0;
}

void SetBreakCleanUp(BreakCleanUp cleanUp) {
    CleanUpOnBreak = cleanUp;
}
