// Linux back end: may use POSIX calls (write, isatty, clock_gettime), the
// writing behind of standard output (writebehind.h) and the C library's
// formatting and string helpers.
//
// What the run tells its user on standard error beside the DOS program's
// own output: lines that name the program, and the progress of a walk,
// rewritten in place on one line of a terminal. The progress line shows
// only where standard error is a terminal and once the walk has gone on for
// a second; any other output, and the end of the program, clear it first,
// so that it never stands in another line's way nor stays behind.
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "dos/linux/internal.h"
#include "dos/linux/writebehind.h"
#include "dos/platform.h"

const char* HostProgramName = "vosker";

namespace {

constexpr int64_t Second = 1000 * 1000 * 1000;
constexpr int64_t ShowAfter = Second;
constexpr int64_t RedrawEvery = Second / 5;

enum class Terminal : uint8_t { Unknown, Yes, No };

Terminal ErrorIsTerminal = Terminal::Unknown;
bool Started = false;
bool Shown = false;
int64_t StartedAt = 0;
int64_t DrawnAt = 0;

// A walk reports every entry: the coarse clock is read without a system
// call, and its few milliseconds of grain do not matter here.
int64_t Now() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return static_cast<int64_t>(now.tv_sec) * Second + now.tv_nsec;
}

// After a break a reader of standard error that stalled (the same pipe as
// standard output's, say) holds the end no longer than the while that the
// output gets: each write waits for room within it, and the line is given
// up once it has passed.
void WriteAll(const char* text, size_t length) {
    while (length > 0) {
        if (Platform::BreakRequested() && !AwaitRoomAfterBreak(2))
            return;
        ssize_t written = write(2, text, length);
        if (written <= 0)
            return;
        text += written;
        length -= static_cast<size_t>(written);
    }
}

}  // namespace

void ClearProgress() {
    if (!Shown)
        return;
    Shown = false;
    // Back to the start of the line, and erase to its end.
    WriteAll("\r\033[K", 4);
}

void TellOnStandardError(const char* first, const char* second, const char* third) {
    ClearProgress();
    // Where both go to one file or pipe, the line comes after the output
    // written before it, as it did when every write was the program's own.
    CatchUpBeforeStandardError();
    // One write for the whole line where it fits, so that lines of other
    // writers to the same output do not cut into it.
    char line[1024];
    size_t length = 0;
    const char* parts[] = {first, second, third, "\n"};
    for (const char* part : parts) {
        size_t size = strlen(part);
        if (length + size > sizeof line) {
            WriteAll(line, length);
            length = 0;
        }
        if (size > sizeof line) {
            WriteAll(part, size);
            continue;
        }
        memcpy(line + length, part, size);
        length += size;
    }
    WriteAll(line, length);
}

void Platform::TellHost(const char* line) {
    TellOnStandardError(HostProgramName, ": ", line);
}

void Platform::ShowProgress(uint32_t directories, uint32_t entries, uint32_t erased, bool dryRun) {
    if (ErrorIsTerminal == Terminal::No)
        return;
    int64_t now = Now();
    if (!Started) {
        Started = true;
        StartedAt = now;
        ErrorIsTerminal = isatty(2) ? Terminal::Yes : Terminal::No;
        return;
    }
    if (now - StartedAt < ShowAfter || (Shown && now - DrawnAt < RedrawEvery))
        return;
    char line[160];
    int length = snprintf(line, sizeof line, "\r%s: %u directories searched, %u entries seen, %u files %s\033[K",
                          HostProgramName, directories, entries, erased, dryRun ? "to erase" : "erased");
    if (length <= 0)
        return;
    WriteAll(line, static_cast<size_t>(length) < sizeof line ? static_cast<size_t>(length) : sizeof line - 1);
    Shown = true;
    DrawnAt = now;
}
