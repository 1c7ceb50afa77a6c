// What the ways for kernels without openat2 (before Linux 5.6) and without
// getxattrat (before 6.13) cost beside those calls.
//
//     old_kernel run CALLS PROGRAM [ARGUMENT...]
//         runs a program with the named calls ("openat2", "getxattrat",
//         comma-separated) refused with ENOSYS by a seccomp filter, as such
//         a kernel refuses them (compare-find.py --old-kernels runs vosker so);
//     old_kernel calls [COUNT]
//         times the back end's opening of a directory by its path below the
//         drive root at depths 1, 4 and 8, and the reading of one file's
//         attributes, with those calls and without them (each in a child
//         process of its own, the second refusing them), COUNT times each,
//         and prints microseconds per call and their ratio.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "dos/linux/attributes.h"
#include "dos/linux/drivetable.h"
#include "dos/linux/safeopen.h"
#include "tests/refuse_calls.h"

namespace {

constexpr long GetXattrAtCall = 464;

bool RefuseNamedCalls(const std::string& names) {
    std::vector<unsigned> calls;
    size_t at = 0;
    while (at <= names.size()) {
        size_t end = names.find(',', at);
        std::string name = names.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (name == "openat2")
            calls.push_back(static_cast<unsigned>(SYS_openat2));
        else if (name == "getxattrat")
            calls.push_back(static_cast<unsigned>(GetXattrAtCall));
        else {
            fprintf(stderr, "old_kernel: no such call to refuse: %s\n", name.c_str());
            return false;
        }
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    if (!RefuseCalls(calls)) {
        perror("old_kernel: seccomp");
        return false;
    }
    return true;
}

double Seconds() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

struct Figures {
    double OpenMicroseconds[3];
    double AttributeMicroseconds;
    bool ByComponents;
};

constexpr int Depths[] = {1, 4, 8};

std::string PathOfDepth(int depth) {
    std::string path;
    for (int i = 0; i < depth; ++i)
        path += (i > 0 ? "/" : "") + std::string("level") + std::to_string(i);
    return path;
}

// The median of five rounds of COUNT calls, in microseconds per call.
template <typename Call>
double Time(unsigned count, Call call) {
    std::vector<double> rounds;
    for (int round = 0; round < 5; ++round) {
        double start = Seconds();
        for (unsigned i = 0; i < count; ++i)
            call();
        rounds.push_back((Seconds() - start) / count * 1e6);
    }
    std::sort(rounds.begin(), rounds.end());
    return rounds[rounds.size() / 2];
}

Figures Measure(const std::string& root, unsigned count) {
    Figures figures = {};
    Drive drive = {};
    drive.RootFd = open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (drive.RootFd < 0 || !IdentifyMount(drive.RootFd, "", drive.Mount)) {
        perror("old_kernel: drive root");
        exit(1);
    }
    drive.Mapped = true;
    for (unsigned i = 0; i < sizeof Depths / sizeof Depths[0]; ++i) {
        std::string path = PathOfDepth(Depths[i]);
        figures.OpenMicroseconds[i] = Time(count, [&] {
            int fd = SafeOpen(drive.RootFd, path.c_str(), O_PATH | O_DIRECTORY);
            if (fd < 0) {
                perror("old_kernel: open");
                exit(1);
            }
            close(fd);
        });
    }
    figures.ByComponents = OpensByComponents();
    int directory = SafeOpen(drive.RootFd, "level0", O_PATH | O_DIRECTORY);
    figures.AttributeMicroseconds =
        Time(count, [&] { (void)StoredAttributeBits(directory, "file.bak", drive, false, {0, 0}); });
    close(directory);
    return figures;
}

int Calls(unsigned count) {
    char pattern[] = "/tmp/old-kernel-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        perror("old_kernel: mkdtemp");
        return 1;
    }
    std::string root = pattern;
    std::string path = root;
    for (int i = 0; i < Depths[2]; ++i) {
        path += "/level" + std::to_string(i);
        mkdir(path.c_str(), 0755);
    }
    std::string file = root + "/level0/file.bak";
    close(open(file.c_str(), O_CREAT | O_WRONLY, 0644));
    // Every file of the bench trees has a stored value to read.
    const char value[] = "0x20";
    (void)lsetxattr(file.c_str(), "user.DOSATTRIB", value, sizeof value - 1, 0);
    // Each way is chosen once per process, so each is measured in a
    // process of its own: this program again, refusing the calls or not.
    Figures modern = {}, old = {};
    bool got = true;
    for (Figures* figures : {&modern, &old}) {
        int pipes[2];
        if (pipe(pipes) != 0)
            return 1;
        pid_t child = fork();
        if (child == 0) {
            close(pipes[0]);
            if (figures == &old && !RefuseNamedCalls("openat2,getxattrat"))
                _exit(1);
            Figures measured = Measure(root, count);
            _exit(write(pipes[1], &measured, sizeof measured) == sizeof measured ? 0 : 1);
        }
        close(pipes[1]);
        got = got && read(pipes[0], figures, sizeof *figures) == sizeof *figures;
        close(pipes[0]);
        int status = 0;
        waitpid(child, &status, 0);
    }
    if (system(("rm -rf '" + root + "'").c_str()) != 0)
        fprintf(stderr, "old_kernel: %s is left\n", root.c_str());
    if (!got || !old.ByComponents || modern.ByComponents) {
        fprintf(stderr, "old_kernel: the child did not open by components\n");
        return 1;
    }
    printf("| call | with openat2 and getxattrat, us | without them, us | ratio |\n|---|---|---|---|\n");
    for (unsigned i = 0; i < sizeof Depths / sizeof Depths[0]; ++i)
        printf("| open a directory %d level%s below the root | %.2f | %.2f | %.2f |\n", Depths[i],
               Depths[i] > 1 ? "s" : "", modern.OpenMicroseconds[i], old.OpenMicroseconds[i],
               old.OpenMicroseconds[i] / modern.OpenMicroseconds[i]);
    printf("| read a file's stored attributes | %.2f | %.2f | %.2f |\n", modern.AttributeMicroseconds,
           old.AttributeMicroseconds, old.AttributeMicroseconds / modern.AttributeMicroseconds);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 4 && strcmp(argv[1], "run") == 0) {
        if (!RefuseNamedCalls(argv[2]))
            return 126;
        execvp(argv[3], argv + 3);
        perror("old_kernel: exec");
        return 127;
    }
    if (argc >= 2 && strcmp(argv[1], "calls") == 0)
        return Calls(argc >= 3 ? static_cast<unsigned>(atoi(argv[2])) : 20000);
    fprintf(stderr, "usage: old_kernel run CALLS PROGRAM [ARGUMENT...] | old_kernel calls [COUNT]\n");
    return 2;
}
