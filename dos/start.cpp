#include "dos/platform.h"
#include "dos/program.h"

// Kept apart from the end path so that code linked without a program (the
// tests) does not need a ProgramMain.
void RunProgram(bool help) {
    Platform::TakeOverHooks();
    AttachText(Input, StandardInputHandle, TextMode::Input);
    AttachText(Output, StandardOutputHandle, TextMode::Output);
    if (help)
        ProgramHelp();
    else
        ProgramMain();
    EndProgram(ExitNormal);
}
