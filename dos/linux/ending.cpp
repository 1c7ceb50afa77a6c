// Linux back end: may use _exit, the writing behind of standard output
// (writebehind.h), the progress line (progress.h) and the break hooks
// (hooks.h).
//
// The end of a run. Standard output written behind is written out before
// the hooks go back, while a break can still end the wait for its reader.
#include <unistd.h>

#include "dos/linux/hooks.h"
#include "dos/linux/progress.h"
#include "dos/linux/writebehind.h"
#include "dos/platform.h"

void Platform::GiveBackHooks() {
    EndWritingBehind(true);
    GiveBackBreakHooks();
}

void Platform::Terminate(uint8_t exitCode) {
    // With the hooks given back a break could no longer end a wait.
    EndWritingBehind(false);
    ClearProgress();
    _exit(exitCode);
}
