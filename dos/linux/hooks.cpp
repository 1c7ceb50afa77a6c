// Linux back end: may use POSIX signals, poll, _exit and the writing behind
// of standard output (writebehind.h).
//
// The break keys are SIGINT; SIGTERM and SIGHUP end a program the same way,
// so that its end path still lists what it did. Each only sets a flag.
// SA_RESTART is left off, so a blocking system call returns at once and the
// layer, which checks the flag around its operations, ends the program.
// SIGPIPE is ignored, so a broken standard output is just a failing write.
// DOS's critical-error hook has no counterpart here: host errors already
// come back as codes. Standard output written behind is written out before
// the hooks go back, while a break can still end the wait for its reader.
#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include "dos/linux/internal.h"
#include "dos/linux/writebehind.h"
#include "dos/platform.h"

namespace {

constexpr int BreakSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr unsigned BreakSignalCount = sizeof BreakSignals / sizeof BreakSignals[0];

volatile sig_atomic_t BreakFlag = 0;
bool HooksTaken = false;
struct sigaction PreviousBreak[BreakSignalCount];
struct sigaction PreviousPipe;

void OnBreak(int) {
    BreakFlag = 1;
}

}  // namespace

void Platform::TakeOverHooks() {
    BreakFlag = 0;
    struct sigaction action = {};
    action.sa_handler = OnBreak;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    for (unsigned i = 0; i < BreakSignalCount; ++i)
        sigaction(BreakSignals[i], &action, &PreviousBreak[i]);
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, &PreviousPipe);
    HooksTaken = true;
}

void Platform::GiveBackHooks() {
    EndWritingBehind(true);
    HooksTaken = false;
    // A break from here on would find the signal's own action back in place
    // and kill the program under an exit status that is not the one the
    // end path chose; held back, it dies with the process.
    sigset_t blocked;
    sigemptyset(&blocked);
    for (int signal : BreakSignals)
        sigaddset(&blocked, signal);
    sigprocmask(SIG_BLOCK, &blocked, nullptr);
    for (unsigned i = 0; i < BreakSignalCount; ++i)
        sigaction(BreakSignals[i], &PreviousBreak[i], nullptr);
    sigaction(SIGPIPE, &PreviousPipe, nullptr);
}

bool BreakHooksTaken() {
    return HooksTaken;
}

bool Platform::BreakRequested() {
    return BreakFlag != 0;
}

bool WaitUntilReady(int fd, short events, int milliseconds) {
    sigset_t blocked, previous;
    sigemptyset(&blocked);
    for (int signal : BreakSignals)
        sigaddset(&blocked, signal);
    // With the break signals held back, one that lands between the test of
    // the flag and the wait interrupts the wait instead of going unseen.
    sigprocmask(SIG_BLOCK, &blocked, &previous);
    struct pollfd wanted = {fd, events, 0};
    bool ready;
    if (BreakFlag != 0) {
        ready = poll(&wanted, 1, 0) > 0;
    } else {
        sigset_t waiting = previous;
        for (int signal : BreakSignals)
            sigdelset(&waiting, signal);
        // Any answer but a break lets the caller's own call find out.
        struct timespec bound = {milliseconds / 1000, (milliseconds % 1000) * 1000000L};
        ready = ppoll(&wanted, 1, milliseconds < 0 ? nullptr : &bound, &waiting) > 0 || BreakFlag == 0;
    }
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    return ready;
}

void Platform::Terminate(uint8_t exitCode) {
    // With the hooks given back a break could no longer end a wait.
    EndWritingBehind(false);
    ClearProgress();
    _exit(exitCode);
}
