// vosker writing into a reader that stalls, leaves, or never reads: a break
// ends the run at once at any moment, whatever kind of pipe standard output
// is; a reader that leaves midway costs the run nothing; a reader that
// keeps stalling gets the whole log. The fixture and the listing:
// vosker_failure.h.
//
// These tests are heavy (fault injection, a race of a few seconds): they are
// built in the plain build only, and carry the ctest label "heavy".
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "host_files.h"
#include "program_runs.h"
#include "vosker_failure.h"

namespace {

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

}  // namespace
