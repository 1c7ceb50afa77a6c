#include "dos/platform.h"
#include "dos/program.h"

// Kept apart from the end path so that code linked without a program (the
// tests) does not need a ProgramMain.
void RunProgram() {
    Platform::TakeOverHooks();
    AttachText(Input, StandardInputHandle, TextMode::Input);
    AttachText(Output, StandardOutputHandle, TextMode::Output);
    ProgramMain();
    EndProgram(ExitNormal);
}
