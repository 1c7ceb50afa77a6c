// Linux back end: may use POSIX calls (write, isatty, fstat, poll,
// clock_gettime) and the C library's formatting and string helpers.
//
// What the run tells its user on standard error beside the DOS program's
// own output: lines that name the program, and the progress of a walk,
// rewritten in place on one line of a terminal. The progress line shows
// only where standard error is a terminal and once the walk has gone on for
// a second; any other output, and the end of the program, clear it first,
// so that it never stands in another line's way nor stays behind.
#include "dos/linux/progress.h"

#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "dos/hostnotes.h"
#include "dos/linux/hooks.h"
#include "dos/platform.h"

const char* HostProgramName = "vosker";

namespace {

enum class Terminal : uint8_t { Unknown, Yes, No };

Terminal ErrorIsTerminal = Terminal::Unknown;
ProgressTimer Progress;

// A walk reports every entry: the coarse clock is read without a system
// call, and its few milliseconds of grain do not matter here.
int64_t Milliseconds() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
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
    if (!Progress.Shown)
        return;
    Progress.Shown = false;
    // Back to the start of the line, and erase to its end.
    WriteAll("\r\033[K", 4);
}

void EscapeForALine(const char* text, char* escaped, size_t capacity) {
    size_t used = 0;
    for (const unsigned char* at = reinterpret_cast<const unsigned char*>(text); *at != '\0'; ++at) {
        char piece[5] = {static_cast<char>(*at), '\0'};
        if (*at == '\\' || *at < 0x20 || *at == 0x7F) {
            const char* named = *at == '\\' ? "\\\\" : *at == '\n' ? "\\n" : *at == '\r' ? "\\r" : *at == '\t' ? "\\t" : nullptr;
            if (named != nullptr)
                snprintf(piece, sizeof piece, "%s", named);
            else
                snprintf(piece, sizeof piece, "\\x%02x", *at);
        }
        size_t length = strlen(piece);
        if (used + length >= capacity)
            break;
        memcpy(escaped + used, piece, length);
        used += length;
    }
    if (capacity > 0)
        escaped[used] = '\0';
}

void TellOnStandardError(const char* first, const char* second, const char* third) {
    ClearProgress();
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

// Asked once: the standard handles stay where the run started them.
bool Platform::NotesShareOutput() {
    static int shared = -1;
    if (shared < 0) {
        struct stat output, errors;
        shared = fstat(1, &output) == 0 && fstat(2, &errors) == 0 && output.st_dev == errors.st_dev &&
                 output.st_ino == errors.st_ino;
    }
    return shared == 1;
}

void Platform::TellBeforeInput(const char* line) {
    if (!isatty(2) || isatty(1))
        return;
    struct pollfd input = {0, POLLIN, 0};
    if (poll(&input, 1, 0) != 0)
        return;
    TellOnStandardError(HostProgramName, ": ", line);
}

void Platform::ShowProgress(uint32_t directories, uint32_t entries, uint32_t erased, bool dryRun) {
    if (ErrorIsTerminal == Terminal::No)
        return;
    int64_t now = Milliseconds();
    switch (NextProgressStep(Progress, now)) {
    case ProgressStep::Started:
        ErrorIsTerminal = isatty(2) ? Terminal::Yes : Terminal::No;
        return;
    case ProgressStep::Wait:
        return;
    case ProgressStep::Draw:
        break;
    }
    // Back to the start of the line, the line, and erase to its end.
    char line[160] = "\r";
    unsigned length = 1 + FormatProgress(line + 1, sizeof line - 1 - 3, HostProgramName, directories, entries, erased,
                                         dryRun);
    memcpy(line + length, "\033[K", 3);
    WriteAll(line, length + 3);
    ProgressDrawn(Progress, now);
}
