// Linux back end: the process entry point. May use the C library's stdio
// for its lines on standard error (the one message of a start that cannot
// go on, which host directory is the current drive, the warnings of the
// start: near misses, attributes that cannot be read) and, before the
// program runs, on standard output for --help and --version.
#include <stdio.h>
#include <string.h>

#include "dos/command.h"
#include "dos/linux/drives.h"
#include "dos/linux/internal.h"
#include "dos/program.h"

namespace {

enum class Arguments { Run, Ended, Wrong };

// As for a start without a drive: neither a refusal (1) nor a break (255).
constexpr int WrongArgumentsExitCode = 3;

const HostSwitch* SwitchOf(const char* argument) {
    for (unsigned i = 0; i < HostCommand.SwitchCount; ++i) {
        const HostSwitch& known = HostCommand.Switches[i];
        if (argument[0] == '-' && argument[1] == '-' && strcmp(argument + 2, known.LongName) == 0)
            return &known;
        if (known.ShortName != 0 && argument[0] == '-' && argument[1] == known.ShortName && argument[2] == '\0')
            return &known;
    }
    return nullptr;
}

// Every argument is read before any is acted on, so that a wrong one
// anywhere stops the run before it does anything.
Arguments ReadArguments(const char* name, int count, char** arguments) {
    bool help = false, version = false;
    for (int i = 1; i < count; ++i) {
        const char* argument = arguments[i];
        if (strcmp(argument, "--help") == 0) {
            help = true;
        } else if (strcmp(argument, "--version") == 0) {
            version = true;
        } else if (const HostSwitch* given = SwitchOf(argument)) {
            *given->Flag = true;
        } else {
            fprintf(stderr, "%s: unknown argument '%s'; see %s --help\n", name, argument, name);
            return Arguments::Wrong;
        }
    }
    if (help)
        printf("Usage: %s%s%s\n%s", name, HostCommand.Synopsis[0] != '\0' ? " " : "", HostCommand.Synopsis,
               HostCommand.Help);
    else if (version)
        printf("%s (torqin-tools) %s\n", name, TORQIN_VERSION);
    if (!help && !version)
        return Arguments::Run;
    return fflush(stdout) == 0 ? Arguments::Ended : Arguments::Wrong;
}

}  // namespace

int main(int count, char** arguments) {
    HoldClosedStandardHandles();
    const char* slash = strrchr(arguments[0], '/');
    const char* name = slash != nullptr ? slash + 1 : arguments[0];
    HostProgramName = name;
    switch (ReadArguments(name, count, arguments)) {
    case Arguments::Ended:
        return 0;
    case Arguments::Wrong:
        return WrongArgumentsExitCode;
    case Arguments::Run:
        break;
    }
    char problem[2048];
    if (!StartLinuxDrives(problem, sizeof problem, name)) {
        fprintf(stderr, "%s: %s\n", name, problem);
        return StartProblemExitCode();
    }
    // Before anything is asked or done, the user sees where the drive lies
    // on the host; standard output stays the DOS program's own.
    DescribeCurrentDrive(problem, sizeof problem);
    fprintf(stderr, "%s\n", problem);
    if (DescribeNearMisses(problem, sizeof problem))
        fprintf(stderr, "%s: warning: %s\n", name, problem);
    if (DescribeAttributeProblem(problem, sizeof problem))
        fprintf(stderr, "%s: warning: %s\n", name, problem);
    RunProgram(false);
}
