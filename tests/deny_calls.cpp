// A test tool: runs a program with some system calls refused with ENOSYS,
// as a kernel that does not have them refuses them, for calls that strace
// cannot fail because it does not know them (getxattrat, 464, to strace
// 6.1). A seccomp filter does it, inherited by every program the command
// starts.
//
//     deny_calls NUMBER[,NUMBER...] PROGRAM [ARGUMENT...]
#include <errno.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <vector>

#if defined(__x86_64__)
constexpr unsigned NativeArchitecture = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr unsigned NativeArchitecture = AUDIT_ARCH_AARCH64;
#else
#error "deny_calls knows the audit architecture of x86-64 and AArch64 only"
#endif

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
    // A call of another architecture's numbering is killed rather than
    // taken for one of ours.
    std::vector<sock_filter> program = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, NativeArchitecture, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
    };
    for (unsigned call : calls) {
        program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, call, 0, 1));
        program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS));
    }
    program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    sock_fprog filter = {static_cast<unsigned short>(program.size()), program.data()};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) != 0) {
        perror("deny_calls: seccomp");
        return 126;
    }
    execvp(argv[2], argv + 2);
    perror("deny_calls: exec");
    return 127;
}
