// vosker when the world breaks under it: a break or a termination signal
// landing at a chosen system call (strace delivers it), a log whose write
// fails, a reader of standard output that stalls, and another process that
// swaps read-only files onto the names being erased, or the directory being
// erased for another. Whatever happens, a listed file was erased, an erased
// file is listed, each once, no read-only file is erased, and no file that
// no search returned.
//
// These tests are heavy (fault injection, a race of a few seconds): they are
// built in the plain build only, and carry the ctest label "heavy".
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "dos/linux/pool.h"
#include "host_files.h"
#include "program_runs.h"
#include "temporary_drive.h"
#include "texts.h"
#include "vosker_dialogue.h"

namespace {

// The dialogue up to the first "Erasing" line.
const std::string Header = Crlf(VoskerBanner()) + Crlf({"", "Searching for BAK files", ""});

// What a log says: the files it lists as erased, in order, and what follows
// the last whole "Erasing" line.
struct Listing {
    bool HeaderFirst = false;
    std::vector<std::string> Erased;
    std::string Rest;
};

Listing ReadListing(const std::string& log) {
    Listing listing;
    listing.HeaderFirst = log.compare(0, Header.size(), Header) == 0;
    if (!listing.HeaderFirst)
        return listing;
    size_t at = Header.size();
    for (size_t end; (end = log.find("\r\n", at)) != std::string::npos && log.compare(at, 8, "Erasing ") == 0;
         at = end + 2)
        listing.Erased.push_back(log.substr(at + 8, end - at - 8));
    listing.Rest = log.substr(at);
    return listing;
}

class VoskerUnderFailure : public TemporaryDrive {
protected:
    void MakeBackups(int count) {
        for (int i = 0; i < count; ++i)
            MakeFile("f" + std::to_string(i) + ".bak", std::string(static_cast<size_t>(i % 7), 'x'));
    }

    // The DOS paths of the backups made by MakeBackups that are gone.
    std::set<std::string> Gone(int count) const {
        std::set<std::string> gone;
        for (int i = 0; i < count; ++i)
            if (!Exists("f" + std::to_string(i) + ".bak"))
                gone.insert("C:\\F" + std::to_string(i) + ".BAK");
        return gone;
    }

    // No file is left under the name it is held by between the two renames
    // of an erase.
    void ExpectNoFileHeldAside() const {
        for (const std::string& path : Tree())
            EXPECT_EQ(path.find(".dos-erase-"), std::string::npos) << path;
    }
};

// Whether every thread of `pid` is stopped; false once it has ended.
bool ThreadsStopped(pid_t pid) {
    std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* directory = opendir(tasks.c_str());
    if (directory == nullptr)
        return false;
    bool all = true;
    while (struct dirent* task = readdir(directory)) {
        if (task->d_name[0] == '.')
            continue;
        std::string stat = ReadWholeFile(tasks + "/" + task->d_name + "/stat");
        size_t end = stat.rfind(')');
        char state = end != std::string::npos && end + 2 < stat.size() ? stat[end + 2] : '?';
        all = all && (state == 't' || state == 'T');
    }
    closedir(directory);
    return all;
}

// Waits up to ten seconds for a stop that one thread met to reach the
// others.
bool AllThreadsStop(pid_t pid) {
    for (int attempt = 0; attempt < 1000; ++attempt) {
        if (ThreadsStopped(pid))
            return true;
        usleep(10000);
    }
    return false;
}

// strace counts calls thread by thread: each erase worker stops the process
// at its own first unlink too. Those later stops are lifted as they come.
void ContinueToTheEnd(pid_t pid) {
    for (int attempt = 0; attempt < 1000 && access(("/proc/" + std::to_string(pid)).c_str(), F_OK) == 0;
         ++attempt) {
        if (ThreadsStopped(pid))
            kill(pid, SIGCONT);
        usleep(10000);
    }
}

void ExpectEachListedOnceAndExactly(const Listing& listing, const std::set<std::string>& gone, const char* shows) {
    std::set<std::string> listed(listing.Erased.begin(), listing.Erased.end());
    EXPECT_EQ(listed.size(), listing.Erased.size()) << shows << ": a file listed twice";
    EXPECT_EQ(listed, gone) << shows;
}

// Where the output cannot take every line, only some erased files are
// listed: each of them once.
void ExpectOnlyErasedListedOnce(const Listing& listing, const std::set<std::string>& gone, const std::string& shows) {
    std::set<std::string> listed(listing.Erased.begin(), listing.Erased.end());
    EXPECT_EQ(listed.size(), listing.Erased.size()) << shows << ": a file listed twice";
    for (const std::string& path : listed)
        EXPECT_EQ(gone.count(path), 1u) << shows << ": " << path << " listed but not erased";
}

TEST_F(VoskerUnderFailure, ABreakOrATerminationSignalListsExactlyTheFilesErasedEachOnce) {
    if (!OnPath("strace"))
        GTEST_SKIP() << "strace is not installed";
    constexpr int Backups = 40;
    // Writes: the drive line on standard error, two blocks of the banner,
    // then the blocks of the walk. Erases: a rename aside, then an unlink.
    const struct {
        const char* Shows;
        const char* Call;
        const char* Signal;
        int When;
        int Erased;  // -1 where the count depends on where the block ends
    } cases[] = {
        {"a break while a block of the log is written", "write", "SIGINT", 5, -1},
        {"SIGTERM while a block of the log is written", "write", "SIGTERM", 6, -1},
        {"a break between the two steps of an erase", "renameat2", "SIGINT", 4, 4},
        {"SIGTERM as a file is unlinked", "unlinkat", "SIGTERM", 7, 7},
        {"SIGHUP as a file is unlinked", "unlinkat", "SIGHUP", 12, 12},
    };
    for (const auto& c : cases) {
        MakeBackups(Backups);
        ProgramOptions options;
        options.Directory = Root;
        options.Input = "\r\n";
        options.OutputFile = Outside("log");
        // strace sends the signal to the thread that makes the call, which
        // must be the program's own for the break to land: the erases stay
        // on it here (the erase workers' breaks come from outside, below).
        options.Environment = {"DOS_ERASE_THREADS=0"};
        options.Wrapper = {"strace", "-o", "/dev/null", "-e", std::string("trace=") + c.Call, "-e",
                           std::string("inject=") + c.Call + ":signal=" + c.Signal + ":when=" + std::to_string(c.When)};
        ProgramRun run = RunProgramOnce(VOSKER_PROGRAM, options);
        EXPECT_EQ(run.ExitCode, 255) << c.Shows << ": " << run.Errors;
        Listing listing = ReadListing(ReadWholeFile(Outside("log")));
        EXPECT_TRUE(listing.HeaderFirst) << c.Shows;
        EXPECT_EQ(listing.Rest, "") << c.Shows << ": no totals, no torn line";
        std::set<std::string> gone = Gone(Backups);
        ExpectEachListedOnceAndExactly(listing, gone, c.Shows);
        if (c.Erased >= 0) {
            EXPECT_EQ(gone.size(), static_cast<size_t>(c.Erased)) << c.Shows;
        }
        EXPECT_GT(gone.size(), 0u) << c.Shows;
        EXPECT_LT(gone.size(), static_cast<size_t>(Backups)) << c.Shows;
        ExpectNoFileHeldAside();
    }
}

// A write of the log fails, on the program's own thread or on the one that
// writes its output behind: the run goes on to its end, and the log holds
// whole blocks up to the gap the failed write left, and nothing behind it.
// Nothing is written behind on one core, where no erase worker runs.
TEST_F(VoskerUnderFailure, AfterAFailedWriteNothingMoreGoesToTheLog) {
    if (!OnPath("strace"))
        GTEST_SKIP() << "strace is not installed";
    bool behindToo = CoresToRunOn() > 1;
    constexpr int Backups = 400;
    const struct {
        const char* Shows;
        const char* Answer;
        bool Behind;
    } cases[] = {
        {"a disk that is full for one write", "error=ENOSPC", false},
        {"a write that fails", "error=EIO", false},
        {"a disk that is full for one write behind", "error=ENOSPC", true},
        {"a write behind that fails", "error=EIO", true},
    };
    for (const auto& c : cases) {
        if (c.Behind && !behindToo)
            continue;
        MakeBackups(Backups);
        ProgramOptions options;
        options.Directory = Root;
        options.Input = "\r\n";
        options.OutputFile = Outside("log");
        // On the program's thread alone the fifth write is the fourth block
        // of standard output. Behind, from the first erase on, the writer
        // writes what it finds handed over, at most its ring of 4 KiB a
        // write, so that the log of 400 files takes it three writes or more;
        // its second is not carried out.
        if (c.Behind) {
            options.Environment = {"DOS_ERASE_THREADS=2"};
            options.Wrapper = {"strace", "-f", "-o", "/dev/null", "-e", "trace=writev", "-e",
                               std::string("inject=writev:") + c.Answer + ":when=2"};
        } else {
            options.Environment = {"DOS_ERASE_THREADS=0"};
            options.Wrapper = {"strace", "-o", "/dev/null", "-e", "trace=write", "-e",
                               std::string("inject=write:") + c.Answer + ":when=5"};
        }
        ProgramRun run = RunProgramOnce(VOSKER_PROGRAM, options);
        EXPECT_EQ(run.ExitCode, 0) << c.Shows << ": " << run.Errors;
        std::string log = ReadWholeFile(Outside("log"));
        EXPECT_EQ(Gone(Backups).size(), static_cast<size_t>(Backups)) << c.Shows;
        if (!c.Behind) {
            // Three whole blocks, and nothing behind the gap the failed one left.
            EXPECT_EQ(log.compare(0, Header.size(), Header), 0) << c.Shows;
            EXPECT_EQ(log.size(), 3u * 128) << c.Shows;
            continue;
        }
        // Whole blocks of the log of a run that nothing failed, up to the gap.
        MakeBackups(Backups);
        options.Wrapper = {};
        options.OutputFile = Outside("whole log");
        ProgramRun whole = RunProgramOnce(VOSKER_PROGRAM, options);
        ASSERT_EQ(whole.ExitCode, 0) << whole.Errors;
        std::string wholeLog = ReadWholeFile(Outside("whole log"));
        EXPECT_EQ(log.size() % 128, 0u) << c.Shows;
        EXPECT_LT(log.size(), wholeLog.size()) << c.Shows << ": the failed write left no gap";
        EXPECT_EQ(wholeLog.compare(0, log.size(), log), 0) << c.Shows << ": something behind the gap";
    }
    if (!behindToo)
        GTEST_SKIP() << "the writes behind need two cores: the ones on the program's thread passed";
}

TEST_F(VoskerUnderFailure, ABreakEndsItAtOnceWhileTheReaderOfItsOutputStalls) {
    constexpr int Backups = 1200;
    MakeBackups(Backups);
    ProgramOptions options;
    options.Directory = Root;
    options.Input = "\r\n";
    // Two pages, which the log of the walk overflows (about 21 bytes a
    // file) with what the program holds for them too: a block, and the
    // bytes written behind.
    options.OutputPipeSize = 2 * static_cast<int>(sysconf(_SC_PAGESIZE));
    StartedProgram started = StartProgram(VOSKER_PROGRAM, options);
    // Nobody reads: once past the prompt, the program waits for room.
    for (int attempt = 0; attempt < 1000 && PipeFill(started.OutputFd) <= static_cast<int>(Header.size()); ++attempt)
        usleep(10000);
    ASSERT_GT(PipeFill(started.OutputFd), static_cast<int>(Header.size()));
    EXPECT_TRUE(WaitUntilReading(started.Pid)) << "waiting for room in ppoll";
    kill(started.Pid, SIGINT);
    bool ended = EndsSoon(started.Pid);
    EXPECT_TRUE(ended) << "one break did not end it";
    if (!ended)
        kill(started.Pid, SIGKILL);
    ProgramRun run = FinishProgram(started);
    EXPECT_EQ(run.ExitCode, 255);
    Listing listing = ReadListing(run.Output);
    EXPECT_TRUE(listing.HeaderFirst);
    std::set<std::string> listed(listing.Erased.begin(), listing.Erased.end());
    EXPECT_EQ(listed.size(), listing.Erased.size()) << "a file listed twice";
    std::set<std::string> gone = Gone(Backups);
    for (const std::string& path : listed)
        EXPECT_EQ(gone.count(path), 1u) << path << " listed but not erased";
    EXPECT_LT(gone.size(), static_cast<size_t>(Backups)) << "the walk went on after the break";
}

// The kinds of pipe that standard output can be, and how the program
// writes them: without waiting where the kernel can; waiting for room
// before each write where pipes cannot be written so (kernels before Linux
// 6.4) or the call is missing (before 4.6), as strace makes pwritev2
// answer; and a pipe that another process sharing it made non-blocking.
struct StallingOutput {
    const char* Shows;
    const char* Refusal;  // what strace makes pwritev2 answer, or nullptr
    bool NonBlocking;
};

const StallingOutput StallingOutputs[] = {
    {"a pipe written without waiting", nullptr, false},
    {"a pipe on a kernel whose pipes cannot be written without waiting", "EOPNOTSUPP", false},
    {"a pipe on a kernel without pwritev2", "ENOSYS", false},
    {"a pipe that another process made non-blocking", nullptr, true},
};

// Reads `fd` into `into` until it holds `total` bytes, the writer has gone
// or ten seconds have passed without a byte: in pieces of 1 to 512 bytes
// with pauses of up to `pause` microseconds between them, a reader that
// keeps stalling and going on.
void ReadHaltingly(int fd, size_t total, std::string& into, std::mt19937& chance, unsigned pause) {
    std::uniform_int_distribution<size_t> piece(1, 512);
    std::uniform_int_distribution<unsigned> wait(0, pause);
    while (into.size() < total) {
        struct pollfd readable = {fd, POLLIN, 0};
        if (poll(&readable, 1, 10000) <= 0)
            return;
        char buffer[512];
        ssize_t length = read(fd, buffer, std::min(piece(chance), total - into.size()));
        if (length <= 0)
            return;
        into.append(buffer, static_cast<size_t>(length));
        usleep(wait(chance));
    }
}

// The reader reads a part of the log, stalling now and then, and leaves:
// the writes from then on fail (a broken pipe), whoever makes them, and the
// run still goes on to its end at once and erases every backup; what was
// read lists only files erased, each once.
TEST_F(VoskerUnderFailure, GoesOnToItsEndWhenTheReaderOfItsOutputLeavesMidway) {
    constexpr int Backups = 1000;
    constexpr int Trials = 8;
    std::mt19937 chance(9);
    for (int trial = 0; trial < Trials && !HasFailure(); ++trial) {
        std::string shows = "trial " + std::to_string(trial);
        MakeBackups(Backups);
        ProgramOptions options;
        options.Directory = Root;
        options.Input = "\r\n";
        StartedProgram started = StartProgram(VOSKER_PROGRAM, options);
        std::string log;
        size_t read = Header.size() + std::uniform_int_distribution<size_t>(0, 6000)(chance);
        ReadHaltingly(started.OutputFd, read, log, chance, 300);
        close(started.OutputFd);
        started.OutputFd = -1;
        bool ended = EndsSoon(started.Pid);
        EXPECT_TRUE(ended) << shows << ": it did not end";
        if (!ended)
            kill(started.Pid, SIGKILL);
        ProgramRun run = FinishProgram(started);
        EXPECT_EQ(run.ExitCode, 0) << shows << ": " << run.Errors;
        std::set<std::string> gone = Gone(Backups);
        EXPECT_EQ(gone.size(), static_cast<size_t>(Backups)) << shows;
        Listing listing = ReadListing(log);
        EXPECT_TRUE(listing.HeaderFirst) << shows;
        ExpectOnlyErasedListedOnce(listing, gone, shows);
    }
}

class VoskerIntoAStallingPipe : public VoskerUnderFailure {
protected:
    // A pipe of one page; under strace where the kind asks for it, its log
    // of pwritev2 calls in Outside("trace").
    ProgramOptions OptionsFor(const StallingOutput& output) {
        ProgramOptions options;
        options.Directory = Root;
        options.Input = "\r\n";
        options.OutputPipeSize = static_cast<int>(sysconf(_SC_PAGESIZE));
        options.NonBlockingOutput = output.NonBlocking;
        if (output.Refusal != nullptr)
            options.Wrapper = {"strace", "-qq", "-o", Outside("trace"), "-e", "trace=pwritev2", "-e",
                               std::string("inject=pwritev2:error=") + output.Refusal};
        return options;
    }

    // Where the kind needs strace and it is missing, a note of the skip.
    bool Runnable(const StallingOutput& output) {
        if (output.Refusal == nullptr || OnPath("strace"))
            return true;
        RecordProperty(output.Shows, "skipped: strace is not installed");
        return false;
    }
};

// The reader stalls now and then, then for good, and a break comes at a
// moment chosen at random: in a write without waiting, in the wait for
// room, or between the test of the break flag and either. The program ends
// at once (within a liveness bound, without a byte read), lists only files
// it erased, each once, and started no erase after the break.
TEST_F(VoskerIntoAStallingPipe, ABreakAtAnyMomentEndsItAtOnceWhateverKindOfPipeItWrites) {
    // The log of the walk (about 21 bytes a file) is longer than what is
    // read before the break and the pipe's page together, so the break
    // always finds the walk going on.
    constexpr int Backups = 1000;
    constexpr size_t MostRead = 6000;
    constexpr int Trials = 20;
    std::mt19937 chance(26);
    for (const StallingOutput& output : StallingOutputs) {
        if (!Runnable(output))
            continue;
        for (int trial = 0; trial < Trials && !HasFailure(); ++trial) {
            std::string shows = std::string(output.Shows) + ", trial " + std::to_string(trial);
            MakeBackups(Backups);
            StartedProgram started = StartProgram(VOSKER_PROGRAM, OptionsFor(output));
            std::string log;
            size_t read = Header.size() + std::uniform_int_distribution<size_t>(0, MostRead)(chance);
            ReadHaltingly(started.OutputFd, read, log, chance, 300);
            pid_t program = output.Refusal != nullptr ? FirstChildOf(started.Pid) : started.Pid;
            if (log.size() != read || program <= 0) {
                kill(program > 0 ? program : started.Pid, SIGKILL);
                (void)FinishProgram(started);
                FAIL() << shows << ": the log stopped early: " << log;
            }
            usleep(std::uniform_int_distribution<unsigned>(0, 500)(chance));
            kill(program, SIGINT);
            bool ended = EndsSoon(started.Pid);
            EXPECT_TRUE(ended) << shows << ": the break did not end it";
            if (!ended)
                kill(program, SIGKILL);
            ProgramRun run = FinishProgram(started);
            log += run.Output;
            EXPECT_EQ(run.ExitCode, 255) << shows << ": " << run.Errors;
            Listing listing = ReadListing(log);
            EXPECT_TRUE(listing.HeaderFirst) << shows;
            std::set<std::string> gone = Gone(Backups);
            ExpectOnlyErasedListedOnce(listing, gone, shows);
            EXPECT_LT(gone.size(), static_cast<size_t>(Backups)) << shows << ": the walk went on after the break";
            ExpectNoFileHeldAside();
        }
    }
}

// A break that lands just before a write into a pipe that is full, and
// that nobody reads: strace gives it as one of the last files before that
// write is unlinked, so that it is taken before the line is written. The
// write that finds no room, and the end path's own, give up at once. Where
// that write falls is found by a run that nobody reads: it stalls there.
TEST_F(VoskerIntoAStallingPipe, ABreakJustBeforeAWriteIntoAFullPipeEndsItAtOnce) {
    if (!OnPath("strace"))
        GTEST_SKIP() << "strace is not installed";
    constexpr int Backups = 800;
    for (const StallingOutput& output : StallingOutputs) {
        // The erases stay on the program's thread, whose calls strace
        // counts, and each line is written after its file's unlink. Two
        // pages: a pipe of one is full, for a wait for room, from its first
        // byte on.
        auto optionsWith = [&](const std::vector<std::string>& injections) {
            ProgramOptions options = OptionsFor(output);
            options.OutputPipeSize = 2 * static_cast<int>(sysconf(_SC_PAGESIZE));
            options.Environment = {"DOS_ERASE_THREADS=0"};
            options.Wrapper = {"strace", "-qq", "-o", Outside("trace"), "-e", "trace=unlinkat,pwritev2"};
            if (output.Refusal != nullptr)
                options.Wrapper.insert(options.Wrapper.end(),
                                       {"-e", std::string("inject=pwritev2:error=") + output.Refusal});
            for (const std::string& injection : injections)
                options.Wrapper.insert(options.Wrapper.end(), {"-e", injection});
            return options;
        };
        MakeBackups(Backups);
        StartedProgram stalling = StartProgram(VOSKER_PROGRAM, optionsWith({}));
        // Stalled: nothing more erased for a third of a second.
        size_t stalled = 0;
        for (int attempt = 0, still = 0; attempt < 1000 && still < 30; ++attempt) {
            usleep(10000);
            size_t gone = Gone(Backups).size();
            still = gone > 0 && gone == stalled ? still + 1 : 0;
            stalled = gone;
        }
        pid_t program = FirstChildOf(stalling.Pid);
        kill(program > 0 ? program : stalling.Pid, SIGKILL);
        (void)FinishProgram(stalling);
        ASSERT_GT(stalled, 2u) << output.Shows << ": no stall";
        ASSERT_LT(stalled, static_cast<size_t>(Backups)) << output.Shows << ": no stall";

        for (size_t unlink = stalled - 2; unlink <= stalled; ++unlink) {
            std::string shows = std::string(output.Shows) + ", a break as file " + std::to_string(unlink) + " of " +
                                std::to_string(stalled) + " goes";
            MakeBackups(Backups);
            std::string injection = "inject=unlinkat:signal=SIGINT:when=" + std::to_string(unlink);
            StartedProgram started = StartProgram(VOSKER_PROGRAM, optionsWith({injection}));
            bool ended = EndsSoon(started.Pid);
            EXPECT_TRUE(ended) << shows << ": the break did not end it";
            if (!ended) {
                program = FirstChildOf(started.Pid);
                kill(program > 0 ? program : started.Pid, SIGKILL);
            }
            ProgramRun run = FinishProgram(started);
            EXPECT_EQ(run.ExitCode, 255) << shows << ": " << run.Errors;
            Listing listing = ReadListing(run.Output);
            EXPECT_TRUE(listing.HeaderFirst) << shows;
            ExpectOnlyErasedListedOnce(listing, Gone(Backups), shows);
            EXPECT_EQ(Gone(Backups).size(), unlink) << shows;
            ExpectNoFileHeldAside();
        }
    }
}

// A reader that keeps stalling gets every byte, in order, of the log that a
// run into a file writes on the same drive, whatever kind of pipe it reads;
// a handle that refused a write without waiting is not asked again.
TEST_F(VoskerIntoAStallingPipe, AReaderThatKeepsStallingGetsTheWholeLogFromEveryKindOfPipe) {
    constexpr int Backups = 400;
    std::mt19937 chance(26);
    for (const StallingOutput& output : StallingOutputs) {
        if (!Runnable(output))
            continue;
        MakeBackups(Backups);
        ProgramOptions toFile;
        toFile.Directory = Root;
        toFile.Input = "\r\n";
        toFile.OutputFile = Outside("log");
        ProgramRun reference = RunProgramOnce(VOSKER_PROGRAM, toFile);
        ASSERT_EQ(reference.ExitCode, 0) << reference.Errors;
        std::string expected = ReadWholeFile(Outside("log"));
        ASSERT_EQ(Gone(Backups).size(), static_cast<size_t>(Backups));

        MakeBackups(Backups);
        StartedProgram started = StartProgram(VOSKER_PROGRAM, OptionsFor(output));
        std::string log;
        ReadHaltingly(started.OutputFd, static_cast<size_t>(-1), log, chance, 2000);
        ProgramRun run = FinishProgram(started);
        log += run.Output;
        EXPECT_EQ(run.ExitCode, 0) << output.Shows << ": " << run.Errors;
        EXPECT_EQ(log, expected) << output.Shows;
        EXPECT_EQ(Gone(Backups).size(), static_cast<size_t>(Backups)) << output.Shows;
        if (output.Refusal != nullptr) {
            std::string trace = ReadWholeFile(Outside("trace"));
            size_t tries = 0;
            for (size_t at = 0; (at = trace.find("pwritev2(1,", at)) != std::string::npos; ++at)
                ++tries;
            EXPECT_EQ(tries, 1u) << output.Shows << ":\n" << trace;
        }
    }
}

// Another thread keeps exchanging a read-only file with each backup, so
// that each backup name holds the one or the other at any moment.
TEST_F(VoskerUnderFailure, ReadOnlyFilesSwappedOntoBackupNamesAreNeverErased) {
    constexpr int Pairs = 20;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    int trials = 0;
    int readOnlyLost = 0;
    while (std::chrono::steady_clock::now() < deadline && trials < 1000) {
        ++trials;
        RemoveTree(Root);
        mkdir(Root.c_str(), 0755);
        MakeDirectory("hold");
        std::vector<std::array<char, 32>> backups(Pairs), holders(Pairs);
        for (int k = 0; k < Pairs; ++k) {
            snprintf(backups[k].data(), backups[k].size(), "x%d.bak", k);
            snprintf(holders[k].data(), holders[k].size(), "hold/%d", k);
            MakeFile(backups[k].data(), "w");
            MakeFile(holders[k].data(), "read-only");
            MakeReadOnly(holders[k].data());
        }
        int rootFd = open(Root.c_str(), O_PATH | O_DIRECTORY);
        ProgramOptions options;
        options.Directory = Root;
        options.KeepInputOpen = true;
        StartedProgram started = StartProgram(VOSKER_PROGRAM, options);
        std::atomic<bool> stop{false};
        // Started after the fork, and it allocates nothing.
        std::thread swapper([&] {
            while (!stop)
                for (int k = 0; k < Pairs && !stop; ++k)
                    (void)renameat2(rootFd, backups[k].data(), rootFd, holders[k].data(), RENAME_EXCHANGE);
        });
        bool sent = SendInput(started, "\r\n");
        ProgramRun run = FinishProgram(started);
        stop = true;
        swapper.join();
        close(rootFd);
        ASSERT_TRUE(sent);
        ASSERT_EQ(run.ExitCode, 0) << run.Errors;

        std::set<std::string> writableGone;
        for (int k = 0; k < Pairs; ++k) {
            bool readOnlyThere = false, writableThere = false;
            for (const char* name : {backups[k].data(), holders[k].data()}) {
                struct stat st;
                if (lstat(Host(name).c_str(), &st) != 0)
                    continue;
                (st.st_mode & S_IWUSR ? writableThere : readOnlyThere) = true;
            }
            readOnlyLost += !readOnlyThere;
            if (!writableThere)
                writableGone.insert("C:\\X" + std::to_string(k) + ".BAK");
        }
        // Every writable file erased is listed once, with its own size.
        Listing listing = ReadListing(run.Output);
        ASSERT_TRUE(listing.HeaderFirst);
        ExpectEachListedOnceAndExactly(listing, writableGone, "with a swapper");
        std::string count = std::to_string(listing.Erased.size());
        EXPECT_EQ(listing.Rest,
                  "\r\nErased " + count + " *.BAK files using " + count + " bytes of disk drive space\r\n");
        ExpectNoFileHeldAside();
        if (HasFailure())
            break;
    }
    EXPECT_EQ(readOnlyLost, 0) << "in " << trials << " trials";
    RecordProperty("trials", trials);
}

// The directory being erased goes from under the run once its first file
// has gone: strace stops vosker after that unlink, the tree changes, and
// vosker goes on. The files its search found are erased where their
// directory went, each listed once under the path it was found by; the
// files now under that path were never found and stay.
TEST_F(VoskerUnderFailure, ADirectorySwappedAfterItsFirstEraseLosesOnlyTheFilesFound) {
    if (!OnPath("strace"))
        GTEST_SKIP() << "strace is not installed";
    constexpr int Backups = 6;
    enum class Swap { MovedOffTheDrive, ReplacedByADirectory, ReplacedByALink };
    const struct {
        const char* Shows;
        Swap Made;
    } cases[] = {
        {"the directory moved off the drive", Swap::MovedOffTheDrive},
        {"the directory replaced by one of the same name with new backups", Swap::ReplacedByADirectory},
        {"the directory replaced by a link to new backups", Swap::ReplacedByALink},
    };
    auto name = [](int i) { return "f" + std::to_string(i) + ".bak"; };
    for (const auto& c : cases) {
        for (const char* threads : {"DOS_SEARCH_THREADS=0 DOS_ERASE_THREADS=0", "DOS_SEARCH_THREADS=4 DOS_ERASE_THREADS=0",
                                    "DOS_SEARCH_THREADS=4 DOS_ERASE_THREADS=4"}) {
            std::string shows = std::string(c.Shows) + ", " + threads;
            std::string setting = threads;
            RemoveTree(Root);
            RemoveTree(Outside(""));
            ASSERT_EQ(mkdir(Root.c_str(), 0755), 0);
            ASSERT_EQ(mkdir(Outside("").c_str(), 0755), 0);
            MakeDirectory("work");
            std::set<std::string> found;
            uint32_t bytes = 0;
            for (int i = 0; i < Backups; ++i) {
                std::string old = "old " + std::string(static_cast<size_t>(i), 'x');
                MakeFile("work/" + name(i), old);
                found.insert("C:\\WORK\\F" + std::to_string(i) + ".BAK");
                bytes += static_cast<uint32_t>(old.size());
            }
            // Where the old directory goes, and where the new backups are.
            std::string moved = c.Made == Swap::ReplacedByADirectory ? Host("moved") : Outside("work");
            std::string newcomers = c.Made == Swap::ReplacedByADirectory ? Host("work") : Outside("newcomers");

            ProgramOptions options;
            options.Directory = Root;
            options.Input = "\r\n";
            // The first unlink, on whichever thread, stops the whole process.
            options.Environment = {setting.substr(0, setting.find(' ')), setting.substr(setting.find(' ') + 1)};
            options.Wrapper = {"strace", "-f", "-qq", "-o", Outside("trace"), "-e", "trace=unlinkat",
                               "-e", "inject=unlinkat:signal=STOP:when=1"};
            StartedProgram started = StartProgram(VOSKER_PROGRAM, options);
            // strace notes the stop in its log once the program has stopped.
            bool stopped = false;
            for (int attempt = 0; attempt < 1000 && !stopped; ++attempt) {
                stopped = ReadWholeFile(Outside("trace")).find("--- stopped by SIGSTOP ---") != std::string::npos;
                if (!stopped)
                    usleep(10000);
            }
            std::ifstream children("/proc/" + std::to_string(started.Pid) + "/task/" + std::to_string(started.Pid) +
                                   "/children");
            pid_t program = 0;
            children >> program;
            if (!stopped || program <= 0 || !AllThreadsStop(program)) {
                kill(started.Pid, SIGKILL);
                (void)FinishProgram(started);
                FAIL() << shows << ": vosker never stopped after its first erase";
            }
            EXPECT_EQ(rename(Host("work").c_str(), moved.c_str()), 0) << shows;
            if (c.Made != Swap::MovedOffTheDrive) {
                EXPECT_EQ(mkdir(newcomers.c_str(), 0755), 0) << shows;
                for (int i = 0; i < Backups; ++i)
                    WriteHostFile(newcomers + "/" + name(i), "new");
            }
            if (c.Made == Swap::ReplacedByALink)
                MakeLink("work", newcomers);
            EXPECT_EQ(kill(program, SIGCONT), 0) << shows;
            ContinueToTheEnd(program);
            ProgramRun run = FinishProgram(started);
            EXPECT_EQ(run.ExitCode, 0) << shows << ": " << run.Errors;

            Listing listing = ReadListing(run.Output);
            EXPECT_TRUE(listing.HeaderFirst) << shows;
            ExpectEachListedOnceAndExactly(listing, found, shows.c_str());
            EXPECT_EQ(listing.Rest, "\r\nErased " + std::to_string(Backups) + " *.BAK files using " +
                                        std::to_string(bytes) + " bytes of disk drive space\r\n")
                << shows;
            EXPECT_EQ(TreeOf(moved), std::vector<std::string>{}) << shows << ": a file found was left";
            if (c.Made != Swap::MovedOffTheDrive) {
                for (int i = 0; i < Backups; ++i)
                    EXPECT_EQ(ReadWholeFile(newcomers + "/" + name(i)), "new") << shows << ": " << name(i);
                EXPECT_EQ(TreeOf(newcomers).size(), static_cast<size_t>(Backups)) << shows;
            }
        }
    }
}

}  // namespace
