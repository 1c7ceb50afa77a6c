// Windows back end: the process entry point. May use the Win32 API's
// command line (wmain's arguments, in UTF-16) and the back end's writing on
// the standard handles (notes.cpp): the help and the version on standard
// output, and on standard error the one message of a start that cannot go
// on and the drive line.
#include <stdio.h>
#include <string.h>
#include <wchar.h>

#include "dos/command.h"
#include "dos/program.h"
#include "dos/windows/internal.h"

namespace {

// The current directory has no place on a DOS drive.
constexpr int DriveProblemExitCode = 3;

// Read when called: HostCommand is another file's.
HostHabits WindowsHabits() {
    return {true, "", HostCommand.WindowsEnd};
}

// The arguments in WTF-8, as the rest of the back end spells host text.
constexpr unsigned ArgumentCapacity = 64;
constexpr unsigned ArgumentBytes = 16384;
char ArgumentText[ArgumentBytes];
const char* Arguments[ArgumentCapacity];

// False when they do not fit: so long a command line is no one of these
// programs'.
bool TakeArguments(int count, wchar_t** given) {
    unsigned used = 0;
    for (int i = 0; i < count; ++i) {
        if (i >= static_cast<int>(ArgumentCapacity))
            return false;
        unsigned length = static_cast<unsigned>(wcslen(given[i]));
        if (!HostToBytes(given[i], length, ArgumentText + used, ArgumentBytes - used))
            return false;
        Arguments[i] = ArgumentText + used;
        used += static_cast<unsigned>(strlen(ArgumentText + used)) + 1;
    }
    return true;
}

// The program's name as the user started it, without its folder and
// ".exe": "vosker" for C:\TOOLS\VOSKER.EXE started as vosker.
void TakeName(const char* started) {
    const char* name = started;
    for (const char* at = started; *at != '\0'; ++at)
        if (*at == '\\' || *at == '/' || *at == ':')
            name = at + 1;
    size_t length = strlen(name);
    if (length > 4 && name[length - 4] == '.' && (name[length - 3] | 0x20) == 'e' && (name[length - 2] | 0x20) == 'x' &&
        (name[length - 1] | 0x20) == 'e')
        length -= 4;
    if (length == 0 || length >= HostProgramNameCapacity)
        return;
    memcpy(HostProgramName, name, length);
    HostProgramName[length] = '\0';
}

void TellProblem(const char* problem) {
    TellOnStandardError(HostProgramName, ": ", problem);
}

// Answers the exit code of a run that ends here, or -1 for a run that goes
// on.
int AnswerArguments(int count) {
    CommandRead read = ReadCommand(count, Arguments, WindowsHabits());
    static char text[4096];
    unsigned length = 0;
    switch (read.Asks) {
    case CommandAsks::Run:
        return -1;
    case CommandAsks::Wrong:
        snprintf(text, sizeof text, "unknown argument '%s'; see %s /?", Arguments[read.WrongArgument],
                 HostProgramName);
        TellProblem(text);
        return WrongArgumentsExitCode;
    case CommandAsks::Help:
        length = FormatHelp(text, sizeof text, HostProgramName, WindowsHabits());
        break;
    case CommandAsks::Version: {
        const char* parts[] = {HostProgramName, " (torqin-tools) ", TORQIN_VERSION, "\n"};
        for (const char* part : parts)
            for (; *part != '\0' && length + 1 < sizeof text; ++part)
                text[length++] = *part;
        break;
    }
    }
    return WriteHostText(STD_OUTPUT_HANDLE, text, length) ? 0 : WrongArgumentsExitCode;
}

}  // namespace

int wmain(int count, wchar_t** given) {
    if (count < 1 || !TakeArguments(count, given)) {
        TellProblem("the command line is too long; see /?");
        return WrongArgumentsExitCode;
    }
    TakeName(Arguments[0]);
    int ended = AnswerArguments(count);
    if (ended >= 0)
        return ended;
    char problem[256];
    if (!StartWindowsDrives(problem, sizeof problem)) {
        TellProblem(problem);
        return DriveProblemExitCode;
    }
    // Before anything is asked or done, the user sees which drive the run
    // covers; standard output stays the DOS program's own.
    static char line[2048];
    DescribeCurrentDrive(line, sizeof line, DriveNoteOfRun());
    TellOnStandardError(line, "", "");
    RunProgram(false);
}
