// A test tool: runs a program with some system calls refused with ENOSYS,
// as a kernel that does not have them refuses them, for calls that strace
// cannot fail because it does not know them (getxattrat, 464, to strace
// 6.1). A seccomp filter does it, inherited by every program the command
// starts.
//
//     deny_calls NUMBER[,NUMBER...] PROGRAM [ARGUMENT...]
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <vector>

#include "refuse_calls.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: deny_calls NUMBER[,NUMBER...] PROGRAM [ARGUMENT...]\n");
        return 2;
    }
    std::vector<unsigned> calls;
    for (char* at = argv[1]; *at != '\0';) {
        char* end;
        calls.push_back(static_cast<unsigned>(strtoul(at, &end, 10)));
        if (end == at || (*end != ',' && *end != '\0')) {
            fprintf(stderr, "deny_calls: not a list of numbers: %s\n", argv[1]);
            return 2;
        }
        at = *end == ',' ? end + 1 : end;
    }
    if (!RefuseCalls(calls)) {
        perror("deny_calls: seccomp");
        return 126;
    }
    execvp(argv[2], argv + 2);
    perror("deny_calls: exec");
    return 127;
}
