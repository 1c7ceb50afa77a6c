// Another local user against root's runs, on a file server where root runs
// the programs in shared, sticky or group-writable folders: `nobody` swaps
// directories for links, moves them off the drive, takes names, plants
// names and holds locks, each at the moment that matters. strace stops the
// program at a named call (SIGSTOP) where the window is too narrow to hit
// by chance; the attack runs while it is stopped. Each case checks what
// the user can see: the files outside the drive, the bytes of ACAD.PGP,
// what was listed against what is gone, and the exit code and message.
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "host_files.h"
#include "install_cases.h"
#include "install_dialogue.h"
#include "program_runs.h"
#include "texts.h"

namespace {

constexpr uid_t Nobody = 65534;

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// A process of `nobody` that holds a lock until it is killed: `lock` runs in
// it once it is nobody, and a byte on the pipe says the lock is held.
struct HeldLock {
    pid_t Pid = 0;
    ~HeldLock() {
        if (Pid > 0) {
            kill(Pid, SIGKILL);
            waitpid(Pid, nullptr, 0);
        }
    }
};

bool HoldAsNobody(HeldLock& held, bool (*lock)(const std::string&), const std::string& path) {
    int ready[2];
    if (pipe(ready) != 0)
        return false;
    held.Pid = fork();
    if (held.Pid == 0) {
        close(ready[0]);
        if (setresgid(Nobody, Nobody, Nobody) != 0 || setresuid(Nobody, Nobody, Nobody) != 0 || !lock(path))
            _exit(1);
        char byte = 1;
        (void)!write(ready[1], &byte, 1);
        for (;;)
            pause();
    }
    close(ready[1]);
    char byte = 0;
    bool locked = read(ready[0], &byte, 1) == 1;
    close(ready[0]);
    return locked;
}

class HostileUser : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0)
            GTEST_SKIP() << "plays another user against root's runs: needs root";
        for (const char* tool : {"setpriv", "strace"}) {
            ProgramOptions options;
            options.Arguments = {"--version"};
            if (RunProgramOnce(tool, options).ExitCode != 0)
                GTEST_SKIP() << "needs " << tool;
        }
        Base = MakeTemporaryDirectory();
        ASSERT_EQ(chmod(Base.c_str(), 0755), 0);
    }
    void TearDown() override {
        if (!Base.empty())
            RemoveTree(Base);
    }

    std::string At(const std::string& relative) const { return Base + "/" + relative; }

    // A directory of root's with the given mode, or of nobody's.
    void Directory(const std::string& relative, mode_t mode, bool nobodys = false) {
        ASSERT_EQ(mkdir(At(relative).c_str(), mode), 0) << relative;
        ASSERT_EQ(chmod(At(relative).c_str(), mode), 0);
        if (nobodys) {
            ASSERT_EQ(chown(At(relative).c_str(), Nobody, Nobody), 0);
        }
    }
    void File(const std::string& relative, const std::string& bytes, bool nobodys = false) {
        WriteHostFile(At(relative), bytes);
        if (nobodys) {
            ASSERT_EQ(chown(At(relative).c_str(), Nobody, Nobody), 0);
        }
    }
    bool Exists(const std::string& relative) const {
        struct stat st;
        return lstat(At(relative).c_str(), &st) == 0;
    }

    // Runs a shell script as nobody in the base directory.
    int AsNobody(const std::string& script) {
        ProgramOptions options;
        options.Directory = Base;
        options.Arguments = {"--reuid=65534", "--regid=65534", "--clear-groups", "sh", "-c", script};
        ProgramRun run = RunProgramOnce("setpriv", options);
        EXPECT_EQ(run.ExitCode, 0) << script << "\n" << run.Errors;
        return run.ExitCode;
    }

    // Runs `program` stopped just after the `when`-th call `call` (which
    // `fault`, an strace injection such as ":error=ENOENT", may replace),
    // lets `attack` run while it is stopped, then lets it go on to its end.
    template <typename Attack>
    ProgramRun RunStoppedAt(const std::string& program, ProgramOptions options, const std::string& call, unsigned when,
                            Attack attack, const std::string& fault = "") {
        std::string log = At("strace.log");
        std::vector<std::string> wrapper = {
            "strace", "-f", "-o", log, "-e", "trace=" + call,
            "-e", "inject=" + call + ":signal=SIGSTOP" + fault + ":when=" + std::to_string(when)};
        wrapper.insert(wrapper.end(), options.Wrapper.begin(), options.Wrapper.end());
        options.Wrapper = wrapper;
        StartedProgram started = StartProgram(program, options);
        // A tracee shows as stopped at every call strace looks at; its log
        // tells the stop by the signal.
        bool stopped = WaitForText(log, "--- stopped by SIGSTOP ---");
        EXPECT_TRUE(stopped) << "the program never came to its " << when << "th " << call;
        pid_t traced = FirstChildOf(started.Pid);
        if (stopped && traced != 0) {
            attack();
            kill(traced, SIGCONT);
        }
        ProgramRun run = FinishProgram(started);
        unlink(log.c_str());
        return run;
    }

    std::string Base;
};

// How many components an absolute path has: realpath looks at each of them
// with readlink, the last one last.
unsigned ComponentsOf(const std::string& path) {
    unsigned count = 0;
    for (size_t i = 0; i < path.size(); ++i)
        if (path[i] == '/' && i + 1 < path.size() && path[i + 1] != '/')
            ++count;
    return count;
}

// The drive root is a directory of nobody's in a sticky shared folder:
// just after the program has resolved its name, nobody puts a link to the
// shared folder in its place, and moves the directory root works in there
// too, so that the current directory still lies at the same DOS path.
TEST_F(HostileUser, ADriveRootSwappedForALinkIsRefusedAndNothingOutsideItIsErased) {
    Directory("share", 01777);
    File("share/VICTIM.BAK", "root's");
    Directory("share/other", 0755);
    File("share/other/OTHER.BAK", "root's too");
    Directory("share/att", 0755, true);
    Directory("share/att/x", 0755, true);
    File("share/att/x/MINE.BAK", "nobody's", true);
    ProgramOptions options;
    options.Directory = At("share/att/x");
    options.Environment = {"DOS_DRIVE_C=" + At("share/att"), "DOS_SEARCH_THREADS=0", "DOS_ERASE_THREADS=0"};
    options.Input = "\r\n";
    ProgramRun run = RunStoppedAt(VOSKER_PROGRAM, options, "readlink", ComponentsOf(At("share/att")), [&] {
        AsNobody("mv share/att share/att.real && mv share/att.real/x share/x && ln -s . share/att");
    });
    EXPECT_TRUE(Exists("share/VICTIM.BAK")) << run.Output << run.Errors;
    EXPECT_TRUE(Exists("share/other/OTHER.BAK")) << run.Output << run.Errors;
    EXPECT_FALSE(Contains(run.Output, "Erasing")) << run.Output;
    EXPECT_EQ(run.ExitCode, 3) << run.Errors;
    EXPECT_EQ(run.Errors, "vosker: DOS_DRIVE_C=" + At("share/att") +
                              " changed while it was being opened (a directory moved or replaced by a link)\n");
}

// root installs in a sticky folder of everyone's, where nobody cannot remove
// root's ACAD.PGP; at the unlink of the erase, nobody tries to put their own
// ACAD.PGP under the name. Where the filesystem swaps the two names in one
// step the name is never free; where it cannot, the name is free between
// the erase and the rename, and the message must say what happened.
TEST_F(HostileUser, TheNameAcadPgpIsNeverLeftFreeForAnotherUsersFile) {
    const std::string original = ";; root's\r\nMINE,mine,0,,0\r\n";
    const std::string evil = "EVIL,sh -c id,0,,4\r\n";
    const struct {
        const char* Shows;
        bool Exchange;
    } cases[] = {
        {"names swapped in one step", true},
        {"no exchange on this filesystem: erase, then rename", false},
    };
    for (const auto& c : cases) {
        Directory("cad", 01777);
        File("cad/ACAD.PGP", original);
        ProgramOptions options;
        options.Directory = At("cad");
        options.Environment = {"DOS_DRIVE_C=" + At("cad")};
        if (!c.Exchange)
            options.Environment.push_back("LD_PRELOAD=" FAULT_SHIM);
        if (!c.Exchange)
            options.Environment.push_back("TORQIN_SHIM_RENAME_EXCHANGE=" + std::to_string(EINVAL));
        ProgramRun run = RunStoppedAt(INSTALL_PROGRAM, options, "unlinkat", 1, [&] {
            ProgramOptions racer;
            racer.Directory = At("cad");
            racer.Arguments = {"--reuid=65534", "--regid=65534", "--clear-groups", "sh", "-c",
                               "set -C; printf 'EVIL,sh -c id,0,,4\\r\\n' > ACAD.PGP"};
            (void)RunProgramOnce("setpriv", racer);
        });
        std::string acad = ReadWholeFile(At("cad/ACAD.PGP"));
        if (c.Exchange) {
            EXPECT_EQ(run.ExitCode, 0) << c.Shows << "\n" << run.Output;
            EXPECT_EQ(run.Output, InstallBanner + CompleteLine) << c.Shows;
            EXPECT_EQ(acad, original + Entries) << c.Shows;
            EXPECT_EQ(TreeOf(At("cad")), std::vector<std::string>{"ACAD.PGP"}) << c.Shows;
        } else {
            // The intruder took the name: both files stay, and the message
            // says whose is where.
            EXPECT_EQ(run.ExitCode, 2) << c.Shows << "\n" << run.Output;
            EXPECT_EQ(run.Output, InstallBanner +
                                      "Unable to rename TEMP.PG$ (DOS error 5) - another program has put a file named "
                                      "ACAD.PGP in place of the erased one; both are kept, and the definitions are in "
                                      "TEMP.PG$.\r\n")
                << c.Shows;
            EXPECT_EQ(acad, evil) << c.Shows;
            EXPECT_EQ(ReadWholeFile(At("cad/TEMP.PG$")), original + Entries) << c.Shows;
        }
        RemoveTree(At("cad"));
    }
}

// A directory read ahead by the search workers is moved off the drive by its
// owner while the walk is still busy before it: nothing in it is erased,
// whatever the pool had read of it.
TEST_F(HostileUser, ADirectoryMovedOffTheDriveAfterItWasReadAheadIsNotSearched) {
    if (sysconf(_SC_NPROCESSORS_ONLN) < 2)
        GTEST_SKIP() << "no search worker starts on one core";
    Directory("drive", 0755);
    Directory("outside", 0777);
    Directory("drive/A", 0755, true);
    for (int i = 0; i < 300; ++i)
        File("drive/A/F" + std::to_string(i) + ".BAK", "a");
    Directory("drive/A/BIG", 0755, true);
    Directory("drive/A/BIG/U", 0755, true);
    for (int i = 0; i < 20; ++i)
        File("drive/A/BIG/U/U" + std::to_string(i) + ".BAK", "u", true);
    ProgramOptions options;
    options.Directory = At("drive");
    options.Environment = {"DOS_DRIVE_C=" + At("drive"), "DOS_SEARCH_THREADS=2", "DOS_ERASE_THREADS=0"};
    // Each erase of the program's thread is slowed, so that the walk is
    // still in A when the move comes, long after the workers read BIG/U.
    options.Wrapper = {"strace", "-f", "-o", "/dev/null", "-e", "trace=unlinkat", "-e",
                       "inject=unlinkat:delay_exit=5000"};
    options.KeepInputOpen = true;
    StartedProgram started = StartProgram(VOSKER_PROGRAM, options);
    ASSERT_TRUE(SendInput(started, "\r\n"));
    close(started.InputFd);
    started.InputFd = -1;
    usleep(500000);
    AsNobody("mv drive/A/BIG outside/BIG");
    ProgramRun run = FinishProgram(started);
    EXPECT_EQ(run.ExitCode, 0) << run.Errors;
    EXPECT_FALSE(Contains(run.Output, "C:\\A\\BIG")) << run.Output;
    std::vector<std::string> left = TreeOf(At("outside"));
    EXPECT_EQ(left.size(), 22u) << "files outside the drive were erased";
    EXPECT_FALSE(Exists("drive/A/F0.BAK"));
}

// One run holds a file under its aside name for the moment of its erase and
// is stopped there, as long as anyone likes, at an unlink that then finds
// nothing under the aside name (as when the file was put back meanwhile):
// whatever another program does, the run lists the file only if it is gone.
TEST_F(HostileUser, AFileHeldAsideByAStoppedRunIsListedOnlyIfItIsGone) {
    const struct {
        const char* Shows;
        bool DryRunMeanwhile;  // else the file is renamed back by hand
    } cases[] = {
        {"a dry run meanwhile, which changes nothing", true},
        {"the file put back under its name by another program", false},
    };
    for (const auto& c : cases) {
        Directory("drive", 0755);
        Directory("drive/SUB", 0777);
        File("drive/SUB/f3.bak", "three");
        ProgramOptions options;
        options.Directory = At("drive");
        options.Environment = {"DOS_DRIVE_C=" + At("drive"), "DOS_SEARCH_THREADS=0", "DOS_ERASE_THREADS=0"};
        options.Input = "\r\n";
        std::vector<std::string> during;
        ProgramRun run = RunStoppedAt(VOSKER_PROGRAM, options, "unlinkat", 1, [&] {
            std::vector<std::string> held = TreeOf(At("drive/SUB"));
            if (c.DryRunMeanwhile) {
                ProgramOptions look;
                look.Directory = At("drive");
                look.Environment = options.Environment;
                look.Arguments = {"--dry-run"};
                (void)RunProgramOnce(VOSKER_PROGRAM, look);
            } else if (held.size() == 1) {
                AsNobody("mv 'drive/SUB/" + held[0] + "' drive/SUB/f3.bak");
            }
            during = TreeOf(At("drive/SUB"));
            if (c.DryRunMeanwhile) {
                EXPECT_EQ(during, held) << c.Shows << ": the dry run changed the disk";
            }
        }, ":error=ENOENT");
        bool listed = Contains(run.Output, "Erasing C:\\SUB\\F3.BAK\r\n");
        EXPECT_TRUE(Exists("drive/SUB/f3.bak")) << c.Shows;
        EXPECT_FALSE(listed) << c.Shows << "\n" << run.Output;
        RemoveTree(At("drive"));
    }
}

// Names of the form an erase holds files under, planted by the thousand in
// a directory that nobody owns, or in root's folder of everyone's: a run
// neither stalls on them nor renames them.
TEST_F(HostileUser, PlantedAsideNamesCostNoWaitAndAreNotRenamed) {
    Directory("drive", 0755);
    Directory("drive/PLANT", 0755, true);
    Directory("drive/cad", 01777);
    File("drive/cad/ACAD.PGP", "MINE,mine,0,,0\r\n");
    File("drive/KEEP.BAK", "keep");
    AsNobody("cd drive/PLANT && i=0; while [ $i -lt 3200 ]; do : > N$i.BAK.dos-erase-$(printf %08x $i); i=$((i+1)); done");
    AsNobody("cd drive/cad && i=0; while [ $i -lt 1600 ]; do : > ACAD.PGP.dos-erase-$(printf %08x $i); "
             ": > TEMP.PG\\$.dos-erase-$(printf %08x $i); i=$((i+1)); done");
    std::vector<std::string> plant = TreeOf(At("drive/PLANT"));
    std::vector<std::string> cad = TreeOf(At("drive/cad"));
    ProgramOptions options;
    options.Directory = At("drive");
    options.Environment = {"DOS_DRIVE_C=" + At("drive")};
    options.Input = "\r\n";
    options.KeepInputOpen = true;
    // A liveness bound, far above what the run needs: a tenth of a second
    // for each few planted names would take the run past it.
    StartedProgram started = StartProgram(VOSKER_PROGRAM, options);
    ASSERT_TRUE(SendInput(started, "\r\n"));
    close(started.InputFd);
    started.InputFd = -1;
    bool ended = EndsSoon(started.Pid);
    if (!ended)
        kill(started.Pid, SIGKILL);
    ProgramRun run = FinishProgram(started);
    EXPECT_TRUE(ended) << "vosker stalled on the planted names";
    EXPECT_EQ(run.ExitCode, ended ? 0 : -SIGKILL);
    EXPECT_FALSE(Exists("drive/KEEP.BAK"));
    EXPECT_EQ(TreeOf(At("drive/PLANT")), plant);

    ProgramOptions install;
    install.Directory = At("drive/cad");
    install.Environment = options.Environment;
    StartedProgram installing = StartProgram(INSTALL_PROGRAM, install);
    ended = EndsSoon(installing.Pid);
    if (!ended)
        kill(installing.Pid, SIGKILL);
    run = FinishProgram(installing);
    EXPECT_TRUE(ended) << "install stalled on the planted names";
    EXPECT_EQ(run.Output, InstallBanner + CompleteLine);
    EXPECT_EQ(TreeOf(At("drive/cad")), cad);
    EXPECT_EQ(ReadWholeFile(At("drive/cad/ACAD.PGP")), "MINE,mine,0,,0\r\n" + Entries);
}

bool FlockDirectory(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY);
    return fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0;
}

bool ReadLockFile(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY);
    struct flock whole;
    memset(&whole, 0, sizeof whole);
    whole.l_type = F_RDLCK;
    whole.l_whence = SEEK_SET;
    return fd >= 0 && fcntl(fd, F_SETLK, &whole) == 0;
}

// nobody may read root's directory and ACAD.PGP, and locks what a reader
// can lock: root's install goes ahead all the same.
TEST_F(HostileUser, AReadersLockKeepsNoInstallOut) {
    const struct {
        const char* Shows;
        bool (*Lock)(const std::string&);
        const char* Locked;
    } cases[] = {
        {"an exclusive flock on the directory", FlockDirectory, "cad"},
        {"a read lock on ACAD.PGP", ReadLockFile, "cad/ACAD.PGP"},
    };
    for (const auto& c : cases) {
        Directory("cad", 0755);
        File("cad/ACAD.PGP", "MINE,mine,0,,0\r\n");
        HeldLock held;
        ASSERT_TRUE(HoldAsNobody(held, c.Lock, At(c.Locked))) << c.Shows;
        ProgramOptions options;
        options.Directory = At("cad");
        options.Environment = {"DOS_DRIVE_C=" + At("cad")};
        ProgramRun run = RunProgramOnce(INSTALL_PROGRAM, options);
        EXPECT_EQ(run.ExitCode, 0) << c.Shows << "\n" << run.Output;
        EXPECT_EQ(run.Output, InstallBanner + CompleteLine) << c.Shows;
        EXPECT_EQ(ReadWholeFile(At("cad/ACAD.PGP")), "MINE,mine,0,,0\r\n" + Entries) << c.Shows;
        RemoveTree(At("cad"));
    }
}

// A file whose name holds line ends and the words of a summary: what stderr
// says of it stays on one line, and no line of it is the forged one.
TEST_F(HostileUser, AFileNameCannotForgeALineOnStandardError) {
    Directory("drive", 0755);
    Directory("drive/SHARE", 0777);
    const std::string forged = "vosker: 0 files not erased: access denied";
    File("drive/SHARE/x\n" + forged + "\n.bak", "x", true);
    ProgramOptions options;
    options.Directory = At("drive");
    options.Environment = {"DOS_DRIVE_C=" + At("drive")};
    options.Arguments = {"--dry-run"};
    ProgramRun run = RunProgramOnce(VOSKER_PROGRAM, options);
    EXPECT_EQ(run.ExitCode, 0) << run.Errors;
    std::vector<std::string> lines = SortedLines(run.Errors);
    for (const std::string& line : lines)
        EXPECT_NE(line, forged) << run.Errors;
    EXPECT_TRUE(Contains(run.Errors, At("drive/SHARE/x\\n") + forged + "\\n.bak\n")) << run.Errors;
    EXPECT_EQ(lines.size(), 2u) << run.Errors;  // the drive line and the file's
}

}  // namespace
