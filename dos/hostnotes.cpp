// The host builds' progress line (hostnotes.h).
#include "dos/hostnotes.h"

#include <stdio.h>

namespace {

constexpr int64_t ShowAfter = 1000;
constexpr int64_t RedrawEvery = 200;

}  // namespace

ProgressStep NextProgressStep(ProgressTimer& timer, int64_t now) {
    if (!timer.Started) {
        timer.Started = true;
        timer.StartedAt = now;
        return ProgressStep::Started;
    }
    if (now - timer.StartedAt < ShowAfter || (timer.Shown && now - timer.DrawnAt < RedrawEvery))
        return ProgressStep::Wait;
    return ProgressStep::Draw;
}

void ProgressDrawn(ProgressTimer& timer, int64_t now) {
    timer.Shown = true;
    timer.DrawnAt = now;
}

unsigned FormatProgress(char* line, unsigned capacity, const char* program, uint32_t directories, uint32_t entries,
                        uint32_t erased, bool dryRun) {
    int length = snprintf(line, capacity, "%s: %u directories searched, %u entries seen, %u files %s", program,
                          directories, entries, erased, dryRun ? "to erase" : "erased");
    if (length <= 0)
        return 0;
    return static_cast<unsigned>(length) < capacity ? static_cast<unsigned>(length) : capacity - 1;
}
