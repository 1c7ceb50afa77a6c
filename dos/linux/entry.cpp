// Linux back end: the process entry point. May use the C library's stdio
// for its lines on standard error: the one message of a start that cannot
// go on, or which host directory is the current drive.
#include <stdio.h>
#include <string.h>

#include "dos/linux/drives.h"
#include "dos/linux/internal.h"
#include "dos/program.h"

int main(int, char** argv) {
    HoldClosedStandardHandles();
    char problem[2048];
    if (!StartLinuxDrives(problem, sizeof problem)) {
        const char* slash = strrchr(argv[0], '/');
        fprintf(stderr, "%s: %s\n", slash != nullptr ? slash + 1 : argv[0], problem);
        return DriveProblemExitCode;
    }
    // Before anything is asked or done, the user sees where the drive lies
    // on the host; standard output stays the DOS program's own.
    DescribeCurrentDrive(problem, sizeof problem);
    fprintf(stderr, "%s\n", problem);
    RunProgram();
}
