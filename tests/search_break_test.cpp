// A break ends vosker at once while its search workers are held up in the
// kernel (strace delays every statx).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "support.h"

namespace {

class SearchBreak : public TemporaryDrive {
protected:
    // Starts vosker on the drive with every statx held up for a tenth of a
    // second, so that the whole walk would take many seconds with the
    // workers waiting in the kernel all the while; sends `signal` once the
    // walk has begun. The output so far goes to `output`.
    ProgramRun BreakTheWalk(int signal, std::string& output) {
        ProgramOptions options;
        options.Directory = Root;
        options.KeepInputOpen = true;
        options.Environment = {"DOS_SEARCH_THREADS=2"};
        options.Wrapper = {"strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=statx", "-e",
                           "inject=statx:delay_enter=100000"};
        StartedProgram started = StartProgram(VOSKER_PROGRAM, options);
        std::string enter = "\r\n";
        EXPECT_EQ(write(started.InputFd, enter.data(), enter.size()), 2);
        char buffer[256];
        while (output.find("Searching for BAK files") == std::string::npos) {
            ssize_t length = read(started.OutputFd, buffer, sizeof buffer);
            if (length <= 0)
                break;
            output.append(buffer, static_cast<size_t>(length));
        }
        // The signal goes to vosker, not to strace.
        std::ifstream children("/proc/" + std::to_string(started.Pid) + "/task/" + std::to_string(started.Pid) +
                               "/children");
        pid_t vosker = 0;
        children >> vosker;
        EXPECT_GT(vosker, 0);
        if (vosker > 0)
            kill(vosker, signal);
        ProgramRun run = FinishProgram(started);
        output += run.Output;
        return run;
    }
};

TEST_F(SearchBreak, EndsTheWalkAtOnceWhileTheWorkersAreHeldUp) {
    if (system("strace -V >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "needs strace";
    const struct {
        const char* Shows;
        int Signal;
    } cases[] = {{"a break", SIGINT}, {"SIGTERM", SIGTERM}};
    for (const auto& c : cases) {
        for (int d = 0; d < 8; ++d) {
            MakeDirectory("d" + std::to_string(d));
            for (int i = 0; i < 20; ++i)
                MakeFile("d" + std::to_string(d) + "/f" + std::to_string(i) + ".bak", "x");
        }
        std::string output;
        ProgramRun run = BreakTheWalk(c.Signal, output);
        EXPECT_EQ(run.ExitCode, 255) << c.Shows << run.Errors;
        // Every file gone was listed, every file listed is gone, and not
        // all are gone.
        unsigned gone = 0;
        for (int d = 0; d < 8; ++d) {
            for (int i = 0; i < 20; ++i) {
                std::string name = "d" + std::to_string(d) + "/f" + std::to_string(i) + ".bak";
                std::string line = "Erasing C:\\D" + std::to_string(d) + "\\F" + std::to_string(i) + ".BAK\r\n";
                EXPECT_EQ(output.find(line) != std::string::npos, !Exists(name)) << c.Shows << ": " << name;
                gone += !Exists(name);
            }
        }
        EXPECT_LT(gone, 160u) << c.Shows;
        EXPECT_EQ(output.find("Erased "), std::string::npos) << c.Shows << ": the walk ran to its end";
        RemoveTree(Root);
        mkdir(Root.c_str(), 0755);
    }
}

}  // namespace
