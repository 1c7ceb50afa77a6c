// install with the world breaking under it: strace fails, or kills the
// program at, each of its system calls in turn, or stops it between looking
// at ACAD.PGP and opening it while something else takes the name. After
// every run ACAD.PGP is the original or the original with the ten entries;
// where it is missing, TEMP.PG$ holds the whole new text; what install said
// and its exit code match what is on disk; and a run that was killed never
// leaves the directory locked. A break at any of its system calls, too.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "host_files.h"
#include "install_cases.h"
#include "install_dialogue.h"
#include "program_runs.h"
#include "temporary_drive.h"
#include "texts.h"

namespace {

const std::string NotModified = " - ACAD.PGP was not modified.\r\n";
const std::string RenameFailed = "Unable to rename TEMP.PG$ (DOS error ";
const std::string CommitFailed = "ACAD.PGP holds the TORQIN! commands, but the disk reported an error (DOS error ";
const std::string CopyKept = " - ACAD.PGP was not modified; this run's TEMP.PG$ could not be erased.\r\n";
const std::string OldKept = "ACAD.PGP holds the TORQIN! commands, but the old ACAD.PGP could not be erased";
const std::string Stale = "STALE COPY\r\n";

std::string Original() {
    std::string text;
    for (int i = 0; i < 24; ++i)
        text += "CMD" + std::to_string(i) + ",program /switch" + std::to_string(i) + ",0,,4\r\n";
    return text;
}

struct Fixture {
    const char* Shows;
    bool StaleTemp;
};

constexpr Fixture Fixtures[] = {
    {"a fresh ACAD.PGP", false},
    {"ACAD.PGP beside a stale TEMP.PG$", true},
};

// One system call of a clean run, as strace shows it.
struct Call {
    std::string Name;
    bool ToStandardOutput;
    std::string Line;
};

struct DriveState {
    bool HasAcad;
    std::string Acad;
    bool HasTemp;
    std::string Temp;
    bool AcadAside;  // ACAD.PGP is held under the name its erase renamed it to
};

class InstallUnderFaults : public TemporaryDrive {
protected:
    void SetUp() override {
        TemporaryDrive::SetUp();
        // strace must be there and allowed to trace.
        ProgramOptions options;
        options.Arguments = {"-qq", "-o", "/dev/null", "true"};
        if (RunProgramOnce("strace", options).ExitCode != 0)
            GTEST_SKIP() << "needs strace, allowed to trace";
    }

    void Prepare(const Fixture& fixture) {
        RemoveTree(Root);
        MakeDirectory("");
        MakeFile("ACAD.PGP", Original());
        if (fixture.StaleTemp)
            MakeFile("TEMP.PG$", Stale);
    }

    ProgramRun RunUnder(const std::vector<std::string>& strace) {
        ProgramOptions options;
        options.Directory = Root;
        options.Wrapper = {"strace", "-qq", "-o", Outside("trace")};
        options.Wrapper.insert(options.Wrapper.end(), strace.begin(), strace.end());
        return RunProgramOnce(INSTALL_PROGRAM, options);
    }

    // Every system call of a run that nothing disturbs.
    std::vector<Call> CleanRun(const Fixture& fixture) {
        Prepare(fixture);
        ProgramRun run = RunUnder({});
        EXPECT_EQ(run.ExitCode, 0) << fixture.Shows;
        std::vector<Call> calls;
        std::istringstream lines(ReadWholeFile(Outside("trace")));
        for (std::string line; std::getline(lines, line);) {
            size_t open = line.find('(');
            if (line.empty() || line[0] == '-' || line[0] == '+' || open == std::string::npos)
                continue;
            std::string name = line.substr(0, open);
            calls.push_back({name, StartsWith(line, "write(1,") || StartsWith(line, "pwritev2(1,"), line});
        }
        return calls;
    }

    DriveState State() const {
        bool aside = false;
        for (const std::string& name : Tree())
            aside = aside || StartsWith(name, "ACAD.PGP.dos-erase-");
        return {Exists("ACAD.PGP"), ReadHostFile("ACAD.PGP"), Exists("TEMP.PG$"), ReadHostFile("TEMP.PG$"), aside};
    }

    // "" when the run kept every promise, else what it broke.
    static std::string Judge(const ProgramRun& run, const DriveState& after, bool outputMayBeLost, bool staleTemp) {
        const std::string original = Original();
        const std::string installed = original + Entries;
        if (after.HasAcad ? after.Acad != original && after.Acad != installed
                          : !after.HasTemp || after.Temp != installed)
            return "the definitions were lost";
        bool unchanged = after.HasAcad && after.Acad == original &&
                         (!after.HasTemp || (staleTemp && after.Temp == Stale));
        bool done = after.HasAcad && after.Acad == installed && !after.HasTemp;
        bool readable = StartsWith(run.Output, InstallBanner) && !outputMayBeLost;
        std::string said = readable ? run.Output.substr(InstallBanner.size()) : "";
        switch (run.ExitCode) {
        case 0:
            if (!done)
                return "exit 0, but ACAD.PGP is not installed";
            if (readable && said != CompleteLine)
                return "exit 0 with the message " + said;
            return "";
        case 1:
            if (!unchanged)
                return "exit 1, but ACAD.PGP was changed";
            if (readable && said != UnopenedLine)
                return "exit 1 with the message " + said;
            return "";
        case 2:
            if (!readable)
                return "";
            if (EndsWith(said, NotModified) && said.find('\n') == said.size() - 1)
                return unchanged ? "" : "said ACAD.PGP was not modified, but it was";
            if (StartsWith(said, RenameFailed))
                return !after.HasAcad && after.HasTemp ? "" : "said the definitions are in TEMP.PG$, but they are not";
            if (StartsWith(said, CommitFailed))
                return done ? "" : "said ACAD.PGP holds the commands, but it does not";
            if (EndsWith(said, CopyKept))
                return after.HasAcad && after.Acad == original && after.HasTemp
                           ? ""
                           : "said the copy could not be erased, but ACAD.PGP changed or no copy is left";
            if (StartsWith(said, OldKept))
                return after.HasAcad && after.Acad == installed && after.HasTemp && after.Temp == original
                           ? ""
                           : "said the old ACAD.PGP is kept as TEMP.PG$, but it is not";
            return "exit 2 with the message " + said;
        case 3:
            return unchanged ? "" : "no drive, but ACAD.PGP was changed";
        default:
            // Killed, or stopped by the loader: nothing is said.
            return "";
        }
    }

    // A run after one that was killed: never kept out by a lock left
    // behind, and never costs the only copy.
    std::string FollowUp(const DriveState& before) {
        ProgramOptions options;
        options.Directory = Root;
        ProgramRun run = RunProgramOnce(INSTALL_PROGRAM, options);
        DriveState after = State();
        const std::string installed = Original() + Entries;
        if (!before.HasAcad && before.AcadAside) {
            // A run killed in the erase of ACAD.PGP left it aside: the next
            // run puts it back and installs from it.
            if (run.ExitCode != 0 || run.Output != InstallBanner + CompleteLine || after.Acad != installed || after.HasTemp ||
                after.AcadAside)
                return "the next run did not put ACAD.PGP back and install: " + run.Output;
        } else if (!before.HasAcad) {
            if (run.ExitCode != 1 || run.Output != InstallBanner + UnopenedLine || after.HasAcad || after.Temp != installed)
                return "the next run touched the only copy: " + run.Output;
        } else if (before.Acad == installed) {
            if (run.ExitCode != 1 || run.Output != InstallBanner + InstalledLine || after.Acad != installed || after.HasTemp)
                return "the next run did not find the installation: " + run.Output;
        } else if (run.ExitCode != 0 || run.Output != InstallBanner + CompleteLine || after.Acad != installed ||
                   after.HasTemp) {
            return "the next run did not install: " + run.Output;
        }
        return "";
    }
};

TEST_F(InstallUnderFaults, EveryFailedOrKilledSystemCallKeepsEveryLineAndTellsTheTruth) {
    const struct {
        const char* Syscall;  // nullptr: every system call of the run
        const char* Injection;
    } faults[] = {
        {"openat2", "error=EACCES"}, {"openat2", "error=EMFILE"}, {"statx", "error=EIO"},
        {"newfstatat", "error=EIO"}, {"getdents64", "error=EIO"}, {"flock", "error=ENOLCK"}, {"flock", "error=EWOULDBLOCK"},
        {"read", "error=EIO"},       {"write", "error=EIO"},      {"write", "error=ENOSPC"},
        {"pwritev2", "error=EIO"},
        {"fchown", "error=EIO"},     {"fchmod", "error=EIO"},     {"fsync", "error=EIO"},
        {"close", "error=EIO"},      {"unlinkat", "error=EIO"},   {"renameat2", "error=EIO"},
        {"fcntl", "error=EMFILE"},   {nullptr, "signal=KILL"},
    };
    unsigned runs = 0;
    for (const Fixture& fixture : Fixtures) {
        std::vector<Call> calls = CleanRun(fixture);
        ASSERT_GT(calls.size(), 50u) << "no trace of the run";
        for (const auto& fault : faults) {
            std::map<std::string, unsigned> seen;
            for (const Call& call : calls) {
                unsigned nth = ++seen[call.Name];
                if (fault.Syscall != nullptr && call.Name != fault.Syscall)
                    continue;
                Prepare(fixture);
                std::string where = std::string(fixture.Shows) + ", " + fault.Injection + " at " + call.Line;
                std::string injection = "inject=" + call.Name + ":" + fault.Injection + ":when=" + std::to_string(nth);
                ProgramRun run = RunUnder({"-e", "trace=" + call.Name, "-e", injection});
                ++runs;
                DriveState after = State();
                bool lost = call.ToStandardOutput && StartsWith(fault.Injection, "error=");
                EXPECT_EQ(Judge(run, after, lost, fixture.StaleTemp), "") << where << "\n" << run.Output;
                if (run.ExitCode == -SIGKILL) {
                    EXPECT_EQ(FollowUp(after), "") << where;
                }
            }
        }
    }
    EXPECT_GT(runs, 300u);
}

// A break at each system call of a run in turn (SIGINT, the break keys,
// and SIGTERM): one that comes before the erase of ACAD.PGP ends the run
// with 255, having said nothing more, with ACAD.PGP as it was and no copy
// of this run left; one that comes from the erase on is held, and the run
// ends as installed and says so with exit code 0. The erase is the first
// look at ACAD.PGP by name after TEMP.PG$ was made.
TEST_F(InstallUnderFaults, ABreakAtAnySystemCallNeverLosesAcadPgpAndTheMessageMatchesTheExitCode) {
    const struct {
        const char* Signal;
        int Number;
    } breaks[] = {{"INT", SIGINT}, {"TERM", SIGTERM}};
    const std::string original = Original();
    const std::string installed = original + Entries;
    unsigned window = 0;
    for (const Fixture& fixture : Fixtures) {
        std::vector<Call> calls = CleanRun(fixture);
        ASSERT_GT(calls.size(), 50u) << "no trace of the run";
        size_t erase = 0;
        bool copyMade = false;
        for (size_t i = 0; i < calls.size(); ++i) {
            if (calls[i].Line.find("\"TEMP.PG$\"") != std::string::npos)
                copyMade = true;
            else if (copyMade && erase == 0 && calls[i].Line.find("\"ACAD.PGP") != std::string::npos)
                erase = i;
        }
        ASSERT_GT(erase, 0u) << "ACAD.PGP is never erased";
        for (const auto& b : breaks) {
            // The call that gives the signal to the program's handler.
            size_t hooked = 0;
            for (size_t i = 0; i < calls.size() && hooked == 0; ++i)
                if (StartsWith(calls[i].Line, std::string("rt_sigaction(SIG") + b.Signal + ", {sa_handler=0x"))
                    hooked = i;
            ASSERT_GT(hooked, 0u) << "SIG" << b.Signal << " is never handled";
            ASSERT_GT(erase, hooked);
            std::map<std::string, unsigned> seen;
            for (size_t i = 0; i < calls.size(); ++i) {
                const Call& call = calls[i];
                unsigned nth = ++seen[call.Name];
                // A signal at the exec is lost with the old program image,
                // and a call that strace knows by number alone cannot be
                // named for an injection.
                if (call.Name == "execve" || StartsWith(call.Name, "syscall_"))
                    continue;
                Prepare(fixture);
                std::string where = std::string(fixture.Shows) + ", SIG" + b.Signal + " at " + call.Line;
                std::string injection = "inject=" + call.Name + ":signal=" + b.Signal + ":when=" + std::to_string(nth);
                ProgramRun run = RunUnder({"-e", "trace=" + call.Name, "-e", injection});
                DriveState after = State();
                EXPECT_EQ(Judge(run, after, false, fixture.StaleTemp), "") << where << "\n" << run.Output;
                bool unchanged = after.HasAcad && after.Acad == original &&
                                 (!after.HasTemp || (fixture.StaleTemp && after.Temp == Stale));
                if (i < hooked) {
                    // Before the program has taken the signal, it dies of it.
                    EXPECT_EQ(run.ExitCode, -b.Number) << where;
                    EXPECT_TRUE(unchanged) << where;
                } else if (i < erase) {
                    EXPECT_EQ(run.ExitCode, 255) << where << "\n" << run.Output;
                    EXPECT_TRUE(unchanged) << where;
                    EXPECT_TRUE(StartsWith(InstallBanner, run.Output)) << where << "\n" << run.Output;
                } else {
                    ++window;
                    EXPECT_EQ(run.ExitCode, 0) << where;
                    EXPECT_EQ(run.Output, InstallBanner + CompleteLine) << where;
                    EXPECT_TRUE(after.HasAcad && after.Acad == installed && !after.HasTemp) << where;
                }
            }
        }
    }
    EXPECT_GT(window, 20u);
}

// The break that a slow disk lets in: the erase of ACAD.PGP takes a second
// and a half, and SIGINT comes while it runs, from outside, as a user's
// Ctrl-C would.
TEST_F(InstallUnderFaults, ABreakWhileTheEraseOfAcadPgpIsSlowIsHeldUntilTheCopyIsInItsPlace) {
    for (const char* slow : {"unlinkat", "renameat2"}) {
        Prepare(Fixtures[0]);
        ProgramOptions options;
        options.Directory = Root;
        options.Wrapper = {"strace", "-qq", "-o", Outside("trace"), "-e", std::string("trace=") + slow,
                           "-e", std::string("inject=") + slow + ":delay_exit=1500000:when=1"};
        unlink(Outside("trace").c_str());
        StartedProgram started = StartProgram(INSTALL_PROGRAM, options);
        // strace writes the call it delays once the call has returned.
        bool delayed = WaitForText(Outside("trace"), slow);
        ASSERT_TRUE(delayed) << slow;
        pid_t program = FirstChildOf(started.Pid);
        ASSERT_GT(program, 0) << slow;
        ASSERT_EQ(kill(program, SIGINT), 0);
        ProgramRun run = FinishProgram(started);
        EXPECT_EQ(run.ExitCode, 0) << slow;
        EXPECT_EQ(run.Output, InstallBanner + CompleteLine) << slow;
        EXPECT_EQ(Tree(), std::vector<std::string>{"ACAD.PGP"}) << slow;
        EXPECT_EQ(ReadHostFile("ACAD.PGP"), Original() + Entries) << slow;
        EXPECT_NE(ReadWholeFile(Outside("trace")).find("--- SIGINT"), std::string::npos) << slow << " no break came";
    }
}

TEST_F(InstallUnderFaults, WhatTakesTheNameOfAcadPgpBetweenTheCheckAndTheOpenIsNeverRead) {
    enum class Kind { Fifo, Directory, Link };
    const struct {
        const char* Shows;
        Kind Is;
    } cases[] = {
        {"a FIFO", Kind::Fifo},
        {"a directory", Kind::Directory},
        {"a link to a file outside the drive", Kind::Link},
    };
    // The check is the last look at ACAD.PGP before it is opened.
    std::vector<Call> calls = CleanRun(Fixtures[0]);
    unsigned check = 0, statxSeen = 0;
    for (const Call& call : calls) {
        bool onAcadPgp = call.Line.find("\"ACAD.PGP\"") != std::string::npos;
        if (call.Name == "openat2" && onAcadPgp)
            break;
        if (call.Name != "statx")
            continue;
        ++statxSeen;
        if (onAcadPgp)
            check = statxSeen;
    }
    ASSERT_GT(check, 0u) << "ACAD.PGP is never looked at before its open";
    for (const auto& c : cases) {
        Prepare(Fixtures[0]);
        WriteHostFile(Outside("target"), "TARGET\r\n");
        ProgramOptions options;
        options.Directory = Root;
        options.Wrapper = {"strace", "-qq", "-o", Outside("trace"), "-e", "trace=statx",
                           "-e", "inject=statx:signal=STOP:when=" + std::to_string(check)};
        unlink(Outside("trace").c_str());
        StartedProgram started = StartProgram(INSTALL_PROGRAM, options);
        // strace notes the stop in its log once the program has stopped.
        bool stopped = WaitForText(Outside("trace"), "--- stopped by SIGSTOP ---");
        ASSERT_TRUE(stopped) << c.Shows;
        ASSERT_EQ(rename(Host("ACAD.PGP").c_str(), Outside("moved").c_str()), 0);
        if (c.Is == Kind::Fifo)
            ASSERT_EQ(mkfifo(Host("ACAD.PGP").c_str(), 0644), 0);
        else if (c.Is == Kind::Directory)
            MakeDirectory("ACAD.PGP");
        else
            MakeLink("ACAD.PGP", Outside("target"));
        pid_t program = FirstChildOf(started.Pid);
        ASSERT_GT(program, 0) << c.Shows;
        ASSERT_EQ(kill(program, SIGCONT), 0);
        ProgramRun run = FinishProgram(started);
        EXPECT_EQ(run.ExitCode, 1) << c.Shows;
        EXPECT_EQ(run.Output, InstallBanner + UnopenedLine) << c.Shows;
        EXPECT_EQ(Tree(), (std::vector<std::string>{c.Is == Kind::Directory ? "ACAD.PGP/" : "ACAD.PGP"})) << c.Shows;
        EXPECT_EQ(ReadWholeFile(Outside("moved")), Original()) << c.Shows;
        EXPECT_EQ(ReadWholeFile(Outside("target")), "TARGET\r\n") << c.Shows;
    }
}

}  // namespace
