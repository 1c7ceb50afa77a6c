// Linux back end: may use POSIX signals and _exit.
//
// The break keys are SIGINT, which only sets a flag. SA_RESTART is left
// off, so a blocking system call returns at once and the layer, which checks
// the flag around every operation, ends the program. SIGPIPE is ignored, so
// a broken standard output is just a failing write. DOS's critical-error
// hook has no counterpart here: host errors already come back as codes.
#include <signal.h>
#include <unistd.h>

#include "dos/platform.h"

namespace {

volatile sig_atomic_t BreakFlag = 0;
struct sigaction PreviousInterrupt;
struct sigaction PreviousPipe;

void OnInterrupt(int) {
    BreakFlag = 1;
}

}  // namespace

void Platform::TakeOverHooks() {
    BreakFlag = 0;
    struct sigaction action = {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    sigaction(SIGINT, &action, &PreviousInterrupt);
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, &PreviousPipe);
}

void Platform::GiveBackHooks() {
    sigaction(SIGINT, &PreviousInterrupt, nullptr);
    sigaction(SIGPIPE, &PreviousPipe, nullptr);
}

bool Platform::BreakRequested() {
    return BreakFlag != 0;
}

void Platform::Terminate(uint8_t exitCode) {
    _exit(exitCode);
}
