// Linux back end: may use POSIX signals and poll, and the pools' wake on a
// break (pool.h).
//
// The break keys are SIGINT; SIGTERM and SIGHUP end a program the same way,
// so that its end path still lists what it did. Each only sets a flag.
// SA_RESTART is left off, so a blocking system call returns at once and the
// layer, which checks the flag around its operations, ends the program.
// SIGPIPE is ignored, so a broken standard output is just a failing write.
// DOS's critical-error hook has no counterpart here: host errors already
// come back as codes.
#include "dos/linux/hooks.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

#include "dos/linux/pool.h"
#include "dos/platform.h"

namespace {

constexpr int BreakSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr unsigned BreakSignalCount = sizeof BreakSignals / sizeof BreakSignals[0];

volatile sig_atomic_t BreakFlag = 0;
bool HooksTaken = false;
struct sigaction PreviousBreak[BreakSignalCount];
struct sigaction PreviousPipe;

// A sleep of the program's thread on a pool's event (pool.h) is ended too.
void OnBreak(int) {
    BreakFlag = 1;
    WakeOnBreak();
}

// When the while after a break began, in milliseconds of the monotonic
// clock plus one; 0 before it.
std::atomic<int64_t> GraceBegan{0};

int64_t NowInMilliseconds() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000 + 1;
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

void GiveBackBreakHooks() {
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

int OutputGraceLeft() {
    int64_t now = NowInMilliseconds();
    int64_t began = 0;
    if (GraceBegan.compare_exchange_strong(began, now))
        began = now;
    int64_t left = began + OutputGraceAfterBreak - now;
    return left > 0 ? static_cast<int>(left) : 0;
}

bool AwaitRoomAfterBreak(int fd) {
    for (;;) {
        struct pollfd wanted = {fd, POLLOUT, 0};
        int answer = poll(&wanted, 1, OutputGraceLeft());
        if (answer > 0)
            return true;
        // Another break, or SIGTERM after the break, interrupts the wait
        // but does not shorten it.
        if (answer == 0 || errno != EINTR || OutputGraceLeft() == 0)
            return false;
    }
}

uint32_t CountLineEnds(const char* bytes, size_t count) {
    uint32_t lineEnds = 0;
    const char* end = bytes + count;
    for (const char* at = bytes; (at = static_cast<const char*>(memchr(at, '\n', static_cast<size_t>(end - at)))) != nullptr;
         ++at)
        ++lineEnds;
    return lineEnds;
}
