// Linux back end: the process entry point. May use the C library's stdio
// for the one message of a start that cannot go on.
#include <stdio.h>
#include <string.h>

#include "dos/linux/drives.h"
#include "dos/program.h"

int main(int, char** argv) {
    char problem[2048];
    if (!StartLinuxDrives(problem, sizeof problem)) {
        const char* slash = strrchr(argv[0], '/');
        fprintf(stderr, "%s: %s\n", slash != nullptr ? slash + 1 : argv[0], problem);
        return DriveProblemExitCode;
    }
    RunProgram();
}
