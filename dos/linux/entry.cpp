// Linux back end: the process entry point. May use the C library's stdio
// for its lines on standard error (the one message of a start that cannot
// go on, which host directory is the current drive, the warnings of the
// start: near misses, attributes that cannot be read, settings it cannot
// take) and, before the program runs, on standard output for --help and
// --version.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "dos/command.h"
#include "dos/linux/drives.h"
#include "dos/linux/handles.h"
#include "dos/linux/progress.h"
#include "dos/program.h"

namespace {

// Read when called: HostCommand is another file's.
HostHabits LinuxHabits() {
    return {false,
            "  DOS_DRIVE_X=DIR       makes the host directory DIR the root of drive X:\n"
            "                        (a letter A to Z); a drive must be named, and the\n"
            "                        current directory must lie on one\n"
            "  TZ                    the time zone of the DOS file times\n",
            HostCommand.LinuxEnd};
}

// Answers the exit code of a run that ends here, or -1 for a run that goes
// on.
int AnswerArguments(const char* name, int count, char** arguments) {
    CommandRead read = ReadCommand(count, arguments, LinuxHabits());
    switch (read.Asks) {
    case CommandAsks::Run:
        return -1;
    case CommandAsks::Wrong:
        fprintf(stderr, "%s: unknown argument '%s'; see %s --help\n", name, arguments[read.WrongArgument], name);
        return WrongArgumentsExitCode;
    case CommandAsks::Help: {
        static char help[4096];
        unsigned length = FormatHelp(help, sizeof help, name, LinuxHabits());
        fwrite(help, 1, length, stdout);
        break;
    }
    case CommandAsks::Version:
        printf("%s (torqin-tools) %s\n", name, TORQIN_VERSION);
        break;
    }
    return fflush(stdout) == 0 ? 0 : WrongArgumentsExitCode;
}

// A setting given that the program cannot take is said once, before the
// run; the code then goes on as if it were not set.
void WarnOfSettings(const char* name) {
    for (unsigned i = 0; i < HostCommand.SettingCount; ++i) {
        const HostSetting& setting = *HostCommand.Settings[i];
        const char* text = getenv(setting.Name);
        unsigned value = 0;
        if (ReadSettingText(setting, text, value) == SettingGiven::Wrong)
            fprintf(stderr, "%s: warning: %s=%s is not a number from %u to %u; the default is used\n", name,
                    setting.Name, text, setting.Least, setting.Most);
    }
}

}  // namespace

int main(int count, char** arguments) {
    HoldClosedStandardHandles();
    const char* slash = strrchr(arguments[0], '/');
    const char* name = slash != nullptr ? slash + 1 : arguments[0];
    HostProgramName = name;
    int ended = AnswerArguments(name, count, arguments);
    if (ended >= 0)
        return ended;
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
    WarnOfSettings(name);
    RunProgram(false);
}
