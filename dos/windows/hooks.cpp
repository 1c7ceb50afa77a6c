// Windows back end: may use the Win32 API's console control handler,
// threads and process end.
//
// Ctrl-C, Ctrl-Break and the closing of the console window (or the end of
// the session) are a break. The handler runs on a thread of its own that
// Windows starts: it sets the flag, cancels a read of the program's thread
// that waits for input, and lets the program's thread end the run through
// the common end path at its next service. For a close Windows ends the
// process as soon as the handler returns, so the handler then waits: the
// program's thread ends the process itself, through the end path, and
// Windows' own time limit is the bound of that wait.
#include "dos/platform.h"
#include "dos/windows/internal.h"

namespace {

volatile LONG Broken = 0;
HANDLE ProgramThread = nullptr;

BOOL WINAPI OnControl(DWORD event) {
    InterlockedExchange(&Broken, 1);
    if (ProgramThread != nullptr)
        CancelSynchronousIo(ProgramThread);
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT)
        Sleep(INFINITE);
    return TRUE;
}

}  // namespace

bool BreakArrived() {
    return InterlockedCompareExchange(&Broken, 0, 0) != 0;
}

void Platform::TakeOverHooks() {
    DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &ProgramThread, 0, FALSE,
                    DUPLICATE_SAME_ACCESS);
    // A disk error never asks the user: the call at hand fails.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    SetConsoleCtrlHandler(OnControl, TRUE);
}

void Platform::GiveBackHooks() {
    // The handler stays: a break during the end path only waits for its end.
}

bool Platform::BreakRequested() {
    return BreakArrived();
}

void Platform::Terminate(uint8_t exitCode) {
    ClearProgress();
    ExitProcess(exitCode);
}
