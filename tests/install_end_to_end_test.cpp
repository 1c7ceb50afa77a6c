// install as a user runs it: a real ACAD.PGP on a temporary drive, the
// exact bytes it holds afterwards, what the program says and its exit code.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "host_files.h"
#include "install_cases.h"
#include "install_dialogue.h"
#include "program_runs.h"
#include "temporary_drive.h"
#include "texts.h"

namespace {

// Runs the built installer as a child process against real files and checks four things from
// outside: exit code, console output, the bytes of ACAD.PGP and the names left on the drive. A
// test lays out the drive, starts the program directly or inside a private mount namespace, then
// reads the results back from the host. The codes expected are 0 for an installation, 1 when the
// entries are already there or ACAD.PGP cannot be opened, 2 when the work cannot be carried
// through, and 3 when the directory lies on no DOS drive. Loops share one drive, so a case must
// overwrite or clear what the last one left.
const std::string Complete = InstallBanner + CompleteLine;
const std::string Installed = InstallBanner + InstalledLine;
const std::string Unopened = InstallBanner + UnopenedLine;

// Adds ways to start the installer to the temporary drive of the base class. Paths from Host() lie
// on the drive and those from Outside() beside it, so files the program must not touch, and
// results of scripts, stay out of Tree().
class Install : public TemporaryDrive {
protected:
    ProgramRun Run(const std::string& directory = "") {
        ProgramOptions options;
        options.Directory = Host(directory);
        return RunProgramOnce(INSTALL_PROGRAM, options);
    }

    // Runs `script` as root in a private mount namespace, with the program as
    // $0, the drive root as $ROOT and a folder for results as $OUT.
    ProgramRun RunMounted(const std::string& script) {
        // Private propagation keeps the script's mounts from reaching the host, and they vanish
        // with the namespace, so scripts need no unmount. With sh -e a failed setup command ends
        // the script before the program starts.
        ProgramOptions options;
        options.Directory = Root;
        options.Environment = {"ROOT=" + Root, "OUT=" + Outside("")};
        options.Wrapper = {"unshare", "--mount", "--propagation", "private", "sh", "-ec", script};
        return RunProgramOnce(INSTALL_PROGRAM, options);
    }

    // Being root is not enough, since a container may still forbid mounts, so a real mount is
    // tried as well.
    bool CanMount() {
        if (geteuid() != 0)
            return false;
        // A failed mount skips the echo without tripping sh -e, because it is not the last command
        // of the && list. The output therefore decides, not the exit code, and the installer
        // itself is never started.
        ProgramRun probe = RunMounted("mount -t tmpfs none \"$OUT\" && umount \"$OUT\" && echo yes; exit 0");
        return probe.Output.find("yes") != std::string::npos;
    }
};

TEST_F(Install, CopiesEveryLineAsDosReadsItAndAppendsTheTenEntries) {
    for (const ByteCase& c : InstallByteCases()) {
        MakeFile("ACAD.PGP", c.Before);
        ProgramRun run = Run();
        // For a refusal After holds just the mark, so the bytes to expect are those of Before.
        bool refused = c.After == Unchanged;
        EXPECT_EQ(run.ExitCode, refused ? 1 : 0) << c.Shows;
        EXPECT_EQ(run.Output, refused ? Installed : Complete) << c.Shows;
        EXPECT_EQ(ReadHostFile("ACAD.PGP"), refused ? c.Before : c.After) << c.Shows;
        // With ACAD.PGP as the sole name, TEMP.PG$ must be gone after a refusal as well as after
        // an installation.
        EXPECT_EQ(Tree(), (std::vector<std::string>{"ACAD.PGP"})) << c.Shows;
    }
}

TEST_F(Install, RunsOnlyOncePerAcadPgp) {
    MakeFile("ACAD.PGP", ";; my commands\r\nNOTEPAD,notepad,0,File: ,0\r\n");
    ASSERT_EQ(Run().ExitCode, 0);
    std::string installed = ReadHostFile("ACAD.PGP");
    EXPECT_EQ(installed, ";; my commands\r\nNOTEPAD,notepad,0,File: ,0\r\n" + Entries);
    // The first run appended a line starting with "TQ,", and that is what this one has to find.
    ProgramRun again = Run();
    EXPECT_EQ(again.ExitCode, 1);
    EXPECT_EQ(again.Output, Installed);
    EXPECT_EQ(ReadHostFile("ACAD.PGP"), installed);
}

TEST_F(Install, RefusesWithoutAcadPgpAndCreatesNothing) {
    // A name that merely begins with acad.pgp must not be taken for the file.
    MakeDirectory("acad.pgp.d");
    ProgramRun run = Run();
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_EQ(run.Output, Unopened);
    EXPECT_EQ(Tree(), (std::vector<std::string>{"acad.pgp.d/"}));
}

TEST_F(Install, AStaleTempPgIsEmptiedAndNeverLeftBehind) {
    // The first content leads to an installation and the second, which holds the marker, to a
    // refusal, so the cleanup is checked on both ways out.
    for (const std::string& before : {std::string("A\r\n"), std::string("TQ,X\r\n")}) {
        MakeFile("ACAD.PGP", before);
        MakeFile("TEMP.PG$", "STALE LINES\r\n");
        ProgramRun run = Run();
        EXPECT_EQ(Tree(), (std::vector<std::string>{"ACAD.PGP"})) << before;
        EXPECT_EQ(ReadHostFile("ACAD.PGP"), run.ExitCode == 0 ? before + Entries : before);
    }
}

TEST_F(Install, FindsALowerCaseAcadPgpInTheCurrentDirectoryAndKeepsItsNameOwnerAndMode) {
    MakeDirectory("acad");
    MakeFile("acad/acad.pgp", "A\r\n");
    ASSERT_EQ(chmod(Host("acad/acad.pgp").c_str(), 0640), 0);
    // Giving a file to another owner takes root, so a run as an ordinary user checks name and mode
    // alone.
    bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(chown(Host("acad/acad.pgp").c_str(), 4321, 4321), 0);
    }
    ProgramRun run = Run("acad");
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_EQ(Tree(), (std::vector<std::string>{"acad/", "acad/acad.pgp"}));
    EXPECT_EQ(ReadHostFile("acad/acad.pgp"), "A\r\n" + Entries);
    struct stat st;
    ASSERT_EQ(stat(Host("acad/acad.pgp").c_str(), &st), 0);
    // The mask drops the file type bits of st_mode and keeps the permission, set-id and sticky
    // bits.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    if (root) {
        EXPECT_EQ(st.st_uid, 4321u);
        EXPECT_EQ(st.st_gid, 4321u);
    }
}

TEST_F(Install, ARunThatFindsAnotherAtWorkChangesNothing) {
    MakeFile("ACAD.PGP", "A\r\n");
    MakeFile("TEMP.PG$", "THE OTHER RUN'S COPY\r\n");
    // The write lock on ACAD.PGP that another run holds while it works.
    int other = open(Host("ACAD.PGP").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    struct flock whole;
    // Zero in l_start and l_len makes the lock run from the first byte to the end of the file
    // however long it grows, and F_OFD_SETLK demands that l_pid is 0.
    memset(&whole, 0, sizeof whole);
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    // An open file description lock belongs to this open, not to the process, and the call fails
    // at once instead of waiting. O_CLOEXEC above keeps the installer from inheriting the
    // descriptor.
    ASSERT_EQ(fcntl(other, F_OFD_SETLK, &whole), 0);
    ProgramOptions options;
    options.Directory = Root;
    ProgramRun run = RunProgramOnce(INSTALL_PROGRAM, options);
    // Closing the descriptor releases the lock, so it has to stay open until the run has ended.
    close(other);
    EXPECT_EQ(run.ExitCode, 2);
    EXPECT_EQ(run.Output, InstallBanner + InUseLine);
    EXPECT_EQ(ReadHostFile("ACAD.PGP"), "A\r\n");
    // Without the lock a TEMP.PG$ like this counts as stale and is removed. Here it belongs to a
    // run still at work, so it must keep its bytes.
    EXPECT_EQ(ReadHostFile("TEMP.PG$"), "THE OTHER RUN'S COPY\r\n");
    EXPECT_EQ(Tree(), (std::vector<std::string>{"ACAD.PGP", "TEMP.PG$"}));
}

// Both names of a hard link share one set of bytes, owner and mode. Emptying TEMP.PG$ in place
// would empty ACAD.PGP or the outside file too, so the old name has to go and a new file take its
// place.
TEST_F(Install, AStaleTempPgThatIsAHardLinkIsReplacedAndItsOtherNameKeepsEverything) {
    bool root = geteuid() == 0;
    const struct {
        const char* Shows;
        bool ToAcadPgp;
    } cases[] = {
        {"a link to ACAD.PGP itself", true},
        {"a link to another owner's file outside the drive", false},
    };
    for (const auto& c : cases) {
        MakeFile("ACAD.PGP", "MINE,mine,0,,0\r\n");
        ASSERT_EQ(chmod(Host("ACAD.PGP").c_str(), 0640), 0);
        std::string other = c.ToAcadPgp ? Host("ACAD.PGP") : Outside("system.cfg");
        if (!c.ToAcadPgp) {
            WriteHostFile(other, "NOT YOURS\r\n");
            // 0600 here against 0640 on ACAD.PGP lets a mode set through the wrong name show up.
            ASSERT_EQ(chmod(other.c_str(), 0600), 0);
            if (root) {
                ASSERT_EQ(chown(other.c_str(), 4321, 4321), 0);
            }
        }
        // link() works only within one filesystem, so Outside() and the drive must share one.
        ASSERT_EQ(link(other.c_str(), Host("TEMP.PG$").c_str()), 0) << c.Shows;
        ProgramRun run = Run();
        EXPECT_EQ(run.ExitCode, 0) << c.Shows;
        EXPECT_EQ(run.Output, Complete) << c.Shows;
        EXPECT_EQ(ReadHostFile("ACAD.PGP"), "MINE,mine,0,,0\r\n" + Entries) << c.Shows;
        EXPECT_EQ(Tree(), (std::vector<std::string>{"ACAD.PGP"})) << c.Shows;
        struct stat st;
        ASSERT_EQ(stat(Host("ACAD.PGP").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u) << c.Shows;
        if (!c.ToAcadPgp) {
            EXPECT_EQ(ReadWholeFile(other), "NOT YOURS\r\n") << c.Shows;
            ASSERT_EQ(stat(other.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0600u) << c.Shows;
            // A count of 1 shows that the name TEMP.PG$ no longer leads to this file.
            EXPECT_EQ(st.st_nlink, 1u) << c.Shows;
            if (root) {
                EXPECT_EQ(st.st_uid, 4321u) << c.Shows;
            }
        }
    }
}

// On a case-sensitive host two files can answer to the same DOS name. The bytes must be read from
// and written back to the same one, and a second run must choose it again.
TEST_F(Install, InstallsIntoTheFileItCopiedAndNeverIntoALookAlike) {
    const struct {
        const char* Shows;
        const char* Installed;
        const char* LookAlike;
    } cases[] = {
        {"ACAD.PGP beside acad.pgp", "ACAD.PGP", "acad.pgp"},
        {"Acad.pgp beside acad.pgp, neither upper case", "Acad.pgp", "acad.pgp"},
    };
    for (const auto& c : cases) {
        MakeFile(c.Installed, "COPIED\r\n");
        MakeFile(c.LookAlike, "LOOK-ALIKE\r\n");
        // This is the order expected from Tree(): 'A' (0x41) sorts before 'a' (0x61).
        std::vector<std::string> names = {c.Installed, c.LookAlike};
        ProgramRun run = Run();
        EXPECT_EQ(run.ExitCode, 0) << c.Shows;
        EXPECT_EQ(run.Output, Complete) << c.Shows;
        EXPECT_EQ(ReadHostFile(c.Installed), "COPIED\r\n" + Entries) << c.Shows;
        EXPECT_EQ(ReadHostFile(c.LookAlike), "LOOK-ALIKE\r\n") << c.Shows;
        EXPECT_EQ(Tree(), names) << c.Shows;
        // A second run finds the installation and leaves both alone.
        ProgramRun again = Run();
        EXPECT_EQ(again.ExitCode, 1) << c.Shows;
        EXPECT_EQ(again.Output, Installed) << c.Shows;
        EXPECT_EQ(ReadHostFile(c.Installed), "COPIED\r\n" + Entries) << c.Shows;
        EXPECT_EQ(ReadHostFile(c.LookAlike), "LOOK-ALIKE\r\n") << c.Shows;
        EXPECT_EQ(Tree(), names) << c.Shows;
        // Without a fresh drive the ACAD.PGP of the first case would still stand beside the pair
        // of the second, which is meant to have no upper-case name.
        RemoveTree(Root);
        MakeDirectory("");
    }
}

TEST_F(Install, RefusesAnAcadPgpOrTempPgThatIsNoRegularFile) {
    enum class Kind { Fifo, Directory, Link };
    const struct {
        const char* Shows;
        const char* Name;
        Kind Is;
    } cases[] = {
        {"a FIFO named ACAD.PGP", "ACAD.PGP", Kind::Fifo},
        {"a directory named ACAD.PGP", "ACAD.PGP", Kind::Directory},
        {"a link named ACAD.PGP", "ACAD.PGP", Kind::Link},
        {"a FIFO named TEMP.PG$", "TEMP.PG$", Kind::Fifo},
        {"a directory named TEMP.PG$", "TEMP.PG$", Kind::Directory},
        {"a link named TEMP.PG$", "TEMP.PG$", Kind::Link},
    };
    for (const auto& c : cases) {
        // Clearing first lets each case put a different kind of object under a name used before.
        RemoveTree(Root);
        MakeDirectory("");
        WriteHostFile(Outside("target"), "TARGET\r\n");
        // The name decides what to expect: a bad ACAD.PGP counts as one that cannot be opened
        // (exit code 1), while a bad TEMP.PG$ stops a run that has already found its source (exit
        // code 2). The latter therefore needs a regular ACAD.PGP beside it.
        bool isTemp = std::string(c.Name) == "TEMP.PG$";
        if (isTemp)
            MakeFile("ACAD.PGP", "A\r\n");
        // Opening a FIFO can block until another process opens its other end, so a run that did so
        // carelessly would hang here.
        if (c.Is == Kind::Fifo)
            ASSERT_EQ(mkfifo(Host(c.Name).c_str(), 0644), 0);
        else if (c.Is == Kind::Directory)
            MakeDirectory(c.Name);
        else
            MakeLink(c.Name, Outside("target"));
        std::vector<std::string> before = Tree();
        ProgramRun run = Run();
        EXPECT_EQ(run.ExitCode, isTemp ? 2 : 1) << c.Shows;
        EXPECT_EQ(run.Output, isTemp ? InstallBanner + "Cannot create TEMP.PG$ (DOS error 5) - ACAD.PGP was not modified.\r\n"
                                     : Unopened)
            << c.Shows;
        // The odd object itself must still be there: it is neither replaced nor erased as a stale
        // regular file would be.
        EXPECT_EQ(Tree(), before) << c.Shows;
        if (isTemp) {
            EXPECT_EQ(ReadHostFile("ACAD.PGP"), "A\r\n") << c.Shows;
        }
        // In the link cases this shows that nothing was written through the link.
        EXPECT_EQ(ReadWholeFile(Outside("target")), "TARGET\r\n") << c.Shows;
    }
}

TEST_F(Install, AReadOnlyAcadPgpStaysAsItWas) {
    MakeFile("ACAD.PGP", "A\r\n");
    MakeReadOnly("ACAD.PGP");
    ProgramRun run = Run();
    EXPECT_EQ(run.ExitCode, 2);
    EXPECT_EQ(run.Output, InstallBanner + "Unable to replace ACAD.PGP (DOS error 5) - ACAD.PGP was not modified.\r\n");
    EXPECT_EQ(ReadHostFile("ACAD.PGP"), "A\r\n");
    // The refusal comes at the replacing step, and by then the run must also clear away its own
    // TEMP.PG$.
    EXPECT_EQ(Tree(), (std::vector<std::string>{"ACAD.PGP"}));
}

// The kernel hands out the lowest free descriptor. With 1 closed, the first file opened would
// become standard output and the banner would land in it.
TEST_F(Install, InstallsWhenStandardDescriptorsAreClosedAndNoFileTakesTheirPlace) {
    const struct {
        const char* Closes;  // shell redirections that close them
        bool OutputOpen;
    } cases[] = {
        {"<&-", true}, {">&-", false}, {"2>&-", true}, {"<&- >&- 2>&-", false},
    };
    for (const auto& c : cases) {
        RemoveTree(Root);
        MakeDirectory("");
        // Long enough that console lines written into a file would show.
        std::string before = Crlf(std::vector<std::string>(20, "CMD,program /switch,0,,4"));
        MakeFile("ACAD.PGP", before);
        ProgramOptions options;
        options.Directory = Root;
        // The program path follows the script and becomes $0. The exec applies the redirection and
        // then replaces the shell, so the installer starts with those descriptors closed.
        options.Wrapper = {"sh", "-c", std::string("exec \"$0\" ") + c.Closes};
        ProgramRun run = RunProgramOnce(INSTALL_PROGRAM, options);
        EXPECT_EQ(run.ExitCode, 0) << c.Closes;
        // Only the cases that close descriptor 1 lose the console text; the installation must
        // succeed all the same.
        EXPECT_EQ(run.Output, c.OutputOpen ? Complete : "") << c.Closes;
        EXPECT_EQ(ReadHostFile("ACAD.PGP"), before + Entries) << c.Closes;
        EXPECT_EQ(Tree(), (std::vector<std::string>{"ACAD.PGP"})) << c.Closes;
    }
}

TEST_F(Install, NeverWorksThroughAnotherMountInsideTheDrive) {
    if (!CanMount())
        GTEST_SKIP() << "needs root and a private mount namespace";
    MakeDirectory("ACAD");
    // SUB exists on both sides of the mount, so a path compared by name alone would seem to lie on
    // the drive.
    MakeDirectory("ACAD/SUB");
    ASSERT_EQ(mkdir(Outside("away").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(Outside("away/SUB").c_str(), 0755), 0);
    WriteHostFile(Outside("away/ACAD.PGP"), "A\r\n");
    WriteHostFile(Outside("away/SUB/ACAD.PGP"), "B\r\n");
    // The directory bound over ACAD is reached from the root only through
    // the mount, so it lies on no DOS drive, and neither does one below it.
    for (const char* below : {"", "/SUB"}) {
        ProgramRun run = RunMounted(std::string("mount --bind \"$OUT/away\" \"$ROOT/ACAD\"; cd \"$ROOT/ACAD") + below +
                                    "\"; DOS_DRIVE_C=\"$ROOT\" exec \"$0\"");
        EXPECT_EQ(run.ExitCode, 3) << below << ": " << run.Errors;
        // The program must stop before it prints even the banner.
        EXPECT_EQ(run.Output, "") << below;
    }
    // The mount lived only in the script's namespace, so the files are read here under their own
    // path outside the drive.
    EXPECT_EQ(ReadWholeFile(Outside("away/ACAD.PGP")), "A\r\n");
    EXPECT_EQ(ReadWholeFile(Outside("away/SUB/ACAD.PGP")), "B\r\n");
    EXPECT_EQ(TreeOf(Outside("away")), (std::vector<std::string>{"ACAD.PGP", "SUB/", "SUB/ACAD.PGP"}));
}

TEST_F(Install, AReadOnlyDriveLeavesAcadPgpAsItWas) {
    if (!CanMount())
        GTEST_SKIP() << "needs root and a private mount namespace";
    MakeFile("ACAD.PGP", "A\r\n");
    // Binding the root onto itself makes it a mount of its own, which can turn read-only without
    // touching the rest of the filesystem. The cd must come afterwards: a working directory
    // entered earlier would still lie on the writable mount below.
    ProgramRun run = RunMounted("mount --bind \"$ROOT\" \"$ROOT\"; mount -o remount,ro,bind \"$ROOT\"; cd \"$ROOT\"; exec \"$0\"");
    EXPECT_EQ(run.ExitCode, 2);
    EXPECT_EQ(run.Output, InstallBanner + "Cannot create TEMP.PG$ (DOS error 150) - ACAD.PGP was not modified.\r\n");
    EXPECT_EQ(ReadHostFile("ACAD.PGP"), "A\r\n");
    EXPECT_EQ(Tree(), (std::vector<std::string>{"ACAD.PGP"}));
}

TEST_F(Install, ADiskThatFillsDuringTheCopyLeavesAcadPgpAsItWas) {
    if (!CanMount())
        GTEST_SKIP() << "needs root and a private mount namespace";
    std::string definitions;
    // The loop ends with the first line that reaches 102400 bytes. The number in each line makes
    // lost or swapped parts of the file visible.
    for (int i = 0; definitions.size() < 100 * 1024; ++i)
        definitions += "CMD" + std::to_string(i) + ",program /switch,0,,4\r\n";
    WriteHostFile(Outside("fixture.pgp"), definitions);
    // A 256 KB disk that holds the 100 KB ACAD.PGP and leaves about 32 KB.
    ProgramRun run = RunMounted(
        "mkdir \"$OUT/small\" \"$OUT/result\"; mount -t tmpfs -o size=256k none \"$OUT/small\"; "
        "cp \"$OUT/fixture.pgp\" \"$OUT/small/ACAD.PGP\"; "
        "dd if=/dev/zero of=\"$OUT/small/FILLER\" bs=4k count=31 2>/dev/null; "
        "cd \"$OUT/small\"; status=0; DOS_DRIVE_C=\"$OUT/small\" \"$0\" || status=$?; echo $status > \"$OUT/exit\"; "
        "cp -a \"$OUT/small/.\" \"$OUT/result/\"");
    // The exit code travels through a file because the script goes on after the program and ends
    // with the status of cp. The || keeps sh -e from stopping at the expected failure, and the
    // copy into result is needed since the small disk vanishes with the namespace.
    EXPECT_EQ(ReadWholeFile(Outside("exit")), "2\n");
    EXPECT_EQ(run.Output, InstallBanner + "Cannot write TEMP.PG$ (DOS error 101) - ACAD.PGP was not modified.\r\n");
    EXPECT_EQ(ReadWholeFile(Outside("result/ACAD.PGP")), definitions);
    struct stat st;
    EXPECT_NE(stat(Outside("result/TEMP.PG$").c_str(), &st), 0) << "TEMP.PG$ was left behind";
}

}  // namespace

// A run cut short between the erase of ACAD.PGP and the rename leaves the
// definitions in TEMP.PG$ alone: the next run says so and keeps that copy;
// a TEMP.PG$ without the ten entries is no such copy.
TEST_F(Install, AMissingAcadPgpBesideACompleteCopyNamesTheCopyAndKeepsIt) {
    const std::string complete = ";; mine\r\nFOO,foo,0,,0\r\n" + Entries;
    // The last entry, "LL,TQ /N /LL,300000,,0", has 22 characters and its CR LF makes 24. Cutting
    // 24 bytes thus leaves nine whole entries, which must not pass for a complete copy. In the
    // third case all ten are there but do not end the file.
    const struct {
        const char* Shows;
        std::string Temp;
        std::string Says;
    } cases[] = {
        {"a complete copy", complete,
         UnopenedLine +
             "TEMP.PG$ holds the definitions and the TORQIN! commands from a run that was cut short; rename it to "
             "ACAD.PGP.\r\n"},
        {"a copy cut short in its entries", complete.substr(0, complete.size() - 24), UnopenedLine},
        {"the entries, then more lines", complete + "MORE,more,0,,0\r\n", UnopenedLine},
    };
    for (const auto& c : cases) {
        MakeFile("TEMP.PG$", c.Temp);
        ProgramOptions options;
        options.Directory = Root;
        ProgramRun run = RunProgramOnce(INSTALL_PROGRAM, options);
        EXPECT_EQ(run.ExitCode, 1) << c.Shows;
        EXPECT_EQ(run.Output, InstallBanner + c.Says) << c.Shows;
        // The program only gives advice: it must not do the rename itself or create an ACAD.PGP.
        EXPECT_EQ(Tree(), std::vector<std::string>{"TEMP.PG$"}) << c.Shows;
        EXPECT_EQ(ReadHostFile("TEMP.PG$"), c.Temp) << c.Shows;
    }
}

// In a folder where names may be added but none removed (chattr +a), the
// run cannot replace ACAD.PGP and cannot erase its own copy either: the
// message says that the copy stays.
TEST_F(Install, ACopyThatCannotBeErasedIsNamed) {
    // The file is written before the folder is locked down, and the || below stops at the user
    // check, so chattr is tried only as root.
    MakeFile("ACAD.PGP", "A\r\n");
    if (geteuid() != 0 || system(("chattr +a '" + Root + "' 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "chattr +a needs root and a filesystem that keeps it";
    ProgramOptions options;
    options.Directory = Root;
    ProgramRun run = RunProgramOnce(INSTALL_PROGRAM, options);
    // The attribute has to come off before the checks and whatever they do, since nothing in the
    // folder can be removed while it is set.
    EXPECT_EQ(system(("chattr -a '" + Root + "'").c_str()), 0);
    EXPECT_EQ(run.ExitCode, 2);
    EXPECT_EQ(run.Output, InstallBanner + "Unable to replace ACAD.PGP (DOS error 5) - ACAD.PGP was not modified; this "
                                          "run's TEMP.PG$ could not be erased.\r\n");
    EXPECT_EQ(ReadHostFile("ACAD.PGP"), "A\r\n");
    // The failure comes after the copy was finished, so what stays behind is the full text with
    // all ten entries.
    EXPECT_EQ(ReadHostFile("TEMP.PG$"), "A\r\n" + Entries);
}
