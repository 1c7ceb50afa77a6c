// install on the filesystems CAD folders live on, which a local disk does
// not show: a shim (fault_shim.cpp, loaded with LD_PRELOAD) makes the calls
// behave as on NFS and FUSE mounts (no locks, no rename flags, no hard
// links, unlinks and renames that answer an error for work they did), for
// one run and for many at once; a real FUSE mount (bindfs); and another
// user watching TEMP.PG$ while root installs. After every run ACAD.PGP is
// the original or the original with the ten entries, or else TEMP.PG$ holds
// the whole new text and the message says so; never neither. vosker under
// a lying unlink counts what it erased.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "host_files.h"
#include "install_cases.h"
#include "install_dialogue.h"
#include "program_runs.h"
#include "temporary_drive.h"
#include "texts.h"
#include "vosker_dialogue.h"

namespace {


// About 40 KB of definitions, so that a run copies for a while.
std::string Original() {
    // The loop tests the size before it adds a line, so the text ends with a whole line just past
    // the mark: 1242 lines, CMD0 to CMD1241, make 40008 bytes, while 1241 lines make only 39974.
    std::string text;
    for (int i = 0; text.size() < 40000; ++i)
        text += "CMD" + std::to_string(i) + ",program /switch" + std::to_string(i) + ",0,,4\r\n";
    return text;
}

// One setting of the shim: the call fails with `error`, or where `lies`
// does its work and then answers `error`; every time, or only the `at`-th.
std::string Shim(const char* call, int error, bool lies = false, unsigned at = 0) {
    // Shim("RENAMEAT2", EIO, true, 2) gives TORQIN_SHIM_RENAMEAT2=~5@2, since EIO is 5 on Linux:
    // the tilde marks a call that does its work and then lies. With `at` left at 0 the @ part is
    // dropped and the setting holds for every call, so `at` counts from 1.
    return "TORQIN_SHIM_" + std::string(call) + "=" + (lies ? "~" : "") + std::to_string(error) +
           (at != 0 ? "@" + std::to_string(at) : "");
}

// A filesystem that cannot swap two names, as NFS and FUSE daemons without
// rename2 answer.
const std::string NoExchange = Shim("RENAME_EXCHANGE", EINVAL);

// Runs the programs in the temporary drive with the shim preloaded. The settings travel only in
// the environment of the started program, so the calls of the test process itself, which lays out
// and reads the files, are not bent by them.
class InstallOnOtherFilesystems : public TemporaryDrive {
protected:
    ProgramOptions Options(const std::vector<std::string>& shim) const {
        ProgramOptions options;
        options.Directory = Root;
        options.Environment = shim;
        options.Environment.push_back(std::string("LD_PRELOAD=") + FAULT_SHIM);
        return options;
    }

    // `runs` runs started together, the second of two up to 30 ms after the
    // first.
    std::vector<ProgramRun> RunTogether(const std::vector<std::string>& shim, unsigned runs, std::mt19937& random) {
        // The programs are all started before the first is waited for. Calling FinishProgram in
        // the first loop would run them one after another, and nothing would compete for ACAD.PGP.
        std::vector<StartedProgram> started;
        for (unsigned i = 0; i < runs; ++i) {
            // usleep takes microseconds, so 30000 is the 30 ms. The gap moves the second run's
            // start across different moments of the first one's work; larger groups start back to
            // back.
            if (runs == 2 && i == 1)
                usleep(std::uniform_int_distribution<unsigned>(0, 30000)(random));
            started.push_back(StartProgram(INSTALL_PROGRAM, Options(shim)));
        }
        // Results keep the order of starting, not of ending, so runs[0] is the first program
        // started.
        std::vector<ProgramRun> done;
        for (StartedProgram& program : started)
            done.push_back(FinishProgram(program));
        return done;
    }
};

TEST_F(InstallOnOtherFilesystems, EveryFaultLeavesACompleteCopyAndAMessageThatSaysWhereItIs) {
    const std::string original = Original();
    const std::string installed = original + Entries;
    enum class Outcome {
        OneInstalls,   // runs kept apart: one installs, the others change nothing
        NeverNeither,  // nothing keeps runs apart: a complete text survives
        Says,          // one run: exactly this result line and these files
    };
    const struct {
        const char* Shows;
        std::vector<std::string> Shim;
        unsigned Runs;
        unsigned Trials;
        Outcome Expect;
        const char* Line;  // Outcome::Says
        bool AcadInstalled;
        bool TempInstalled;
    } rows[] = {
        {"flock on the directory refused, as NFS does (EBADF), two runs", {Shim("FLOCK", EBADF)}, 2, 20,
         Outcome::OneInstalls, nullptr, false, false},
        {"flock refused (EBADF), ten runs", {Shim("FLOCK", EBADF)}, 10, 10, Outcome::OneInstalls, nullptr, false,
         false},
        {"flock without a lock manager (ENOLCK), two runs", {Shim("FLOCK", ENOLCK)}, 2, 20, Outcome::OneInstalls,
         nullptr, false, false},
        {"flock without a lock manager (ENOLCK), ten runs", {Shim("FLOCK", ENOLCK)}, 10, 10, Outcome::OneInstalls,
         nullptr, false, false},
        {"no lock of any kind, two runs", {Shim("FLOCK", ENOLCK), Shim("OFD_LOCK", ENOLCK)}, 2, 20,
         Outcome::NeverNeither, nullptr, false, false},
        {"no lock of any kind, ten runs", {Shim("FLOCK", EBADF), Shim("OFD_LOCK", ENOLCK)}, 10, 10,
         Outcome::NeverNeither, nullptr, false, false},
        {"rename flags refused (EINVAL), as by FUSE daemons without rename2", {Shim("RENAME_FLAGS", EINVAL)}, 1, 1,
         Outcome::Says, "Installation Complete\r\n", true, false},
        {"rename flags and hard links refused", {Shim("RENAME_FLAGS", EINVAL), Shim("LINKAT", EPERM)}, 1, 1,
         Outcome::Says, "Installation Complete\r\n", true, false},
        {"every unlink done, but answering ENOENT", {Shim("UNLINKAT", ENOENT, true)}, 1, 1, Outcome::Says,
         "Installation Complete\r\n", true, false},
        {"no rename flags, and unlinks done but answering ENOENT",
         {Shim("RENAME_FLAGS", EINVAL), Shim("UNLINKAT", ENOENT, true)}, 1, 1, Outcome::Says,
         "Installation Complete\r\n", true, false},
        {"the unlink of the old ACAD.PGP and its rename back both failing (EIO)",
         {Shim("UNLINKAT", EIO, false, 1), Shim("RENAMEAT2", EIO, false, 2)}, 1, 1, Outcome::Says,
         "ACAD.PGP holds the TORQIN! commands, but the old ACAD.PGP could not be erased (DOS error 162) - it is "
         "kept as TEMP.PG$.\r\n",
         true, true},
        // Where no exchange can be had, the old file is erased and the copy
        // renamed, as DOS does.
        {"no exchange: the unlink of ACAD.PGP and its rename back both failing (EIO)",
         {NoExchange, Shim("UNLINKAT", EIO, false, 1), Shim("RENAMEAT2", EIO, false, 2)}, 1, 1, Outcome::Says,
         "Installation Complete\r\n", true, false},
        {"no exchange: the rename of TEMP.PG$ done, but answering EIO", {NoExchange, Shim("RENAMEAT2", EIO, true, 2)},
         1, 1, Outcome::Says,
         "ACAD.PGP holds the TORQIN! commands, but the disk reported an error (DOS error 162) - check the disk.\r\n",
         true, false},
        {"no exchange: the rename of TEMP.PG$ failing (EIO)", {NoExchange, Shim("RENAMEAT2", EIO, false, 2)}, 1, 1,
         Outcome::Says,
         "Unable to rename TEMP.PG$ (DOS error 162) - the definitions are in TEMP.PG$; rename it to ACAD.PGP.\r\n",
         false, true},
    };
    std::mt19937 random(20);
    for (const auto& row : rows) {
        for (unsigned trial = 0; trial < row.Trials; ++trial) {
            RemoveTree(Root);
            MakeDirectory("");
            MakeFile("ACAD.PGP", original);
            std::string where = std::string(row.Shows) + ", trial " + std::to_string(trial + 1);
            std::vector<ProgramRun> runs = RunTogether(row.Shim, row.Runs, random);
            bool hasAcad = Exists("ACAD.PGP"), hasTemp = Exists("TEMP.PG$");
            std::string acad = ReadHostFile("ACAD.PGP"), temp = ReadHostFile("TEMP.PG$");
            std::string said;
            for (const ProgramRun& run : runs) {
                said += std::to_string(run.ExitCode) + ": " +
                        run.Output.substr(std::min(run.Output.size(), InstallBanner.size()));
                EXPECT_TRUE(StartsWith(run.Output, InstallBanner)) << where << "\n" << run.Output;
            }
            if (hasAcad) {
                EXPECT_TRUE(acad == original || acad == installed) << where << ": ACAD.PGP is neither\n" << said;
            } else {
                EXPECT_EQ(temp, installed) << where << ": the definitions were lost\n" << said;
                EXPECT_NE(said.find("in TEMP.PG$"), std::string::npos) << where << ": no message says so\n" << said;
            }
            if (row.Expect == Outcome::OneInstalls) {
                EXPECT_EQ(acad, installed) << where << "\n" << said;
                EXPECT_EQ(Tree(), (std::vector<std::string>{"ACAD.PGP"})) << where << "\n" << said;
                unsigned installing = 0;
                for (const ProgramRun& run : runs) {
                    std::string line = run.Output.substr(std::min(run.Output.size(), InstallBanner.size()));
                    if (run.ExitCode == 0 && line == CompleteLine)
                        ++installing;
                    else
                        EXPECT_TRUE((run.ExitCode == 1 && (line == InstalledLine || line == UnopenedLine)) ||
                                    (run.ExitCode == 2 && line == InUseLine))
                            << where << ": " << run.ExitCode << " " << line << "\nall runs:\n" << said;
                }
                EXPECT_EQ(installing, 1u) << where << "\n" << said;
            } else if (row.Expect == Outcome::NeverNeither) {
                for (const ProgramRun& run : runs) {
                    if (run.ExitCode == 0) {
                        EXPECT_EQ(acad, installed) << where << ": a run said it installed\n" << said;
                    }
                }
            } else {
                const ProgramRun& run = runs[0];
                EXPECT_EQ(run.ExitCode, std::string(row.Line) == CompleteLine ? 0 : 2) << where;
                EXPECT_EQ(run.Output, InstallBanner + row.Line) << where;
                EXPECT_EQ(hasAcad, row.AcadInstalled) << where;
                if (row.AcadInstalled) {
                    EXPECT_EQ(acad, installed) << where;
                }
                EXPECT_EQ(hasTemp, row.TempInstalled) << where;
                if (row.AcadInstalled && !row.TempInstalled) {
                    // The next run, on the same filesystem, finds the installation.
                    ProgramRun next = RunProgramOnce(INSTALL_PROGRAM, Options(row.Shim));
                    EXPECT_EQ(next.ExitCode, 1) << where;
                    EXPECT_EQ(next.Output, InstallBanner + InstalledLine) << where;
                    EXPECT_EQ(ReadHostFile("ACAD.PGP"), installed) << where;
                }
            }
        }
    }
}

// The file is gone although the call says it never existed. A count based only on the answer of
// unlink would report nothing erased, while the expected total is two files and 2 + 3 = 5 bytes,
// one of them in a subdirectory. WORK/KEEP.DWG shows that other extensions are left alone.
TEST_F(InstallOnOtherFilesystems, VoskerCountsAFileWhoseUnlinkWasDoneButAnsweredEnoent) {
    MakeFile("A.BAK", "aa");
    MakeDirectory("WORK");
    MakeFile("WORK/B.BAK", "bbb");
    MakeFile("WORK/KEEP.DWG", "keep");
    ProgramOptions options = Options({Shim("UNLINKAT", ENOENT, true)});
    options.Input = "\r\n";
    ProgramRun run = RunProgramOnce(VOSKER_PROGRAM, options);
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_EQ(run.Output, VoskerDialogue({"C:\\A.BAK", "C:\\WORK\\B.BAK"},
                                         "Erased 2 *.BAK files using 5 bytes of disk drive space"));
    EXPECT_EQ(Tree(), (std::vector<std::string>{"WORK/", "WORK/KEEP.DWG"}));
}

// The drive root is a bindfs mount of a folder outside it: a real FUSE
// daemon, which takes no rename flags. Skipped where /dev/fuse is missing;
// with TORQIN_REQUIRE_FUSE=1 (CI) a missing bindfs or a mount that fails is
// a failure.
class InstallOnFuse : public TemporaryDrive {
protected:
    // The base SetUp comes first because Root and Outside() depend on the drive it makes. The
    // check of /dev/fuse returns before `required` is looked at, so a machine without the device
    // skips even when the variable is 1.
    void SetUp() override {
        TemporaryDrive::SetUp();
        // getenv is tested for null first, since building a std::string from a null pointer is
        // undefined. Only the exact value 1 counts; an empty value or "true" does not.
        bool required = getenv("TORQIN_REQUIRE_FUSE") != nullptr && std::string(getenv("TORQIN_REQUIRE_FUSE")) == "1";
        if (access("/dev/fuse", R_OK | W_OK) != 0)
            GTEST_SKIP() << "needs /dev/fuse";
        Source = Outside("fuse-source");
        ASSERT_EQ(mkdir(Source.c_str(), 0755), 0);
        ProgramOptions options;
        options.Arguments = {Source, Root};
        ProgramRun mount = RunProgramOnce("bindfs", options);
        struct stat below, above;
        // A successful exit is not taken as proof of a mount. A mounted filesystem has its own
        // device number, so equal st_dev values mean that Root is still the plain directory. The
        // order of the terms matters: `below` and `above` are compared only after both stat calls
        // have filled them.
        Mounted = mount.ExitCode == 0 && stat(Source.c_str(), &below) == 0 && stat(Root.c_str(), &above) == 0 &&
                  below.st_dev != above.st_dev;
        if (!Mounted) {
            // FAIL and GTEST_SKIP both return from SetUp, so a required mount that fails is not
            // then turned into a skip.
            if (required)
                FAIL() << "bindfs cannot mount: " << mount.Errors;
            GTEST_SKIP() << "needs bindfs allowed to mount: " << mount.Errors;
        }
    }

    // GoogleTest calls TearDown even after SetUp has skipped or failed, hence the test of Mounted.
    // The unmount comes before the base TearDown, so that the base finds Root as an ordinary
    // directory and not as a live view of Source.
    void TearDown() override {
        if (Mounted) {
            ProgramOptions options;
            options.Arguments = {"-u", Root};
            if (RunProgramOnce("fusermount3", options).ExitCode != 0) {
                options.Arguments = {Root};
                (void)RunProgramOnce("umount", options);
            }
        }
        TemporaryDrive::TearDown();
    }

    ProgramRun Run() const {
        ProgramOptions options;
        options.Directory = Root;
        return RunProgramOnce(INSTALL_PROGRAM, options);
    }

    // A file unlinked while a descriptor holds it is renamed .fuse_hidden*
    // by the FUSE library and removed when the daemon gets the release,
    // which the kernel sends after close() has returned. So the tree is read
    // once every such name is gone, or after five seconds.
    std::vector<std::string> TreeAfterReleases() const {
        std::vector<std::string> tree;
        for (int look = 0; look < 500; ++look) {
            tree = TreeOf(Source);
            bool releasing = false;
            for (const std::string& name : tree)
                releasing = releasing || name.rfind(".fuse_hidden", 0) == 0;
            if (!releasing)
                break;
            usleep(10000);
        }
        return tree;
    }

    // The folder beneath the mount. Reading it directly shows what really arrived there, without
    // asking the FUSE daemon.
    std::string Source;
    bool Mounted = false;
};

TEST_F(InstallOnFuse, InstallsKeepingOwnerAndModeThenRefusesAndTwoRunsAtOnceInstallOnce) {
    const std::string original = Original();
    MakeFile("ACAD.PGP", original);
    ASSERT_EQ(chmod(Host("ACAD.PGP").c_str(), 0640), 0);
    ProgramRun first = Run();
    EXPECT_EQ(first.ExitCode, 0);
    EXPECT_EQ(first.Output, InstallBanner + CompleteLine);
    EXPECT_EQ(ReadWholeFile(Source + "/ACAD.PGP"), original + Entries);
    EXPECT_EQ(TreeOf(Source), (std::vector<std::string>{"ACAD.PGP"}));
    struct stat st;
    ASSERT_EQ(stat((Source + "/ACAD.PGP").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    ProgramRun second = Run();
    EXPECT_EQ(second.ExitCode, 1);
    EXPECT_EQ(second.Output, InstallBanner + InstalledLine);
    EXPECT_EQ(ReadWholeFile(Source + "/ACAD.PGP"), original + Entries);

    for (int trial = 1; trial <= 10; ++trial) {
        std::string where = "two at once, trial " + std::to_string(trial);
        WriteHostFile(Source + "/ACAD.PGP", original);
        ProgramOptions options;
        options.Directory = Root;
        StartedProgram a = StartProgram(INSTALL_PROGRAM, options);
        StartedProgram b = StartProgram(INSTALL_PROGRAM, options);
        ProgramRun runs[] = {FinishProgram(a), FinishProgram(b)};
        EXPECT_EQ(ReadWholeFile(Source + "/ACAD.PGP"), original + Entries) << where;
        EXPECT_EQ(TreeAfterReleases(), (std::vector<std::string>{"ACAD.PGP"})) << where;
        unsigned installing = 0;
        for (const ProgramRun& run : runs) {
            if (run.ExitCode == 0 && run.Output == InstallBanner + CompleteLine)
                ++installing;
            else
                EXPECT_TRUE((run.ExitCode == 1 && (run.Output == InstallBanner + InstalledLine ||
                                                   run.Output == InstallBanner + UnopenedLine)) ||
                            (run.ExitCode == 2 && run.Output == InstallBanner + InUseLine))
                    << where << ": " << run.ExitCode << " " << run.Output;
        }
        EXPECT_EQ(installing, 1u) << where;
    }
}

// Where there is no exchange, a run erases ACAD.PGP and then renames its
// copy: another run that comes between the two finds no ACAD.PGP and the
// copy held, and says that ACAD.PGP is in use, not that a run was cut
// short and its copy is to be renamed by hand. The first run stops at the
// rename of its copy, its third rename (after the exchange and the move
// aside, both refused here).
TEST_F(InstallOnFuse, ARunBetweenAnotherRunsEraseAndRenameSaysInUseAndChangesNothing) {
    const std::string original = Original();
    WriteHostFile(Source + "/ACAD.PGP", original);
    std::string trace = Outside("trace");
    ProgramOptions options;
    options.Directory = Root;
    options.Wrapper = {"strace", "-qq", "-o", trace, "-e", "trace=renameat2", "-e",
                       "inject=renameat2:signal=STOP:when=3"};
    StartedProgram first = StartProgram(INSTALL_PROGRAM, options);
    ASSERT_TRUE(WaitForText(trace, "--- stopped by SIGSTOP ---"));
    ASSERT_EQ(TreeAfterReleases(), (std::vector<std::string>{"TEMP.PG$"}));

    ProgramRun second = Run();
    EXPECT_EQ(second.ExitCode, 2);
    EXPECT_EQ(second.Output, InstallBanner + InUseLine);
    EXPECT_EQ(TreeAfterReleases(), (std::vector<std::string>{"TEMP.PG$"}));

    pid_t program = FirstChildOf(first.Pid);
    ASSERT_GT(program, 0);
    ASSERT_EQ(kill(program, SIGCONT), 0);
    ProgramRun run = FinishProgram(first);
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_EQ(run.Output, InstallBanner + CompleteLine);
    EXPECT_EQ(ReadWholeFile(Source + "/ACAD.PGP"), original + Entries);
    EXPECT_EQ(TreeAfterReleases(), (std::vector<std::string>{"ACAD.PGP"}));
}

// Root installs for another user while `nobody` tries to open TEMP.PG$; a
// run that cannot keep ACAD.PGP's owner changes nothing. Needs root and
// setpriv.
class InstallForOtherUsers : public TemporaryDrive {
protected:
    // The trial call uses the same setpriv options as the tests, so a setpriv that is missing or
    // may not change the user leads to a skip and not to puzzling results later.
    void SetUp() override {
        TemporaryDrive::SetUp();
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root";
        ProgramOptions options;
        options.Arguments = {"--reuid=65534", "--regid=65534", "--clear-groups", "true"};
        if (RunProgramOnce("setpriv", options).ExitCode != 0)
            GTEST_SKIP() << "needs setpriv";
        // Every user may reach the drive.
        ASSERT_EQ(chmod(Base.c_str(), 0755), 0);
        // Both directories must let nobody through. If either were closed, the probe would fail at
        // the directory and report no access, whatever the mode of TEMP.PG$ was.
        ASSERT_EQ(chmod(Root.c_str(), 0755), 0);
    }

    // What `nobody` manages with TEMP.PG$: "read", "wrote", both or neither.
    std::string ProbeAsNobody() {
        ProgramOptions options;
        options.Directory = Root;
        // The closing "done" tells a refused probe from one that did not run: "done" alone means
        // both tries failed, empty output means the shell never got there. Opening for append with
        // ":" tests write access without adding a byte, and the -e test keeps that open from
        // creating the file when it is missing.
        options.Arguments = {"--reuid=65534", "--regid=65534", "--clear-groups", "sh", "-c",
                             "if cat TEMP.PG$ >/dev/null 2>&1; then echo read; fi;"
                             "if [ -e TEMP.PG$ ] && (: >> TEMP.PG$) 2>/dev/null; then echo wrote; fi; echo done"};
        return RunProgramOnce("setpriv", options).Output;
    }
};

TEST_F(InstallForOtherUsers, TempPgIsNeverOpenToAnotherUserBeforeItHasTheOwnerAndModeOfAcadPgp) {
    // The run stops at each step that gives TEMP.PG$ away: the change of
    // owner, and the change of mode after it.
    const char* steps[] = {"fchown", "fchmod"};
    const std::string secret = "SECRET,private command,0,,4\r\n";
    for (const char* step : steps) {
        RemoveTree(Root);
        MakeDirectory("");
        ASSERT_EQ(chmod(Root.c_str(), 0755), 0);
        MakeFile("ACAD.PGP", secret);
        // Owner and group 4321 are neither root nor nobody, so the final check can tell a
        // handed-over file from one left to root, and nobody gets no access as owner or group
        // member.
        ASSERT_EQ(chown(Host("ACAD.PGP").c_str(), 4321, 4321), 0);
        ASSERT_EQ(chmod(Host("ACAD.PGP").c_str(), 0600), 0);
        // The log of the step before already holds the stop message; left in place, it could
        // satisfy WaitForText before this program has stopped.
        unlink(Outside("trace").c_str());
        ProgramOptions options;
        options.Directory = Root;
        // umask 000: a file created with the usual 0666 would be open to all.
        options.Wrapper = {"sh", "-c", "umask 000 && exec \"$@\"", "sh", "strace", "-qq", "-o", Outside("trace"),
                           "-e", std::string("trace=") + step, "-e",
                           std::string("inject=") + step + ":signal=STOP:when=1"};
        // The shell replaces itself with strace through exec, so started.Pid belongs to strace and
        // its first child is the install program. Without exec the first child would be strace,
        // and SIGCONT would go to the wrong process.
        StartedProgram started = StartProgram(INSTALL_PROGRAM, options);
        bool stopped = WaitForText(Outside("trace"), "--- stopped by SIGSTOP ---");
        ASSERT_TRUE(stopped) << step;
        // Without this the probe would prove nothing, as it also prints only "done" when there is
        // no file to open.
        ASSERT_TRUE(Exists("TEMP.PG$")) << step;
        EXPECT_EQ(ProbeAsNobody(), "done\n") << "stopped at " << step;
        pid_t program = FirstChildOf(started.Pid);
        ASSERT_GT(program, 0) << step;
        ASSERT_EQ(kill(program, SIGCONT), 0);
        ProgramRun run = FinishProgram(started);
        EXPECT_EQ(run.ExitCode, 0) << step;
        EXPECT_EQ(run.Output, InstallBanner + CompleteLine) << step;
        EXPECT_EQ(ReadHostFile("ACAD.PGP"), secret + Entries) << step;
        struct stat st;
        ASSERT_EQ(stat(Host("ACAD.PGP").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u) << step;
        EXPECT_EQ(st.st_uid, 4321u) << step;
        EXPECT_EQ(st.st_gid, 4321u) << step;
    }
}

TEST_F(InstallForOtherUsers, ARunThatCannotKeepTheOwnerChangesNothing) {
    // In both cases nobody runs the program. An ordinary user cannot give a file to root, so the
    // first case must be refused; in the second the new file already belongs to the right user, so
    // the same program succeeds.
    const struct {
        const char* Shows;
        uid_t Owner;
        int ExitCode;
        std::string Line;
    } cases[] = {
        {"root's ACAD.PGP", 0, 2,
         "Cannot give TEMP.PG$ the owner of ACAD.PGP (DOS error 5) - ACAD.PGP was not modified.\r\n"},
        {"nobody's own ACAD.PGP", 65534, 0, CompleteLine},
    };
    for (const auto& c : cases) {
        RemoveTree(Root);
        MakeDirectory("");
        // A directory where anyone may replace anyone's file.
        ASSERT_EQ(chmod(Root.c_str(), 0777), 0);
        MakeFile("ACAD.PGP", "A,a,0,,0\r\n");
        ASSERT_EQ(chown(Host("ACAD.PGP").c_str(), c.Owner, c.Owner), 0);
        // Others may read the file, so the run on root's ACAD.PGP gets past opening it and is
        // refused only over the owner of TEMP.PG$.
        ASSERT_EQ(chmod(Host("ACAD.PGP").c_str(), 0644), 0);
        ProgramOptions options;
        options.Directory = Root;
        options.Wrapper = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
        ProgramRun run = RunProgramOnce(INSTALL_PROGRAM, options);
        EXPECT_EQ(run.ExitCode, c.ExitCode) << c.Shows;
        EXPECT_EQ(run.Output, InstallBanner + c.Line) << c.Shows;
        EXPECT_EQ(ReadHostFile("ACAD.PGP"), c.ExitCode == 0 ? "A,a,0,,0\r\n" + Entries : "A,a,0,,0\r\n") << c.Shows;
        // The refused run must also have removed its own TEMP.PG$.
        EXPECT_EQ(Tree(), (std::vector<std::string>{"ACAD.PGP"})) << c.Shows;
        struct stat st;
        ASSERT_EQ(stat(Host("ACAD.PGP").c_str(), &st), 0);
        // A replacement made by nobody would belong to 65534, so in the first case owner 0 shows
        // that root's file itself is still there.
        EXPECT_EQ(st.st_uid, c.Owner) << c.Shows;
        EXPECT_EQ(st.st_mode & 07777, 0644u) << c.Shows;
    }
}

}  // namespace
