// vosker under load with its search workers: drives of large, many and
// deep directories, each walked by pools of every size with several runs
// at once, every run under a time limit. Each run must end, print the bytes
// that the serial walk prints and leave the files that it leaves. Built in
// the plain build only (tests/CMakeLists.txt).
#include <gtest/gtest.h>

#include <sched.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "dos/linux/pool.h"
#include "host_files.h"
#include "program_runs.h"
#include "temporary_drive.h"
#include "texts.h"

namespace {

// A run that has not ended by then hangs: it is killed, and so fails.
constexpr unsigned RunTimeLimit = 20;  // seconds
// Into pipes read in turn, a run whose output outgrows its pipe waits there
// until the runs started before it are finished, so its limit covers theirs:
// on a loaded machine the last of eight took 35 s.
constexpr unsigned InTurnTimeLimit = 90;
constexpr unsigned RunsAtOnce = 2;

// Where two outputs part, in a line or two rather than the megabytes of a
// large drive's output.
std::string FirstDifference(const std::string& actual, const std::string& expected) {
    size_t at = 0;
    while (at < actual.size() && at < expected.size() && actual[at] == expected[at])
        ++at;
    if (at == actual.size() && at == expected.size())
        return "";
    size_t line = expected.rfind('\n', at);
    line = line == std::string::npos ? 0 : line + 1;
    return "after " + std::to_string(at) + " equal bytes: \"" + actual.substr(line, 80) + "\" where the serial walk printed \"" +
           expected.substr(line, 80) + "\"";
}

class SearchStress : public TemporaryDrive {
public:
    // Each run has as many erase workers as search workers (else the
    // machine's own choice).
    bool EraseWorkersAsSearchWorkers = false;
    // Standard output into a pipe, which is read only once the runs before
    // it are finished: until then each run waits for room in it.
    bool OutputIntoPipes = false;

    // `count` entries in `directory`: backups, other files, long names
    // that share a stem, and every tenth a sub-directory with a backup.
    void FillDirectory(const std::string& directory, unsigned count) {
        MakeDirectory(directory);
        for (unsigned i = 0; i < count; ++i) {
            std::string path = directory + "/";
            if (i % 10 == 0) {
                MakeDirectory(path + Numbered("D%05u", i));
                MakeFile(path + Numbered("D%05u/IN.BAK", i), "in");
            } else if (i % 10 == 1) {
                MakeFile(path + Numbered("Drawing %u final.bak", i), std::string(i % 7, 'd'));
            } else {
                MakeFile(path + Numbered(i % 3 == 0 ? "E%05u.BAK" : "e%05u.dwg", i), std::string(i % 5, 'e'));
            }
        }
    }

    // P/Q/BIG, more than one listing holds, among small directories.
    void TooLargeToList() {
        MakeFile("TOP.BAK", "top");
        MakeDirectory("P");
        MakeDirectory("P/Q");
        MakeFile("P/Q/BEFORE.BAK", "b");
        MakeDirectory("P/Q/BIG");
        for (unsigned i = 0; i < 3000; ++i)
            MakeFile(Numbered(i % 3 == 0 ? "P/Q/BIG/E%05u.BAK" : "P/Q/BIG/e%05u.dwg", i), "e");
        MakeDirectory("P/Q/AFTER");
        MakeFile("P/Q/AFTER/LAST.BAK", "l");
    }

    void LargeSubdirectory(unsigned count) {
        MakeFile("TOP.BAK", "top");
        MakeDirectory("P");
        MakeDirectory("P/Q");
        MakeFile("P/Q/BEFORE.BAK", "b");
        FillDirectory("P/Q/BIG", count);
        MakeDirectory("P/Q/AFTER");
        MakeFile("P/Q/AFTER/LAST.BAK", "l");
    }

    void ManySmallDirectories() {
        for (unsigned a = 0; a < 40; ++a) {
            std::string top = Numbered("A%02u", a);
            MakeDirectory(top);
            MakeFile(top + "/X.BAK", "x");
            for (unsigned b = 0; b < 12; ++b) {
                std::string below = top + Numbered("/B%02u", b);
                MakeDirectory(below);
                MakeFile(below + "/Y.BAK", std::string(b, 'y'));
                MakeFile(below + "/keep.dwg", "k");
            }
        }
    }

    // Deeper than a DOS path reaches, with a backup at every level.
    void DeepDirectory() {
        std::string path = "DEEP";
        MakeDirectory(path);
        for (unsigned level = 0; level < 40; ++level) {
            MakeFile(path + "/A.BAK", "a");
            MakeFile(path + "/b.dwg", "b");
            path += Numbered("/L%u", level % 10);
            MakeDirectory(path);
        }
    }

    std::string Copy(const std::string& name) {
        std::string copy = Base + "/" + name;
        std::string command = "cp -a '" + Root + "' '" + copy + "'";
        if (system(command.c_str()) != 0)
            ADD_FAILURE() << command;
        return copy;
    }

    // Runs vosker on `copy` under `wrapper` (strace, prlimit), within the
    // time limit. Workers "grown" are the machine's own choice on a drive
    // that seems to wait on the disk at every call (the shim's count of
    // blocks read), where the search pool grows as it runs; "default" the
    // machine's own choice on the drive as it is.
    StartedProgram Start(const std::string& copy, const std::string& threads,
                         const std::vector<std::string>& wrapper = {}) {
        ProgramOptions options;
        options.Directory = copy;
        options.Input = "\r\n";
        if (!OutputIntoPipes)
            options.OutputFile = copy + ".out";
        // Runs started together are finished one after the other: what
        // they write on standard error (a line for each short-named file
        // erased) must not wait for a reader meanwhile.
        options.ErrorFile = copy + ".err";
        options.Environment = {"DOS_DRIVE_C=" + copy};
        if (threads == "grown")
            options.Environment.insert(options.Environment.end(), {"LD_PRELOAD=" FAULT_SHIM, "TORQIN_SHIM_DISK_READS=1"});
        else if (threads != "default")
            options.Environment.push_back("DOS_SEARCH_THREADS=" + threads);
        if (EraseWorkersAsSearchWorkers && threads != "grown" && threads != "default")
            options.Environment.push_back("DOS_ERASE_THREADS=" + threads);
        unsigned limit = OutputIntoPipes ? InTurnTimeLimit : RunTimeLimit;
        options.Wrapper = {"timeout", "-s", "KILL", std::to_string(limit)};
        options.Wrapper.insert(options.Wrapper.end(), wrapper.begin(), wrapper.end());
        return StartProgram(VOSKER_PROGRAM, options);
    }

    // The threads that a run with `threads` workers started under
    // `wrapper` (search and erase workers, and the writer of its output
    // behind): strace's line of each clone that returned a thread.
    unsigned ThreadsStarted(const std::string& threads, std::vector<std::string> wrapper = {}) {
        std::string copy = Copy("counted-" + threads);
        std::string trace = copy + ".trace";
        wrapper.insert(wrapper.end(), {"strace", "-f", "-qq", "-e", "trace=clone,clone3", "-o", trace});
        StartedProgram program = Start(copy, threads, wrapper);
        ProgramRun run = FinishProgram(program);
        EXPECT_EQ(run.ExitCode, 0) << threads << run.Errors;
        unsigned count = 0;
        std::string text = ReadWholeFile(trace);
        for (size_t at = 0; (at = text.find(") = ", at)) != std::string::npos; ++at)
            if (at + 4 < text.size() && text[at + 4] >= '1' && text[at + 4] <= '9')
                ++count;
        RemoveTree(copy);
        RemoveTree(trace);
        return count;
    }

    void ExpectEveryPoolToWalkAsTheSerialWalkDoes(const char* shows, const std::vector<std::string>& wrapper = {},
                                                  std::vector<const char*> poolSizes = {"1", "2", "4", "8"},
                                                  unsigned runsAtOnce = RunsAtOnce) {
        std::string serialCopy = Copy("serial");
        StartedProgram serialRun = Start(serialCopy, "0", wrapper);
        ProgramRun serial = FinishProgram(serialRun);
        ASSERT_EQ(serial.ExitCode, 0) << shows << serial.Errors;
        std::string expected = OutputIntoPipes ? serial.Output : ReadWholeFile(serialCopy + ".out");
        std::vector<std::string> left = TreeWithContents(serialCopy);
        ASSERT_NE(expected.find("Erasing C:\\"), std::string::npos) << shows;
        ASSERT_NE(left.size(), 0u) << shows;
        std::vector<std::string> copies;
        std::vector<std::string> pools;
        for (const char* threads : poolSizes)
            for (unsigned run = 0; run < runsAtOnce; ++run) {
                copies.push_back(Copy("pool" + std::string(threads) + "-" + std::to_string(run)));
                pools.push_back(threads);
            }
        std::vector<StartedProgram> started;
        for (size_t i = 0; i < copies.size(); ++i)
            started.push_back(Start(copies[i], pools[i], wrapper));
        for (size_t i = 0; i < copies.size(); ++i) {
            ProgramRun run = FinishProgram(started[i]);
            std::string what = std::string(shows) + ", " + pools[i] + " workers";
            EXPECT_EQ(run.ExitCode, 0) << what << (run.ExitCode == 124 ? ": it hung and was killed" : "") << run.Errors;
            std::string output = OutputIntoPipes ? run.Output : ReadWholeFile(copies[i] + ".out");
            EXPECT_EQ(FirstDifference(output, expected), "") << what;
            EXPECT_TRUE(TreeWithContents(copies[i]) == left) << what << ": other files left than by the serial walk";
            RemoveTree(copies[i]);
            unlink((copies[i] + ".out").c_str());
            unlink((copies[i] + ".err").c_str());
        }
        RemoveTree(serialCopy);
        unlink((serialCopy + ".out").c_str());
        unlink((serialCopy + ".err").c_str());
    }
};

TEST_F(SearchStress, EveryPoolWalksLargeManyAndDeepDirectoriesAsTheSerialWalkDoesAndEnds) {
    const struct {
        const char* Shows;
        void (*Make)(SearchStress&);
    } cases[] = {
        {"a sub-directory of 3,000 entries", [](SearchStress& drive) { drive.LargeSubdirectory(3000); }},
        {"a sub-directory of 25,000 entries", [](SearchStress& drive) { drive.LargeSubdirectory(25000); }},
        {"many small directories", [](SearchStress& drive) { drive.ManySmallDirectories(); }},
        {"a deep directory", [](SearchStress& drive) { drive.DeepDirectory(); }},
    };
    for (const auto& c : cases) {
        c.Make(*this);
        ExpectEveryPoolToWalkAsTheSerialWalkDoes(c.Shows);
        if (HasFatalFailure())
            return;
        RemoveTree(Root);
        if (mkdir(Root.c_str(), 0755) != 0 || chdir(Root.c_str()) != 0)
            FAIL() << "a fresh drive root";
    }
}

// Into pipes that are read in turn, every run's output is written behind
// while its reader stalls and then reads it all: each ends, and prints
// byte for byte what the serial walk prints.
TEST_F(SearchStress, EveryPoolWritesIntoAPipeReadOnlyInItsTurnAsTheSerialWalkDoes) {
    OutputIntoPipes = true;
    LargeSubdirectory(12000);
    ExpectEveryPoolToWalkAsTheSerialWalkDoes("a log larger than its pipe, read in turn");
}

// The search pool of the machine's own choice starts more workers while
// the others wait on the disk: workers that start while the walk, the
// read-ahead and the erases run, many runs at once, each of which must end
// and walk as the serial walk does. And it does grow: more threads start
// than it starts with.
TEST_F(SearchStress, APoolThatGrowsAsItWaitsOnTheDiskWalksAsTheSerialWalkDoes) {
    const struct {
        const char* Shows;
        void (*Make)(SearchStress&);
    } cases[] = {
        {"many small directories", [](SearchStress& drive) { drive.ManySmallDirectories(); }},
        {"a sub-directory of 3,000 entries", [](SearchStress& drive) { drive.LargeSubdirectory(3000); }},
        {"a deep directory", [](SearchStress& drive) { drive.DeepDirectory(); }},
    };
    for (const auto& c : cases) {
        c.Make(*this);
        for (int round = 0; round < 2 && !HasFailure(); ++round)
            ExpectEveryPoolToWalkAsTheSerialWalkDoes(c.Shows, {}, {"grown"}, 8);
        if (HasFatalFailure())
            return;
        RemoveTree(Root);
        if (mkdir(Root.c_str(), 0755) != 0 || chdir(Root.c_str()) != 0)
            FAIL() << "a fresh drive root";
    }
    ThreadCounts rule = ThreadsFor(CoresToRunOn(), {false, 0, false, 0});
    if (rule.SearchGrown <= rule.Search)
        GTEST_SKIP() << "the pool grows only into cores left free: needs more cores";
    if (system("strace -V >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "needs strace";
    ManySmallDirectories();
    EraseWorkersAsSearchWorkers = true;
    EXPECT_EQ(ThreadsStarted("4"), 9u) << "four search and four erase workers, and the writer";
    // The machine's own choice starts its search and erase workers and the
    // writer, and grows only where the walk catches up with the read-ahead,
    // which the timing of a run decides: in one of a few runs at least.
    unsigned first = rule.Search + rule.Erase + (rule.Writer ? 1 : 0);
    unsigned most = 0;
    for (int run = 0; run < 4 && most <= first; ++run)
        most = std::max(most, ThreadsStarted("grown"));
    EXPECT_GT(most, first) << "no search worker started beyond the first " << rule.Search;
}

// Read-only backups, which are refused without an erase worker, in runs
// longer than the queue of erases, between backups that the workers erase:
// the program's thread takes the refusals and fills their places in the
// queue anew while the workers look for the next erase, so each run must
// still give every erase to a worker once, in order, and end.
TEST_F(SearchStress, RunsOfRefusedBackupsBetweenErasesAreTakenInOrderByEveryPool) {
    for (unsigned d = 0; d < 24; ++d) {
        std::string directory = Numbered("P%02u", d);
        MakeDirectory(directory);
        for (unsigned i = 0; i < 150; ++i) {
            std::string path = directory + Numbered("/F%03u.BAK", i);
            MakeFile(path, std::string(i % 4, 'f'));
            // A run of 100 read-only backups, then 50 that go; in every
            // third directory the other way round.
            bool readOnly = d % 3 == 0 ? i >= 50 : i < 100;
            if (readOnly)
                chmod((Root + "/" + path).c_str(), 0444);
        }
    }
    EraseWorkersAsSearchWorkers = true;
    for (int round = 0; round < 5 && !HasFailure(); ++round)
        ExpectEveryPoolToWalkAsTheSerialWalkDoes("runs of read-only backups", {}, {"1", "2", "4", "8"}, 4);
}

// Where the pool cannot help, the search reads the directory itself and the
// walk is the serial one: a directory too large for a listing or one that
// cannot be read, each read ahead slowly so that the walk waits for it; a
// descriptor limit; workers that cannot start.
TEST_F(SearchStress, WhereThePoolCannotHelpTheWalkIsTheSerialOne) {
    if (system("strace -V >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "needs strace";
    const std::vector<std::string> strace = {"strace", "-f", "-qq", "-o", "/dev/null"};
    auto with = [&](std::vector<std::string> more) {
        std::vector<std::string> wrapper = strace;
        wrapper.insert(wrapper.end(), more.begin(), more.end());
        return wrapper;
    };
    const struct {
        const char* Shows;
        std::vector<std::string> Wrapper;
    } cases[] = {
        {"a directory too large for a listing", with({"-P", "P/Q/BIG", "-e", "trace=openat2", "-e",
                                                      "inject=openat2:delay_enter=300000"})},
        {"a directory that cannot be read", with({"-P", "P/Q/BIG", "-e", "trace=openat2", "-e",
                                                  "inject=openat2:error=EACCES:delay_enter=300000"})},
        {"a limit of 12 descriptors", {"prlimit", "--nofile=12"}},
        {"a limit of 16 descriptors", {"prlimit", "--nofile=16"}},
        {"a limit of 140 descriptors", {"prlimit", "--nofile=140"}},
        {"no worker that can start", with({"-e", "trace=clone,clone3", "-e", "inject=clone,clone3:error=EAGAIN"})},
        {"one worker that can start", with({"-e", "trace=clone,clone3", "-e",
                                            "inject=clone,clone3:error=EAGAIN:when=2+"})},
    };
    TooLargeToList();
    for (unsigned a = 0; a < 30; ++a) {
        std::string top = Numbered("A%02u", a);
        MakeDirectory(top);
        MakeFile(top + "/X.BAK", "x");
        for (unsigned b = 0; b < 4; ++b)
            MakeDirectory(top + Numbered("/B%02u", b));
    }
    for (const auto& c : cases) {
        ExpectEveryPoolToWalkAsTheSerialWalkDoes(c.Shows, c.Wrapper, {"1", "4", "8"}, 1);
        if (HasFatalFailure())
            return;
    }
}

// On one core an erase worker could only take turns with the program's
// thread: whatever the setting, none starts, and so no writer behind, while
// the search workers that the setting asks for do (they help even there).
// On two cores the same setting starts them all.
TEST_F(SearchStress, OnOneCoreNoEraseWorkerStartsWhateverTheSetting) {
    if (system("strace -V >/dev/null 2>&1") != 0 || system("taskset -V >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "needs strace and taskset";
    ManySmallDirectories();
    EraseWorkersAsSearchWorkers = true;
    EXPECT_EQ(ThreadsStarted("2", {"taskset", "-c", FirstCoreOfThisProcess()}), 2u) << "two search workers alone";
    if (CoresToRunOn() < 2)
        GTEST_SKIP() << "two cores for the run that starts every worker";
    EXPECT_EQ(ThreadsStarted("2"), 5u) << "two search and two erase workers, and the writer";
}

// The first `count` cores that this process may run on, for taskset; ""
// where it may run on fewer.
std::string FirstCores(unsigned count) {
    cpu_set_t cores;
    std::string list;
    unsigned found = 0;
    if (sched_getaffinity(0, sizeof cores, &cores) == 0)
        for (int core = 0; core < CPU_SETSIZE && found < count; ++core)
            if (CPU_ISSET(core, &cores)) {
                list += (found++ > 0 ? "," : "") + std::to_string(core);
            }
    return found == count ? list : "";
}

// The machine's own choice on one, two and four cores starts no more
// threads than cores, counting the program's own and the writer of its
// output (a file here), and its search pool grows no further than the rule
// says while it waits on the disk; on one core no thread starts at all.
TEST_F(SearchStress, TheMachinesOwnChoiceStartsNoMoreThreadsThanTheCores) {
    if (system("strace -V >/dev/null 2>&1") != 0 || system("taskset -V >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "needs strace and taskset";
    ManySmallDirectories();
    for (unsigned cores : {1u, 2u, 4u}) {
        std::string cpus = FirstCores(cores);
        if (cpus.empty())
            GTEST_SKIP() << "needs " << cores << " cores";
        ThreadCounts rule = ThreadsFor(cores, {false, 0, false, 0});
        unsigned writer = rule.Writer ? 1 : 0;
        unsigned started = ThreadsStarted("default", {"taskset", "-c", cpus});
        EXPECT_EQ(started, rule.Search + rule.Erase + writer) << cores << " cores";
        EXPECT_LE(started + 1, cores) << cores << " cores";
        unsigned grown = ThreadsStarted("grown", {"taskset", "-c", cpus});
        EXPECT_GE(grown, rule.Search + rule.Erase + writer) << cores << " cores, waiting on the disk";
        EXPECT_LE(grown, rule.SearchGrown + rule.Erase + writer) << cores << " cores, waiting on the disk";
    }
}

// A pool that may still grow looks at its threads' disk reads to decide;
// on a cached tree, which reads nothing, a worker looks ever less often
// rather than after each listing and each run of statuses (a system call
// each, some thousand on this drive). The copy walked is cached, as it was
// just written.
TEST_F(SearchStress, AWalkOfACachedTreeSeldomLooksAtItsDiskReads) {
    if (system("strace -V >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "needs strace";
    ThreadCounts rule = ThreadsFor(CoresToRunOn(), {false, 0, false, 0});
    if (rule.SearchGrown <= rule.Search)
        GTEST_SKIP() << "no pool that may grow on these cores";
    ManySmallDirectories();
    constexpr unsigned Directories = 40 + 40 * 12;
    std::string copy = Copy("looked");
    std::string trace = copy + ".trace";
    StartedProgram program = Start(copy, "default", {"strace", "-f", "-qq", "-e", "trace=getrusage", "-o", trace});
    ProgramRun run = FinishProgram(program);
    ASSERT_EQ(run.ExitCode, 0) << run.Errors;
    std::string text = ReadWholeFile(trace);
    unsigned looks = 0;
    for (size_t at = 0; (at = text.find("getrusage(", at)) != std::string::npos; ++at)
        ++looks;
    EXPECT_LT(looks, Directories / 4) << "a look at the disk reads for most pieces of work";
    RemoveTree(copy);
    RemoveTree(trace);
}

}  // namespace
