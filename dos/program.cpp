#include "dos/program.h"

#include "dos/platform.h"

TextFile Input;
TextFile Output;

namespace {
// Set once the end path runs, so that its own flush of standard output
// cannot start the end path again when a break arrives meanwhile.
bool Ending = false;
}  // namespace

void EndProgram(uint8_t exitCode) {
    Ending = true;
    CloseText(Input);
    CloseText(Output);
    Platform::GiveBackHooks();
    Platform::Terminate(exitCode);
}

bool IsEnding() {
    return Ending;
}

void CheckBreak() {
    if (!Ending && Platform::BreakRequested())
        EndProgram(ExitBreak);
}
