// A break ends vosker at once while its search workers are held up in the
// kernel (strace delays every statx), and a break at any moment of a walk
// whose erases run on workers lists exactly what is gone, in walk order.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "host_files.h"
#include "program_runs.h"
#include "temporary_drive.h"

namespace {

// Reads the program's output into `output` until the line that begins the
// walk has come, or the output ends.
void ReadUntilTheWalkBegins(const StartedProgram& started, std::string& output) {
    char buffer[256];
    while (output.find("Searching for BAK files") == std::string::npos) {
        ssize_t length = read(started.OutputFd, buffer, sizeof buffer);
        if (length <= 0)
            break;
        output.append(buffer, static_cast<size_t>(length));
    }
}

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
        ReadUntilTheWalkBegins(started, output);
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

// The "Erasing" lines of an output, in order, and what follows the last.
std::vector<std::string> ErasingLines(const std::string& output, std::string& rest) {
    std::vector<std::string> lines;
    size_t at = output.find("Searching for BAK files\r\n\r\n");
    at = at == std::string::npos ? output.size() : at + 27;
    for (size_t end; output.compare(at, 8, "Erasing ") == 0 && (end = output.find("\r\n", at)) != std::string::npos;
         at = end + 2)
        lines.push_back(output.substr(at + 8, end - at - 8));
    rest = output.substr(at);
    return lines;
}

// Breaks at moments spread over the walk, with erase workers: every file
// gone is listed and every file listed is gone, each once, and the lines
// are the serial walk's own up to the break, so what is gone is the walk's
// first files and no other.
TEST_F(SearchBreak, AtAnyMomentTheFilesErasedByWorkersAreTheWalksFirstAndAllListedOnce) {
    std::set<std::string> backups;
    for (int d = 0; d < 16; ++d) {
        std::string top = "D" + std::to_string(d);
        MakeDirectory(top);
        MakeDirectory(top + "/S");
        for (int i = 0; i < 60; ++i) {
            std::string name = (i < 45 ? top + "/F" : top + "/S/F") + std::to_string(i) + ".BAK";
            MakeFile(name, std::string(static_cast<size_t>(i % 5), 'x'));
            backups.insert(name);
            if (i % 9 == 0)
                MakeFile(top + "/K" + std::to_string(i) + ".DWG", "keep");
        }
    }
    auto dosPath = [](std::string host) {
        for (char& c : host)
            c = c == '/' ? '\\' : c;
        return "C:\\" + host;
    };
    long tookUs = 0;
    auto runOnCopy = [&](const std::string& copy, const std::vector<std::string>& environment, int breakAfterUs,
                         std::string& output) {
        RemoveTree(copy);
        std::string command = "cp -a '" + Root + "' '" + copy + "'";
        EXPECT_EQ(system(command.c_str()), 0) << command;
        ProgramOptions options;
        options.Directory = copy;
        options.KeepInputOpen = true;
        options.Environment = environment;
        options.Environment.push_back("DOS_DRIVE_C=" + copy);
        StartedProgram started = StartProgram(VOSKER_PROGRAM, options);
        EXPECT_TRUE(SendInput(started, "\r\n"));
        // The walk's time is counted from its start, after the dialogue.
        ReadUntilTheWalkBegins(started, output);
        auto began = std::chrono::steady_clock::now();
        if (breakAfterUs >= 0) {
            usleep(static_cast<useconds_t>(breakAfterUs));
            kill(started.Pid, SIGINT);
        }
        ProgramRun run = FinishProgram(started);
        tookUs = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - began).count();
        output += run.Output;
        return run.ExitCode;
    };
    std::string serialOutput, rest;
    ASSERT_EQ(runOnCopy(Base + "/serial", {"DOS_SEARCH_THREADS=0", "DOS_ERASE_THREADS=0"}, -1, serialOutput), 0);
    std::vector<std::string> walk = ErasingLines(serialOutput, rest);
    ASSERT_EQ(walk.size(), backups.size());
    const std::vector<std::vector<std::string>> pools = {
        {"DOS_SEARCH_THREADS=4", "DOS_ERASE_THREADS=4"}, {"DOS_SEARCH_THREADS=0", "DOS_ERASE_THREADS=1"},
        {"DOS_SEARCH_THREADS=8", "DOS_ERASE_THREADS=8"}, {"DOS_SEARCH_THREADS=2", "DOS_ERASE_THREADS=3"}};
    // Each pool's whole walk, unbroken, is the serial one; the breaks then
    // fall within the first half of its time.
    std::vector<long> spans;
    for (const std::vector<std::string>& pool : pools) {
        std::string output;
        EXPECT_EQ(runOnCopy(Base + "/whole", pool, -1, output), 0);
        EXPECT_EQ(output, serialOutput) << pool[0] << " " << pool[1];
        spans.push_back(tookUs / 2);
    }
    // Until 24 breaks have landed within the walk, at most 100 runs: a run
    // that ends before its break halves the time its pool's breaks fall in.
    uint64_t state = 26;
    unsigned broken = 0;
    for (int run = 0; run < 100 && broken < 24; ++run) {
        state = state * 6364136223846793005u + 1442695040888963407u;
        long& span = spans[static_cast<size_t>(run) % pools.size()];
        int delay = static_cast<int>((state >> 33) % static_cast<uint64_t>(span > 1 ? span : 1));
        const std::vector<std::string>& pool = pools[static_cast<size_t>(run) % pools.size()];
        std::string shows = pool[0] + " " + pool[1] + ", a break after " + std::to_string(delay) + " us";
        std::string copy = Base + "/broken";
        std::string output;
        int exitCode = runOnCopy(copy, pool, delay, output);
        std::vector<std::string> listed = ErasingLines(output, rest);
        ASSERT_LE(listed.size(), walk.size()) << shows;
        EXPECT_EQ(listed, std::vector<std::string>(walk.begin(), walk.begin() + static_cast<long>(listed.size())))
            << shows << ": not the walk's first files in its order";
        std::set<std::string> gone;
        for (const std::string& backup : backups)
            if (access((copy + "/" + backup).c_str(), F_OK) != 0)
                gone.insert(dosPath(backup));
        EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()), gone) << shows;
        for (const std::string& path : TreeOf(copy))
            EXPECT_EQ(path.find(".dos-erase-"), std::string::npos) << shows << ": " << path;
        if (exitCode == 255) {
            ++broken;
            EXPECT_EQ(rest, "") << shows << ": no totals, no torn line";
        } else {
            EXPECT_EQ(exitCode, 0) << shows;
            EXPECT_EQ(listed.size(), walk.size()) << shows;
            span /= 2;
        }
    }
    EXPECT_EQ(broken, 24u) << "the breaks came after the walks";
}

}  // namespace
