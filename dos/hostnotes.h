// What a host build (Linux, Windows) tells its user on standard error beside
// the DOS program's own output, the part that is the same on every host:
// when the progress line of a walk is due, and what it says. Each back end
// reads its own clock, knows whether standard error is a terminal or
// console, and writes and clears the line (platform.h, ShowProgress).
//
// The line shows once the walk has gone on for a second, and is redrawn at
// most five times a second.
#pragma once

#include <stdint.h>

struct ProgressTimer {
    bool Started;
    bool Shown;
    int64_t StartedAt;  // milliseconds of the back end's monotonic clock
    int64_t DrawnAt;
};

enum class ProgressStep : uint8_t { Started, Wait, Draw };

// What to do at `now`: the first call starts the timer (and the back end
// learns then whether it may draw at all).
[[nodiscard]] ProgressStep NextProgressStep(ProgressTimer& timer, int64_t now);
void ProgressDrawn(ProgressTimer& timer, int64_t now);

// "vosker: 12 directories searched, 3400 entries seen, 56 files erased",
// cut to fit `capacity` with its zero; answers its length.
unsigned FormatProgress(char* line, unsigned capacity, const char* program, uint32_t directories, uint32_t entries,
                        uint32_t erased, bool dryRun);
