// vosker as a user runs it: a real drive on disk, real standard input and
// output, byte-exact output, and the files left behind.
#include <gtest/gtest.h>

#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "dos/linux/shortnames.h"
#include "host_files.h"
#include "program_runs.h"
#include "temporary_drive.h"
#include "texts.h"
#include "vosker_cases.h"
#include "vosker_dialogue.h"

namespace {

// The expected short names come from the program's own mapping, so the tests need not spell them
// out. It asks for candidate 0 and looks at no other file, so it suits names that do not compete
// for the same short name in their directory.
std::string ShortName(const char* hostName) {
    char dosName[DosNameBytes];
    ShortNameCandidate(hostName, 0, dosName);
    return dosName;
}

// A reference to the static inside VoskerBanner, which is built on the first call; the order in
// which source files initialize their globals therefore does not matter.
const std::vector<std::string>& Banner = VoskerBanner();

std::string Dialogue(const std::vector<std::string>& erased, const std::string& totals) {
    return VoskerDialogue(erased, totals);
}

// Each test gets a fixture object of its own from gtest. Paths given to Host lie on the drive, and
// those given to Outside lie beyond it, where nothing may be touched.
class Vosker : public TemporaryDrive {
protected:
    // By default the run starts in the root and gets one Enter. That is CR LF because the program
    // does not take an LF alone as the end of a line.
    ProgramRun Run(const std::string& directory = "", const std::string& input = "\r\n") {
        ProgramOptions options;
        options.Directory = Host(directory);
        options.Input = input;
        return RunProgramOnce(VOSKER_PROGRAM, options);
    }
};

// The cases that the DOS and Windows builds are held to beside this one.
TEST_F(Vosker, ErasesAndSaysWhatEveryBuildMustOnTheSharedCases) {
    // The cases share one fixture, so the root is removed and made again after each. Directories
    // survive a run, and a "work/" left from one case would appear in the tree of the next.
    for (const VoskerCase& c : VoskerCases()) {
        SCOPED_TRACE(c.Shows);
        MakeTree(Root, c.Tree);
        ProgramRun run = Run(c.Directory, c.Input);
        EXPECT_EQ(run.ExitCode, 0);
        // The output is passed in for cases without an exact order: their paths are put into the
        // order it lists them. For the others the order of the table is binding.
        EXPECT_EQ(run.Output, ExpectedDialogue(c, 'C', run.Output));
        EXPECT_EQ(Tree(), c.Left);
        RemoveTree(Root);
        MakeDirectory("");
    }
}

TEST_F(Vosker, WithNoBackupFilesReportsZeroAndErasesNothing) {
    MakeFile("plan.dwg", "drawing");
    MakeDirectory("work");
    // Here "bak" is the name and not the extension, so the file must not match.
    MakeFile("work/bak.txt");
    ProgramRun run = Run();
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_EQ(run.Output, Dialogue({}, "Erased 0 *.BAK files using 0 bytes of disk drive space"));
    EXPECT_EQ(Tree(), (std::vector<std::string>{"plan.dwg", "work/", "work/bak.txt"}));
}

TEST_F(Vosker, ErasesEveryBackupFileOfTheDriveFromItsRootWhereverItStarts) {
    MakeFile("a.bak", std::string(10, 'a'));
    MakeFile("keep.dwg", "keep");
    MakeDirectory("work");
    MakeFile("work/B.Bak", std::string(20, 'b'));
    MakeDirectory("work/sub");
    MakeFile("work/sub/c.BAK", std::string(30, 'c'));
    MakeFile("work/sub/empty.bak");
    // Its last extension is .dwg, so it stays although .bak occurs in the name.
    MakeFile("work/sub/c.bak.dwg");
    // The run starts two levels down, yet A.BAK of the root has to go as well, and the matches of
    // a directory come before those of its subdirectories.
    ProgramRun run = Run("work/sub");
    EXPECT_EQ(run.ExitCode, 0);
    std::vector<std::string> erased = {"C:\\A.BAK", "C:\\WORK\\B.BAK"};
    // The two in one directory come in the host's order.
    std::string first = run.Output.find("C:\\WORK\\SUB\\C.BAK") < run.Output.find("C:\\WORK\\SUB\\EMPTY.BAK")
                            ? "C:\\WORK\\SUB\\C.BAK"
                            : "C:\\WORK\\SUB\\EMPTY.BAK";
    // A path that the output lacks is found at npos and so comes second; the comparison with the
    // whole dialogue then fails, as it should.
    erased.push_back(first);
    erased.push_back(first == "C:\\WORK\\SUB\\C.BAK" ? "C:\\WORK\\SUB\\EMPTY.BAK" : "C:\\WORK\\SUB\\C.BAK");
    // Four files of 10, 20, 30 and 0 bytes: an empty file adds nothing to the 60 but is counted.
    EXPECT_EQ(run.Output, Dialogue(erased, "Erased 4 *.BAK files using 60 bytes of disk drive space"));
    EXPECT_EQ(Tree(), (std::vector<std::string>{"keep.dwg", "work/", "work/sub/", "work/sub/c.bak.dwg"}));
}

TEST_F(Vosker, IgnoresWhatTheUserTypesAndDoesNotWaitAtTheEndOfInput) {
    const struct {
        const char* Shows;
        std::string Input;
        bool NullDevice;
    } cases[] = {
        {"a refusal is ignored", "n\r\n", false},
        {"an LF alone is no line end, but the end of input ends the wait", "no\n", false},
        {"empty input", "", false},
        {"input from the null device", "", true},
    };
    for (const auto& c : cases) {
        // Made anew in each pass, because the pass before has erased it.
        MakeFile("x.bak", "12345");
        ProgramOptions options;
        options.Directory = Root;
        options.Input = c.Input;
        options.InputFromNullDevice = c.NullDevice;
        ProgramRun run = RunProgramOnce(VOSKER_PROGRAM, options);
        EXPECT_EQ(run.ExitCode, 0) << c.Shows;
        // The same dialogue is expected in each case, so neither the text typed nor its absence
        // may leave a trace in the output.
        EXPECT_EQ(run.Output, Dialogue({"C:\\X.BAK"}, "Erased 1 *.BAK files using 5 bytes of disk drive space"))
            << c.Shows;
        EXPECT_FALSE(Exists("x.bak")) << c.Shows;
    }
}

TEST_F(Vosker, LeavesReadOnlyFilesAndErasesHiddenAndSystemOnes) {
    // Read-only comes in two forms here: plan.bak is made so by MakeReadOnly, marked.bak by its
    // stored attributes alone, where 0x21 is the archive bit 0x20 and the read-only bit 0x01.
    // Either must keep the file.
    MakeFile("plan.bak", "read-only");
    MakeReadOnly("plan.bak");
    MakeFile("marked.bak", "marked read-only");
    SetStoredAttributes("marked.bak", "0x21");
    MakeDirectory("h");
    MakeFile("h/hidden.bak", "123");
    // 0x22 is archive with hidden, 0x02; the 0x04 below is system. Neither bit protects a file, so
    // these two go, with 3 + 4 = 7 bytes.
    SetStoredAttributes("h/hidden.bak", "0x22");
    MakeDirectory("s");
    MakeFile("s/system.bak", "1234");
    SetStoredAttributes("s/system.bak", "0x04");
    ProgramRun run = Run();
    EXPECT_EQ(run.ExitCode, 0);
    // One match per directory that has any, so the order is the listing's.
    bool hiddenFirst = run.Output.find("HIDDEN.BAK") < run.Output.find("SYSTEM.BAK");
    std::vector<std::string> erased = {"C:\\H\\HIDDEN.BAK", "C:\\S\\SYSTEM.BAK"};
    if (!hiddenFirst)
        std::swap(erased[0], erased[1]);
    EXPECT_EQ(run.Output, Dialogue(erased, "Erased 2 *.BAK files using 7 bytes of disk drive space"));
    // Sorted by name, the two read-only files remain beside the emptied directories, which a run
    // does not remove.
    EXPECT_EQ(Tree(), (std::vector<std::string>{"h/", "marked.bak", "plan.bak", "s/"}));
}

// The directory's own name fits *.BAK, but it may be neither erased nor counted: the total is one
// file, the one inside it.
TEST_F(Vosker, WalksIntoADirectoryNamedLikeABackupButDoesNotListIt) {
    MakeDirectory("plans.bak");
    MakeFile("plans.bak/inner.bak", "12");
    ProgramRun run = Run();
    EXPECT_EQ(run.Output, Dialogue({"C:\\PLANS.BAK\\INNER.BAK"}, "Erased 1 *.BAK files using 2 bytes of disk drive space"));
    EXPECT_EQ(Tree(), (std::vector<std::string>{"plans.bak/"}));
}

TEST_F(Vosker, EntersAHiddenDirectoryOnlyDirectlyBelowTheRoot) {
    MakeDirectory("hid");
    // 0x12 is the directory bit 0x10 with hidden, 0x02. Both directories get the same value, so
    // the level at which they lie is the only thing that can make the difference.
    SetStoredAttributes("hid", "0x12");
    MakeFile("hid/one.bak", "1");
    MakeDirectory("sub");
    MakeDirectory("sub/hid2");
    SetStoredAttributes("sub/hid2", "0x12");
    MakeFile("sub/hid2/two.bak", "22");
    ProgramRun run = Run();
    EXPECT_EQ(run.Output, Dialogue({"C:\\HID\\ONE.BAK"}, "Erased 1 *.BAK files using 1 bytes of disk drive space"));
    // two.bak survives since the walk does not enter hid2, and the total of one file shows that it
    // was not counted either.
    EXPECT_EQ(Tree(), (std::vector<std::string>{"hid/", "sub/", "sub/hid2/", "sub/hid2/two.bak"}));
}

TEST_F(Vosker, ABreakAtThePromptEndsWithExitCode255AndErasesNothing) {
    MakeFile("x.bak");
    ProgramOptions options;
    options.Directory = Root;
    // With the input held open, neither a line nor its end can finish the wait, which leaves the
    // signal to do it.
    options.KeepInputOpen = true;
    StartedProgram started = StartProgram(VOSKER_PROGRAM, options);
    // Sent earlier, the signal could arrive before the banner is written or before the program is
    // ready for it, and the result would depend on timing.
    ASSERT_TRUE(WaitUntilReading(started.Pid));
    kill(started.Pid, SIGINT);
    ProgramRun run = FinishProgram(started);
    EXPECT_EQ(run.ExitCode, 255);
    // The output stops at the prompt: no search line and no totals follow.
    EXPECT_EQ(run.Output, Crlf(Banner));
    EXPECT_TRUE(Exists("x.bak"));
}

TEST_F(Vosker, NeverFollowsALinkOutOfTheDrive) {
    // There are three links to tell apart: one to a directory outside, one to a file outside and
    // one to nothing. The last two have names that match *.BAK, and still the links themselves
    // must stay.
    WriteHostFile(Outside("far.bak"), "far away");
    MakeLink("away", Outside(""));
    MakeLink("near.bak", Outside("far.bak"));
    MakeLink("dangling.bak", Host("nothing"));
    MakeFile("real.bak", "1");
    ProgramRun run = Run();
    EXPECT_EQ(run.Output, Dialogue({"C:\\REAL.BAK"}, "Erased 1 *.BAK files using 1 bytes of disk drive space"));
    EXPECT_EQ(Tree(), (std::vector<std::string>{"away", "dangling.bak", "near.bak"}));
    // The tree shows that the links stayed; this shows that their target was not reached through
    // them.
    EXPECT_EQ(ReadWholeFile(Outside("far.bak")), "far away");
}

TEST_F(Vosker, NeverEntersAnotherMountInsideTheDrive) {
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting in a private namespace needs root";
    WriteHostFile(Outside("far.bak"), "far away");
    MakeDirectory("bound");
    MakeDirectory("tmpfs");
    // own.bak is the control: it lies on the drive's own filesystem and must go, so the test
    // cannot pass by erasing nothing.
    MakeFile("own.bak", "1");
    MakeFile("file.bak", "2");
    // The mounts live in the program's own namespace and go with it.
    std::string script = "mount --bind '" + Outside("") + "' '" + Host("bound") + "' && mount -t tmpfs none '" +
                         Host("tmpfs") + "' && echo 1 > '" + Host("tmpfs/t.bak") + "' && mount --bind '" +
                         Outside("far.bak") + "' '" + Host("file.bak") + "' && exec \"$0\"";
    // Private propagation keeps the mounts from spreading to the host. The steps are joined by &&,
    // so the program, which the shell gets as $0, does not start unless each mount has been made.
    ProgramOptions options;
    options.Directory = Root;
    options.Input = "\r\n";
    options.Wrapper = {"unshare", "--mount", "--propagation", "private", "sh", "-c", script};
    ProgramRun run = RunProgramOnce(VOSKER_PROGRAM, options);
    // A mount that fails ends the script before the program writes, which leaves a non-zero code
    // and no output. A run that did write something goes on to the checks.
    if (run.ExitCode != 0 && run.Output.empty())
        GTEST_SKIP() << "no private mount namespace here: " << run.Errors;
    EXPECT_EQ(run.Output, Dialogue({"C:\\OWN.BAK"}, "Erased 1 *.BAK files using 1 bytes of disk drive space"));
    // The test itself stands outside the namespace and sees the directories beneath the mounts,
    // which are empty. The tree can therefore not tell whether the bound file was erased, and
    // far.bak is read directly.
    EXPECT_EQ(ReadWholeFile(Outside("far.bak")), "far away");
    EXPECT_EQ(Tree(), (std::vector<std::string>{"bound/", "file.bak", "tmpfs/"}));
}

TEST_F(Vosker, GoesOnWhenStandardOutputFails) {
    const struct {
        const char* Shows;
        bool Closed;
        bool Broken;
    } cases[] = {{"closed", true, false}, {"a pipe nobody reads", false, true}};
    // Made once, before the loop: a run empties the directory but leaves it standing.
    MakeDirectory("sub");
    for (const auto& c : cases) {
        for (int i = 0; i < 50; ++i)
            MakeFile("sub/file" + std::to_string(i) + ".bak", "x");
        ProgramOptions options;
        options.Directory = Root;
        options.Input = "\r\n";
        options.CloseOutput = c.Closed;
        // Writing to a pipe without a reader raises SIGPIPE, which ends a process by default. Exit
        // code 0 and no file left show that the run carried on through it.
        options.BrokenOutput = c.Broken;
        ProgramRun run = RunProgramOnce(VOSKER_PROGRAM, options);
        EXPECT_EQ(run.ExitCode, 0) << c.Shows;
        EXPECT_EQ(Tree(), (std::vector<std::string>{"sub/"})) << c.Shows;
    }
}

// Whatever becomes of standard output, the walk waits for a line of input;
// a read that fails is no line, and nothing is erased.
TEST_F(Vosker, WaitsForItsLineWhateverStandardOutputDoesAndAFailedReadErasesNothing) {
    bool root = geteuid() == 0;
    const struct {
        const char* Shows;
        bool Closed;
        bool Broken;
        const char* OutputFile;
        bool FullDisk;
    } outputs[] = {
        {"standard output on /dev/full", false, false, "/dev/full", false},
        {"standard output closed", true, false, "", false},
        {"standard output a pipe nobody reads", false, true, "", false},
        {"standard output a file on a full disk", false, false, "", true},
    };
    // A full disk is a small tmpfs in a mount namespace of the run's own,
    // which root has but in a chroot or a container that keeps none.
    ProgramOptions probe;
    // The probe runs the harmless command `true` under the same wrapper as the full-disk case;
    // exit code 0 means that such a namespace can be had here.
    probe.Wrapper = {"unshare", "--mount", "--propagation", "private"};
    bool privateMounts = root && RunProgramOnce("true", probe).ExitCode == 0;
    for (const auto& c : outputs) {
        // Leaves out this one case and not the test, so that the other three still run where no
        // private mount is possible.
        if (c.FullDisk && !privateMounts)
            continue;
        MakeFile("x.bak", "12345");
        MakeFile("keep.dwg");
        ProgramOptions options;
        options.Directory = Root;
        options.KeepInputOpen = true;
        options.CloseOutput = c.Closed;
        options.BrokenOutput = c.Broken;
        options.OutputFile = c.OutputFile;
        // One file of 4096 bytes fills the tmpfs of 4k. The shell can still create the log, but
        // nothing can be stored in it, so the program's writes fail and not the opening. unshare
        // and the shell each replace themselves by exec, so started.Pid is the program's when its
        // read is awaited.
        if (c.FullDisk) {
            std::string full = Outside("full");
            mkdir(full.c_str(), 0755);
            options.Wrapper = {"unshare", "--mount", "--propagation", "private", "sh", "-c",
                               "mount -t tmpfs -o size=4k none '" + full + "' && head -c 4096 /dev/zero > '" + full +
                                   "/fill' && exec \"$0\" > '" + full + "/log'"};
        }
        StartedProgram started = StartProgram(VOSKER_PROGRAM, options);
        bool waiting = WaitUntilReading(started.Pid);
        EXPECT_TRUE(waiting) << c.Shows;
        // Looked at between the wait and the Enter: a program that took the failed output for an
        // answer would have erased the file by now.
        EXPECT_TRUE(Exists("x.bak")) << c.Shows;
        EXPECT_TRUE(SendInput(started, "\r\n")) << c.Shows;
        ProgramRun run = FinishProgram(started);
        EXPECT_EQ(run.ExitCode, 0) << c.Shows << ": " << run.Errors;
        EXPECT_EQ(Tree(), (std::vector<std::string>{"keep.dwg"})) << c.Shows;
        // The root is left empty again, since the second table below expects x.bak alone.
        RemoveTree(Host("keep.dwg"));
    }

    const struct {
        const char* Shows;
        const char* OutputFile;
        int ExitCode;
        std::string Output;
    } inputs[] = {
        {"the end of the input is an answer, even with output failing", "/dev/full", 0, ""},
        {"a directory as standard input fails the read", "", 2,
         Crlf(Banner) + "Cannot read standard input (DOS error 5) - no file was erased.\r\n"},
        {"so it does with output failing too", "/dev/full", 2, ""},
    };
    for (const auto& c : inputs) {
        MakeFile("x.bak", "12345");
        ProgramOptions options;
        options.Directory = Root;
        // The expected exit code selects the input. For 0 it is the null device, whose end counts
        // as an answer; for 2 it is a directory, which opens without trouble but fails when read.
        options.InputFromNullDevice = c.ExitCode == 0;
        options.InputFile = c.ExitCode == 0 ? "" : Outside("");
        options.OutputFile = c.OutputFile;
        ProgramRun run = RunProgramOnce(VOSKER_PROGRAM, options);
        EXPECT_EQ(run.ExitCode, c.ExitCode) << c.Shows;
        EXPECT_EQ(run.Output, c.Output) << c.Shows;
        // The file must survive exactly where the read failed. The next pass writes it again in
        // either case.
        EXPECT_EQ(Exists("x.bak"), c.ExitCode != 0) << c.Shows;
    }
}

// vosker > C:\LOG.BAK: the file that standard output or standard error is
// written to is never erased, under any name of it, and so not counted; it
// holds every line. Another file of the same name is erased as any other.
TEST_F(Vosker, NeverErasesTheFileItsOwnOutputGoesToAndThatFileHoldsEveryLine) {
    // No row leaves both OutputIn and ErrorsIn empty: the checks below take two equal paths to
    // mean one shared file, and two empty ones would look the same. Named is compared in the rows
    // that send standard error to a file.
    const struct {
        const char* Shows;
        const char* OutputIn;  // a path of the drive, or "" for a pipe
        const char* ErrorsIn;  // likewise, or "" for a pipe
        const char* LinkedAs;  // another name of the output file, or ""
        std::vector<std::string> Left;
        const char* Named;  // the note that names the file kept, as the walk meets it
    } cases[] = {
        {"standard output to LOG.BAK in the root", "LOG.BAK", "", "", {"LOG.BAK", "SUB/"},
         "vosker: C:\\LOG.BAK not erased: access denied\n"},
        {"standard output to SUB\\LOG.BAK, linked as LINK.BAK in the root", "SUB/LOG.BAK", "", "LINK.BAK",
         {"LINK.BAK", "SUB/", "SUB/LOG.BAK"}, "vosker: C:\\LINK.BAK not erased: access denied\n"},
        {"standard error to ERR.BAK in the root", "", "ERR.BAK", "", {"ERR.BAK", "SUB/"},
         "vosker: C:\\ERR.BAK not erased: access denied\n"},
        {"standard output and error to one file, SUB\\BOTH.BAK", "SUB/BOTH.BAK", "SUB/BOTH.BAK", "",
         {"SUB/", "SUB/BOTH.BAK"}, "vosker: C:\\SUB\\BOTH.BAK not erased: access denied\n"},
    };
    // Just A.BAK and B.BAK count, 1 + 2 = 3 bytes; the file being written to appears neither in
    // the lines nor in the sum.
    const std::string dialogue =
        Dialogue({"C:\\A.BAK", "C:\\SUB\\B.BAK"}, "Erased 2 *.BAK files using 3 bytes of disk drive space");
    const std::string driveLine = "C: is " + Root + " (DOS_DRIVE_C)\n";
    // The file kept is told at the end, on standard error.
    const std::string kept = "vosker: 1 file not erased: access denied\n";
    for (const auto& c : cases) {
        RemoveTree(Root);
        MakeDirectory("");
        MakeFile("A.BAK", "a");
        MakeDirectory("SUB");
        MakeFile("SUB/B.BAK", "bb");
        ProgramOptions options;
        options.Directory = Host("SUB");
        options.Input = "\r\n";
        std::string output = c.OutputIn[0] != '\0' ? Host(c.OutputIn) : "";
        std::string errors = c.ErrorsIn[0] != '\0' ? Host(c.ErrorsIn) : "";
        options.OutputFile = output;
        // The harness opens the output file and the shell the error file. Where they are one, 2>&1
        // shares the open file and its offset; a second opening would start at offset 0 and write
        // over the first output.
        if (!errors.empty())
            options.Wrapper = {"sh", "-c", errors == output ? "exec \"$0\" 2>&1" : "exec \"$0\" 2>'" + errors + "'"};
        // A hard link needs the file to exist, so it is made before the run. Both names then lead
        // to one inode, and the program must know its output by that and not by the path.
        if (c.LinkedAs[0] != '\0') {
            MakeFile(c.OutputIn);
            ASSERT_EQ(link(output.c_str(), Host(c.LinkedAs).c_str()), 0) << c.Shows;
            // Opened for the run with O_TRUNC, it stays this inode.
        }
        ProgramRun run = RunProgramOnce(VOSKER_PROGRAM, options);
        EXPECT_EQ(run.ExitCode, 0) << c.Shows;
        EXPECT_EQ(Tree(), c.Left) << c.Shows;
        std::string shown = output.empty() ? run.Output : ReadWholeFile(output);
        // The note is cut out here because its place depends on the order of the walk; what
        // remains can then be compared as one fixed text.
        if (errors == output) {
            // The note stands between two lines of the output, where the walk met the file.
            size_t at = shown.find(c.Named);
            ASSERT_NE(at, std::string::npos) << c.Shows << ":\n" << shown;
            // A line end just before the note shows that it did not break into a line of the
            // output.
            EXPECT_EQ(shown[at - 1], '\n') << c.Shows << ":\n" << shown;
            shown.erase(at, strlen(c.Named));
        }
        // In the shared file the drive's line comes first and the count of files kept last, with
        // the dialogue whole between them. Otherwise the output is the dialogue alone.
        EXPECT_EQ(shown, errors == output ? driveLine + dialogue + kept : dialogue) << c.Shows;
        if (!errors.empty() && errors != output) {
            EXPECT_EQ(ReadWholeFile(errors), driveLine + c.Named + kept) << c.Shows;
        }
        if (c.LinkedAs[0] != '\0') {
            // Read under its second name, the file holds the same dialogue, so the run neither
            // replaced it nor cut the link.
            EXPECT_EQ(ReadHostFile(c.LinkedAs), dialogue) << c.Shows;
        }
    }

    // Only that very file: a LOG.BAK of the drive beside a log of that name
    // outside it goes as any backup does.
    RemoveTree(Root);
    MakeDirectory("");
    // Its three bytes are what the total counts, while the log outside must still be there to hold
    // that line.
    MakeFile("LOG.BAK", "old");
    ProgramOptions options;
    options.Directory = Root;
    options.Input = "\r\n";
    options.OutputFile = Outside("LOG.BAK");
    ProgramRun run = RunProgramOnce(VOSKER_PROGRAM, options);
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_EQ(ReadWholeFile(Outside("LOG.BAK")),
              Dialogue({"C:\\LOG.BAK"}, "Erased 1 *.BAK files using 3 bytes of disk drive space"));
    EXPECT_EQ(Tree(), std::vector<std::string>{});
}

TEST_F(Vosker, NamesTheHostDirectoryOfItsDriveOnStandardErrorFirstAndTakesNoneUnnamed) {
    MakeFile("x.bak", "1");
    ProgramRun run = Run();
    // The whole of standard error is compared, so an ordinary run says nothing there beyond its
    // drive.
    EXPECT_EQ(run.Errors, "C: is " + Root + " (DOS_DRIVE_C)\n");
    EXPECT_EQ(run.Output, Dialogue({"C:\\X.BAK"}, "Erased 1 *.BAK files using 1 bytes of disk drive space"));

    // Placed after the first checks, so that those hold for a user without root as well.
    if (geteuid() != 0)
        GTEST_SKIP() << "a filesystem of its own for the current directory needs root";
    // Without a mapping nothing is a drive, not even a filesystem of the
    // current directory's own: a private tmpfs, so that nothing else is in
    // reach should the program take it.
    std::string volume = Outside("volume");
    mkdir(volume.c_str(), 0755);
    ProgramOptions options;
    options.Directory = Root;
    options.Input = "\r\n";
    // Exit code 99 sets a failed mount apart from the program's own codes. The program is not run
    // by exec, because the shell must look for w.bak afterwards, while the private mount still
    // exists; the status is saved first, since `test` would replace $?.
    options.Wrapper = {"unshare", "--mount", "--propagation", "private", "sh", "-c",
                       "mount -t tmpfs none '" + volume + "' || exit 99; mkdir '" + volume + "/work' && echo 12 > '" +
                           volume + "/w.bak' && cd '" + volume +
                           "/work' && unset DOS_DRIVE_C && { \"$0\"; status=$?; test -e ../w.bak && echo kept >&2; "
                           "exit $status; }"};
    run = RunProgramOnce(VOSKER_PROGRAM, options);
    // The second condition covers an unshare that fails before the script starts: the code is not
    // 3 and the program has said nothing.
    if (run.ExitCode == 99 || (run.ExitCode != 3 && run.Errors.find("vosker") == std::string::npos))
        GTEST_SKIP() << "no private mount namespace here: " << run.Errors;
    EXPECT_EQ(run.ExitCode, 3);
    // The closing "kept" comes from the script and proves that the backup on the unmapped
    // filesystem is still there.
    EXPECT_EQ(run.Errors, "vosker: no DOS drive is mapped; run it as DOS_DRIVE_C=/path/to/drive vosker\nkept\n");
    EXPECT_EQ(run.Output, "");
}

TEST_F(Vosker, DoesNothingWhenTheCurrentDirectoryIsOnNoDrive) {
    MakeFile("x.bak");
    ProgramOptions options;
    options.Directory = Outside("");
    options.Input = "\r\n";
    ProgramRun run = RunProgramOnce(VOSKER_PROGRAM, options);
    // The code is the same 3 as for a drive that is not mapped. The output is empty because the
    // run ends before its banner.
    EXPECT_EQ(run.ExitCode, 3);
    EXPECT_EQ(run.Output, "");
    EXPECT_EQ(run.Errors, "vosker: the current directory " + Outside("") + " lies on no DOS drive (C:=" + Root + ")\n");
    EXPECT_TRUE(Exists("x.bak"));
}

TEST_F(Vosker, LeavesFilesInADirectoryTooDeepForADosPath) {
    std::string path;
    std::string dosPath = "C:\\";
    std::vector<std::string> erased;
    // Each name has 8 characters. Seven levels with their separators make 7 * 8 + 6 = 62, eight
    // make 8 * 8 + 7 = 71, and the deepest shared case, 32 names of one letter, has 63 and is
    // still walked. The last level here is the first beyond the limit.
    for (int level = 0; level < 8; ++level) {
        path += (level == 0 ? "" : "/") + std::string("abcdefg") + std::to_string(level);
        dosPath += "ABCDEFG" + std::to_string(level) + "\\";
        MakeDirectory(path);
        MakeFile(path + "/a.bak", "1");
        // The file of level 7 is made but not expected in the list, which leaves seven files of
        // one byte each.
        if (level < 7)
            erased.push_back(dosPath + "A.BAK");
    }
    ProgramRun run = Run();
    EXPECT_EQ(run.Output, Dialogue(erased, "Erased 7 *.BAK files using 7 bytes of disk drive space"));
    EXPECT_TRUE(Exists(path + "/a.bak"));
}

TEST_F(Vosker, ErasesLongNamedBackupsUnderShortNamesAndLeavesLookAlikes) {
    MakeDirectory("My Drawings");
    MakeFile("My Drawings/Drawing Final.bak", "123");
    // Cut to three letters, this extension would read BAK, so the match has to be made on the full
    // host name. In the next file .bak is not the last extension.
    MakeFile("My Drawings/report.bakup", "keep");
    MakeFile("My Drawings/x.bak.old", "keep");
    // A leading dot does not exempt a file, and neither does a second dot, as in plan.2024.bak.
    // With Drawing Final.bak the three sizes are 3 + 2 + 1 = 6.
    MakeFile("My Drawings/.hidden.bak", "12");
    MakeFile("My Drawings/plan.2024.bak", "1");
    ProgramRun run = Run();
    EXPECT_EQ(run.ExitCode, 0);
    std::string folder = "C:\\" + ShortName("My Drawings") + "\\";
    std::vector<std::string> erased;
    for (const char* name : {"Drawing Final.bak", ".hidden.bak", "plan.2024.bak"})
        erased.push_back(folder + ShortName(name));
    // The three come in the host's order.
    std::sort(erased.begin(), erased.end(), [&](const std::string& a, const std::string& b) {
        return run.Output.find(a) < run.Output.find(b);
    });
    EXPECT_EQ(run.Output, Dialogue(erased, "Erased 3 *.BAK files using 6 bytes of disk drive space"));
    EXPECT_EQ(Tree(), (std::vector<std::string>{"My Drawings/", "My Drawings/report.bakup", "My Drawings/x.bak.old"}));
}

}  // namespace
