// vosker when the world breaks under it at a chosen system call, where
// strace delivers a break or a termination signal or fails a write of the
// log: the files listed are exactly those erased, each once, and nothing
// follows a failed write. The fixture and the listing: vosker_failure.h.
//
// These tests are heavy (fault injection, a race of a few seconds): they are
// built in the plain build only, and carry the ctest label "heavy".
#include <gtest/gtest.h>

#include <signal.h>

#include <set>
#include <string>

#include "dos/linux/pool.h"
#include "host_files.h"
#include "program_runs.h"
#include "vosker_failure.h"

namespace {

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

}  // namespace
