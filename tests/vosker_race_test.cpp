// vosker racing another process that changes the drive as it erases:
// read-only files swapped onto the backup names, and the directory being
// erased swapped for another after its first erase. Only files that a
// search returned are erased, never a read-only one. The fixture and the
// listing: vosker_failure.h.
//
// These tests are heavy (fault injection, a race of a few seconds): they are
// built in the plain build only, and carry the ctest label "heavy".
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "host_files.h"
#include "program_runs.h"
#include "vosker_failure.h"

namespace {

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
