// The DOS programs under DOSBox, against the Linux programs on copies of
// the same files: what they print, their exit codes and the files they leave
// must be the same. DOSBox may list a directory in another order than the
// Linux back end; where a tree has more than one match in a directory only
// the set of lines is compared, else the exact text. On a FAT disk image,
// which DOSBox's own erase treats otherwise than DOS, the DOS rule.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <sstream>
#include <string>
#include <vector>

#include "freedos.h"
#include "host_files.h"
#include "install_cases.h"
#include "program_runs.h"
#include "temporary_drive.h"
#include "texts.h"
#include "vosker_cases.h"
#include "vosker_dialogue.h"

namespace {

// The exit code is kept as text and compared with std::to_string of the Linux one, so "crashed"
// can never match a number.
struct DosBoxRun {
    std::string Output;
    std::string ExitCode;  // as the batch file recorded it; "crashed" if it never did
};

// Sorts after changing the case, since the change can alter the order: "C" sorts before "b", but
// "B" before "C". Two trees that differ only in the case of their names then compare equal.
std::vector<std::string> UpperCase(std::vector<std::string> paths) {
    for (std::string& path : paths)
        for (char& c : path)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::sort(paths.begin(), paths.end());
    return paths;
}

class DosPrograms : public TemporaryDrive {
protected:
    void SetUp() override {
        TemporaryDrive::SetUp();
        DosDrive = Outside("dosc");
        Programs = Outside("dosd");
        mkdir(DosDrive.c_str(), 0755);
        mkdir(Programs.c_str(), 0755);
    }

    // Runs D:\PROGRAM ARGUMENTS in C:DIRECTORY under DOSBox, with C: on
    // DosDrive and standard input and output redirected to files on D:.
    // Given a floppy image, the run is in A:DIRECTORY on that disk instead.
    DosBoxRun RunInDosBox(const std::string& program, const std::string& directory, const std::string& input,
                          const std::string& arguments = "", const std::string& floppy = "") {
        std::string drive = floppy.empty() ? "C:" : "A:";
        WriteHostFile(Programs + "/" + program, ReadWholeFile(std::string(DOS_PROGRAMS) + "/" + program));
        WriteHostFile(Programs + "/IN.TXT", input);
        WriteHostFile(Programs + "/EXIT.TXT", "crashed");
        WriteHostFile(Programs + "/RUN.BAT",
                      Crlf({"@echo off", drive, "cd \\" + directory, "D:\\" + program + arguments + " < D:\\IN.TXT > D:\\OUT.TXT",
                            "IF ERRORLEVEL 255 GOTO E255", "IF ERRORLEVEL 3 GOTO E3", "IF ERRORLEVEL 2 GOTO E2",
                            "IF ERRORLEVEL 1 GOTO E1", "echo 0> D:\\EXIT.TXT", "GOTO END", ":E255",
                            "echo 255> D:\\EXIT.TXT", "GOTO END", ":E3", "echo 3> D:\\EXIT.TXT", "GOTO END", ":E2",
                            "echo 2> D:\\EXIT.TXT", "GOTO END", ":E1", "echo 1> D:\\EXIT.TXT", ":END"}));
        std::string configuration = Outside("dosbox.conf");
        WriteHostFile(configuration, "[sdl]\noutput=surface\n[mixer]\nnosound=true\n[speaker]\npcspeaker=false\n"
                                     "[autoexec]\nmount c \"" + DosDrive + "\"\nmount d \"" + Programs + "\"\n" +
                                         (floppy.empty() ? "" : "imgmount a \"" + floppy + "\" -t floppy\n") +
                                         "call D:\\RUN.BAT\nexit\n");
        ProgramOptions options;
        options.Directory = Outside("");
        options.Environment = {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy", "HOME=" + Outside("")};
        // DOSBox waits for the keyboard when something goes wrong: a time
        // limit makes that a failure instead of a hang.
        options.Wrapper = {"timeout", "120"};
        options.Arguments = {"-conf", configuration, "-noconsole"};
        options.InputFromNullDevice = true;
        ProgramRun box = RunProgramOnce(DOSBOX_PROGRAM, options);
        EXPECT_EQ(box.ExitCode, 0) << "DOSBox: " << box.Errors;
        return {ReadWholeFile(Programs + "/OUT.TXT"), Trimmed(ReadWholeFile(Programs + "/EXIT.TXT"))};
    }

    // The same tree on both drives, the same program on each; answers the
    // Linux run, having compared the DOS one with it.
    ProgramRun Compare(const std::string& linuxProgram, const std::string& dosProgram, const TreeSpec& tree,
                       const std::string& directory, const std::string& input, bool exactOrder) {
        // Both programs start from equal trees, so a difference afterwards comes from the
        // programs. The caller has to empty both drives between two calls, or files of the earlier
        // tree remain.
        MakeTree(Root, tree);
        MakeTree(DosDrive, tree);
        ProgramOptions options;
        options.Directory = Host(directory);
        options.Input = input;
        ProgramRun native = RunProgramOnce(linuxProgram, options);
        std::string dosDirectory = directory;
        // The Linux side takes the directory with "/", the batch file's cd needs "\": "work/sub"
        // becomes "work\sub".
        std::replace(dosDirectory.begin(), dosDirectory.end(), '/', '\\');
        DosBoxRun dos = RunInDosBox(dosProgram, dosDirectory, input);
        // Because of the way the batch file records codes, only 0, 1, 2, 3 and 255 can match here.
        EXPECT_EQ(dos.ExitCode, std::to_string(native.ExitCode));
        if (exactOrder)
            EXPECT_EQ(dos.Output, native.Output);
        else
            EXPECT_EQ(SortedLines(dos.Output), SortedLines(native.Output));
        EXPECT_EQ(UpperCase(TreeOf(DosDrive)), UpperCase(Tree()));
        return native;
    }

    std::string DosDrive;
    std::string Programs;
};

TEST_F(DosPrograms, VoskerErasesTheSameFilesAndSaysTheSame) {
    for (const VoskerCase& c : VoskerCases()) {
        if (!c.OnFat)
            continue;
        SCOPED_TRACE(c.Shows);
        ProgramRun native = Compare(VOSKER_PROGRAM, "VOSKER.COM", c.Tree, c.Directory, c.Input, c.ExactOrder);
        EXPECT_EQ(native.ExitCode, 0);
        EXPECT_EQ(native.Output, ExpectedDialogue(c, 'C', native.Output));
        EXPECT_EQ(Tree(), c.Left);
        RemoveTree(Root);
        RemoveTree(DosDrive);
        mkdir(Root.c_str(), 0755);
        mkdir(DosDrive.c_str(), 0755);
    }
}

// On a FAT disk DOSBox's own erase takes a read-only file, where DOS
// refuses it; the program keeps to DOS's rule on every DOS. (DOSBox finds
// no path through a hidden or system directory of a disk image: the walk's
// rules for those are the FreeDOS tests'.)
TEST_F(DosPrograms, VoskerKeepsWhatDosKeepsOnAFatDiskImage) {
    // The disk images are the FreeDOS tests' (freedos.h), and CI asks for
    // their tools as it asks for FreeDOS.
    std::string missing = DiskToolsMissing();
    if (!missing.empty() && getenv("TORQIN_REQUIRE_FREEDOS") != nullptr)
        FAIL() << missing << ", and TORQIN_REQUIRE_FREEDOS asks for the disk images";
    if (!missing.empty())
        GTEST_SKIP() << missing;
    const struct {
        DosNode Node;
        bool Erased;
    } nodes[] = {
        {{"PLAIN.BAK", "1", ""}, true},
        {{"ROOT.BAK", "22", "R"}, false},
        {{"HIDDEN.BAK", "333", "H"}, true},
        {{"SYSTEM.BAK", "4444", "S"}, true},
        {{"ALL.BAK", "55555", "RHS"}, false},
        // A read-only directory guards nothing, and is walked.
        {{"RO/", "", "R"}, false},
        {{"RO/E.BAK", "eeeee", ""}, true},
        {{"RO/F.BAK", "ffffff", "R"}, false},
        {{"DIR.BAK/", "", ""}, false},
        {{"DIR.BAK/G.BAK", "ggggggg", "RH"}, false},
        {{"DIR.BAK/H.BAK", "hhhhhhhh", "H"}, true},
        {{"WORK/", "", ""}, false},
        {{"WORK/SUB/", "", ""}, false},
        {{"WORK/SUB/I.BAK", "iiiiiiiii", "HS"}, true},
        {{"WORK/SUB/J.BAK", "jj", "RS"}, false},
        {{"WORK/SUB/KEEP.DWG", "keep", "R"}, false},
    };
    DosTree tree;
    std::vector<std::string> erased, kept;
    uint32_t bytes = 0;
    for (const auto& node : nodes) {
        tree.push_back(node.Node);
        std::string path = node.Node.Path;
        if (!node.Erased) {
            kept.push_back(path);
            continue;
        }
        std::replace(path.begin(), path.end(), '/', '\\');
        erased.push_back("A:\\" + path);
        bytes += static_cast<uint32_t>(node.Node.Bytes.size());
    }
    std::string work = Outside("fat");
    mkdir(work.c_str(), 0755);
    Disk disk = MakeFloppy(work + "/a.img");
    PutTree(disk, tree, work);
    DosBoxRun dos = RunInDosBox("VOSKER.COM", "WORK\\SUB", "\r\n", "", disk.Image);
    EXPECT_EQ(dos.ExitCode, "0");
    EXPECT_EQ(SortedLines(dos.Output),
              SortedLines(VoskerDialogue(erased, "Erased " + std::to_string(erased.size()) + " *.BAK files using " +
                                                     std::to_string(bytes) + " bytes of disk drive space")));
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(DiskTree(disk, work), kept);
}

TEST_F(DosPrograms, InstallLeavesTheSameAcadPgpAndSaysTheSame) {
    for (const ByteCase& c : InstallByteCases()) {
        SCOPED_TRACE(c.Shows);
        // Both drives get the same bytes anew for each case, so what the installer made of the
        // previous ACAD.PGP does not carry over.
        WriteHostFile(Host("ACAD.PGP"), c.Before);
        WriteHostFile(DosDrive + "/ACAD.PGP", c.Before);
        ProgramOptions options;
        options.Directory = Root;
        ProgramRun native = RunProgramOnce(INSTALL_PROGRAM, options);
        DosBoxRun dos = RunInDosBox("INSTALL.COM", "", "");
        EXPECT_EQ(dos.ExitCode, std::to_string(native.ExitCode));
        EXPECT_EQ(dos.Output, native.Output);
        EXPECT_EQ(ReadWholeFile(DosDrive + "/ACAD.PGP"), ReadHostFile("ACAD.PGP"));
        // Comparing the trees besides the bytes of ACAD.PGP catches an additional file that only
        // one of the two programs leaves behind.
        EXPECT_EQ(UpperCase(TreeOf(DosDrive)), UpperCase(Tree()));
    }
}

TEST_F(DosPrograms, InstallRefusesASecondRunAndAMissingAcadPgpAlike) {
    WriteHostFile(Host("ACAD.PGP"), "A,B\r\n");
    WriteHostFile(DosDrive + "/ACAD.PGP", "A,B\r\n");
    // ACAD.PGP is written before the loop and not inside it: the second run has to meet the file
    // as the first one left it, and must then end with 1 instead of 0.
    for (int run = 0; run < 2; ++run) {
        ProgramOptions options;
        options.Directory = Root;
        ProgramRun native = RunProgramOnce(INSTALL_PROGRAM, options);
        DosBoxRun dos = RunInDosBox("INSTALL.COM", "", "");
        EXPECT_EQ(native.ExitCode, run == 0 ? 0 : 1);
        EXPECT_EQ(dos.ExitCode, std::to_string(native.ExitCode));
        EXPECT_EQ(dos.Output, native.Output);
        EXPECT_EQ(ReadWholeFile(DosDrive + "/ACAD.PGP"), ReadHostFile("ACAD.PGP"));
    }
    // From here on the drives are empty, for the run without an ACAD.PGP. It ends with 1 as well,
    // and must not create the file.
    RemoveTree(Root);
    RemoveTree(DosDrive);
    mkdir(Root.c_str(), 0755);
    mkdir(DosDrive.c_str(), 0755);
    ProgramOptions options;
    options.Directory = Root;
    ProgramRun native = RunProgramOnce(INSTALL_PROGRAM, options);
    DosBoxRun dos = RunInDosBox("INSTALL.COM", "", "");
    EXPECT_EQ(native.ExitCode, 1);
    EXPECT_EQ(dos.ExitCode, "1");
    EXPECT_EQ(dos.Output, native.Output);
    EXPECT_EQ(TreeOf(DosDrive), std::vector<std::string>{});
}

TEST_F(DosPrograms, AnswerTheHelpSwitchTouchingNothingAndIgnoreOtherArguments) {
    const TreeSpec tree = {{"ACAD.PGP", "A,B\r\n"}, {"plan.bak", "old"}, {"work/", ""}, {"work/x.bak", "12"}};
    // Only the DOS drive is filled, as no Linux program runs here; the expected texts are written
    // out instead.
    MakeTree(DosDrive, tree);
    const struct {
        const char* Shows;
        const char* Program;
        const char* Arguments;
        std::string Output;
    } cases[] = {
        {"vosker /?", "VOSKER.COM", " /?",
         Crlf({"Erases every *.BAK file on the current drive.", "", "VOSKER", "",
               "It shows a warning and waits for ENTER; CTRL+BREAK stops it."})},
        {"install /? behind another argument", "INSTALL.COM", " X /?",
         Crlf({"Adds the TORQIN! commands to the ACAD.PGP of the current directory.", "", "INSTALL", "",
               "Run it in the AutoCAD directory; once they are in, it changes nothing."})},
    };
    for (const auto& c : cases) {
        // The input holds the ENTER that VOSKER waits for, so a missed switch would go on to erase
        // the two .bak files and show in the tree below.
        DosBoxRun run = RunInDosBox(c.Program, "", "\r\n", c.Arguments);
        EXPECT_EQ(run.ExitCode, "0") << c.Shows;
        EXPECT_EQ(run.Output, c.Output) << c.Shows;
        EXPECT_EQ(TreeOf(DosDrive), (std::vector<std::string>{"ACAD.PGP", "plan.bak", "work/", "work/x.bak"}))
            << c.Shows;
        EXPECT_EQ(ReadWholeFile(DosDrive + "/ACAD.PGP"), "A,B\r\n") << c.Shows;
    }
    // Any other argument is ignored, as before: the run does its work.
    DosBoxRun run = RunInDosBox("INSTALL.COM", "", "", " /N --help");
    EXPECT_EQ(run.ExitCode, "0");
    EXPECT_NE(run.Output.find("Installation Complete"), std::string::npos) << run.Output;
}

TEST_F(DosPrograms, BreakAndCriticalErrorEntriesWorkAsDosDrivesThem) {
    // These six lines are reported before the input line is read, so they are the same in both
    // cases. Neither input starts with "B:", so the line about the failed create is not expected.
    const std::string passed =
        Crlf({"PASS critical error answered fail", "PASS critical error kept DOS's registers and stack",
              "PASS erase reported drive not ready as 152", "PASS a later failure has DOS's own code",
              "PASS an error DOS cannot fail still fails the call as 152", "PASS the program goes on after it"});
    // Expected in both cases, because a break is also raised while the end path writes the
    // buffered output. It stands after the other lines for that reason.
    const std::string breakKept = Crlf({"PASS a break on DOS's stack kept every register and the stack"});
    const struct {
        const char* Shows;
        const char* Input;
        const char* ExitCode;
    } cases[] = {
        {"a break ends the program through the end path", "BREAK\r\n", "255"},
        {"a break during the end path of a normal end changes nothing", "END\r\n", "0"},
    };
    // The whole output is compared, so any FAIL line shows, among them the one HOOKTEST reports
    // when the program goes on after its break. "END" has no meaning of its own: it is simply
    // neither "BREAK" nor a name on B:.
    for (const auto& c : cases) {
        DosBoxRun run = RunInDosBox("HOOKTEST.COM", "", c.Input);
        EXPECT_EQ(run.Output, passed + breakKept) << c.Shows;
        EXPECT_EQ(run.ExitCode, c.ExitCode) << c.Shows;
    }
}

}  // namespace
