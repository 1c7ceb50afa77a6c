// The command line and the host's lines of vosker.exe and install.exe under
// Wine: every argument form against a drive tree and an ACAD.PGP (what it
// prints, its exit code, and that a form which may change nothing changes
// nothing, byte for byte), the dry run against a real run and against the
// Linux build, the drive line, and the notes on standard error. The Wine
// prefix and drives: wine_fixture.h.
#include <gtest/gtest.h>

#include <string.h>

#include <set>
#include <string>
#include <vector>

#include "host_files.h"
#include "program_runs.h"
#include "texts.h"
#include "vosker_cases.h"
#include "vosker_dialogue.h"
#include "wine_fixture.h"

namespace {

// Two files here match *.BAK: plan.bak at the top and the long-named one in work. keep.dwg and
// ACAD.PGP must survive a sweep. ACAD.PGP lies at the top, so install.exe finds it only when
// started there, not in work.
const TreeSpec Drive = {{"ACAD.PGP", "NOTEPAD,notepad,0,File to edit: ,0\r\n"},
                        {"plan.bak", "old"},
                        {"work/", ""},
                        {"work/Drawing Final.bak", "older"},
                        {"work/keep.dwg", "keep"}};

// Holds its own line end, as FirstLine keeps it too; a test that compares lines already split must
// cut the last two characters off.
const char* const DriveLine = "T: is the current drive (T:\\); every *.BAK on it will be erased\r\n";
const char* const DryRunDriveLine =
    "T: is the current drive (T:\\); the *.BAK files on it that a run would erase are listed, none is erased\r\n";

// The lines of a dialogue that begin with `word`, without it.
std::set<std::string> Listed(const std::string& output, const std::string& word) {
    // A set drops order and duplicates, so a caller that cares for either must check it apart.
    // With the word "Erasing ", the line "Erasing T:\PLAN.BAK" gives "T:\PLAN.BAK"; text after the
    // last line end is not looked at.
    std::set<std::string> listed;
    for (size_t at = 0, end; (end = output.find("\r\n", at)) != std::string::npos; at = end + 2)
        if (output.compare(at, word.size(), word) == 0)
            listed.insert(output.substr(at + word.size(), end - at - word.size()));
    return listed;
}

std::string FirstLine(const std::string& text) {
    // The line end stays in the result, so a first line that was cut short does not equal the
    // expected text. Without any line end the whole text comes back.
    size_t end = text.find('\n');
    return end == std::string::npos ? text : text.substr(0, end + 1);
}

class WindowsCommandLine : public WindowsPrograms {
protected:
    // The input is one Enter, which answers the prompt of a real run. Starting in work by default
    // also shows that the sweep covers the whole drive and not just the current folder; pass ""
    // for the top, where ACAD.PGP is.
    ProgramRun Run(const std::string& program, const std::vector<std::string>& arguments,
                   const std::string& directory = "work") {
        ProgramOptions options = WineOptions(directory, "\r\n");
        options.Arguments = arguments;
        return RunProgramOnce(std::string(WINDOWS_PROGRAMS) + "/" + program, options);
    }

    // The short name that Windows gives a path.
    std::string ShortName(const std::string& path) {
        // The tool prints the last part of the path alone and no line end, so the result can be
        // joined straight into a longer path, but each folder above it needs a call of its own. A
        // failed call is reported here and the test goes on with what was printed.
        ProgramOptions options = WineOptions("", "");
        options.Arguments = {path};
        ProgramRun run = RunProgramOnce(std::string(WINDOWS_PROGRAMS) + "/tools/shortname.exe", options);
        EXPECT_EQ(run.ExitCode, 0) << path;
        return run.Output;
    }
};

TEST_F(WindowsCommandLine, EachArgumentFormAnswersAsOnLinuxAndChangesNothingWhereNothingMayChange) {
    const std::string vosker = "Usage: vosker [/N] [/Q] [/Y] [/V] [--strict]\r\n";
    const std::string install = "Usage: install\r\n";
    // A refusal is exit code 3, an empty standard output and one line on standard error. Switches
    // with a slash take either case (/N, /n) while --DRY-RUN is refused, /N/? is one unknown
    // argument and not two switches, and a good argument before a bad one does not start a run.
    const struct {
        const char* Program;
        std::vector<std::string> Arguments;
        int ExitCode;
        std::string Output;  // what standard output begins with
        std::string Errors;  // the whole of standard error; "*" for the drive line of a dry run
    } cases[] = {
        {"vosker.exe", {"--help"}, 0, vosker, ""},
        {"vosker.exe", {"-h"}, 0, vosker, ""},
        {"vosker.exe", {"/?"}, 0, vosker, ""},
        {"vosker.exe", {"--help", "--version"}, 0, vosker, ""},
        {"vosker.exe", {"--version"}, 0, "vosker (torqin-tools) 1.0\r\n", ""},
        {"vosker.exe", {"--dry-run"}, 0, Crlf({VoskerBanner()[0]}), "*"},
        {"vosker.exe", {"-n"}, 0, Crlf({VoskerBanner()[0]}), "*"},
        {"vosker.exe", {"/N"}, 0, Crlf({VoskerBanner()[0]}), "*"},
        {"vosker.exe", {"/n"}, 0, Crlf({VoskerBanner()[0]}), "*"},
        {"vosker.exe", {"-?"}, 3, "", "vosker: unknown argument '-?'; see vosker /?\r\n"},
        {"vosker.exe", {"--dry-run", "--force"}, 3, "", "vosker: unknown argument '--force'; see vosker /?\r\n"},
        {"vosker.exe", {"/F"}, 3, "", "vosker: unknown argument '/F'; see vosker /?\r\n"},
        {"vosker.exe", {"/N/?"}, 3, "", "vosker: unknown argument '/N/?'; see vosker /?\r\n"},
        {"vosker.exe", {"T:\\"}, 3, "", "vosker: unknown argument 'T:\\'; see vosker /?\r\n"},
        {"vosker.exe", {"--DRY-RUN"}, 3, "", "vosker: unknown argument '--DRY-RUN'; see vosker /?\r\n"},
        {"install.exe", {"--help"}, 0, install, ""},
        {"install.exe", {"-h"}, 0, install, ""},
        {"install.exe", {"/?"}, 0, install, ""},
        {"install.exe", {"--version"}, 0, "install (torqin-tools) 1.0\r\n", ""},
        {"install.exe", {"--dry-run"}, 3, "", "install: unknown argument '--dry-run'; see install /?\r\n"},
        {"install.exe", {"/N"}, 3, "", "install: unknown argument '/N'; see install /?\r\n"},
        {"install.exe", {"ACAD.PGP"}, 3, "", "install: unknown argument 'ACAD.PGP'; see install /?\r\n"},
    };
    // Built once ahead of the loop, as both the reference listing and the short names below must
    // be taken from a drive that holds the files. The loop has to build this same tree again for
    // each case.
    MakeTree(WindowsDrive, Drive);
    const std::vector<std::string> before = TreeWithContents(WindowsDrive);
    // The dry run notes every file whose DOS path differs from its real one, even if only in case,
    // as with plan.bak. The short name of the long one is asked of Windows, since its form is the
    // system's choice.
    const std::string listedByDryRun = std::string(DryRunDriveLine) + "T:\\PLAN.BAK is T:\\plan.bak\r\n" + "T:\\WORK\\" +
                                       ShortName("T:\\work\\Drawing Final.bak") +
                                       " is T:\\work\\Drawing Final.bak\r\n";
    for (const auto& c : cases) {
        std::string shows = std::string(c.Program);
        for (const std::string& argument : c.Arguments)
            shows += " " + argument;
        SCOPED_TRACE(shows);
        // Each on the same drive afresh; ACAD.PGP in the current folder, so
        // that a run of install would change it.
        StartAfresh();
        MakeTree(WindowsDrive, Drive);
        ProgramRun run = Run(c.Program, c.Arguments, "");
        EXPECT_EQ(run.ExitCode, c.ExitCode) << run.Errors;
        // Only the beginning is compared, because the usage line and the banner's first line are
        // followed by more text.
        EXPECT_EQ(run.Output.substr(0, c.Output.size()), c.Output) << run.Output;
        // An empty expectation is a prefix of any text, so the check above would pass whatever was
        // printed; silence needs this one.
        if (c.Output.empty()) {
            EXPECT_EQ(run.Output, "");
        }
        EXPECT_EQ(run.Errors, c.Errors == "*" ? listedByDryRun : c.Errors);
        // The listing holds contents as well as names, so a file rewritten under its own name
        // would show.
        EXPECT_EQ(TreeWithContents(WindowsDrive), before);
    }
}

TEST_F(WindowsCommandLine, TheHelpNamesTheProgramByTheNameItWasStartedBy) {
    // The program is copied to the drive under another name, so that name can only come from how
    // it was started.
    MakeTree(WindowsDrive, {{"TQSETUP.EXE", ReadWholeFile(std::string(WINDOWS_PROGRAMS) + "/install.exe")}});
    ProgramOptions options = WineOptions("", "");
    options.Arguments = {"/?"};
    ProgramRun run = RunProgramOnce(WindowsDrive + "/TQSETUP.EXE", options);
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_EQ(FirstLine(run.Output), "Usage: TQSETUP\r\n");
    EXPECT_NE(run.Output.find(" && TQSETUP\r\n"), std::string::npos) << run.Output;
    // Searches the whole help in lower case, so even a word such as "installed" in its text would
    // fail this.
    EXPECT_EQ(run.Output.find("install"), std::string::npos) << run.Output;
    // Every line of it fits a console of 80 columns.
    for (size_t at = 0, end; (end = run.Output.find("\r\n", at)) != std::string::npos; at = end + 2)
        EXPECT_LE(end - at, 79u) << run.Output.substr(at, end - at);
}

TEST_F(WindowsCommandLine, ADryRunListsWhatARunErasesAndWhatTheLinuxDryRunLists) {
    for (const VoskerCase& c : VoskerCases()) {
        SCOPED_TRACE(c.Shows);
        MakeTree(WindowsDrive, c.Tree);
        MakeTree(Root, c.Tree);
        // The dry run has to come before the real one, which uses up the same tree; this listing
        // serves both, first as what must be unchanged and then as what may be gone.
        const std::vector<std::string> before = TreeWithContents(WindowsDrive);
        ProgramRun dry = Run("vosker.exe", {"--dry-run"}, c.Directory);
        EXPECT_EQ(dry.ExitCode, 0) << dry.Errors;
        EXPECT_EQ(TreeWithContents(WindowsDrive), before);
        ProgramOptions options;
        options.Directory = Host(c.Directory);
        options.Arguments = {"--dry-run"};
        // The short names that each build makes up for long names differ;
        // these trees have none, and both give look-alikes the same.
        ProgramRun linux = RunProgramOnce(VOSKER_PROGRAM, options);
        // Sorted, because the two builds may list a directory in different orders.
        EXPECT_EQ(SortedLines(dry.Output), SortedLines(linux.Output));
        ProgramRun real = Run("vosker.exe", {}, c.Directory);
        EXPECT_EQ(real.ExitCode, 0) << real.Errors;
        EXPECT_EQ(Listed(dry.Output, "Would erase "), Listed(real.Output, "Erasing "));
        // Counts what really left the disk, apart from what the program says. Directories, which
        // end in a slash, are skipped, and an entry is cut at ": " to get its path back. Only the
        // numbers are compared, since the output has DOS names and the listing the host's.
        std::set<std::string> gone;
        for (const std::string& path : before)
            if (!path.empty() && path.back() != '/' && access((WindowsDrive + "/" + path.substr(0, path.find(": "))).c_str(), F_OK) != 0)
                gone.insert(path);
        EXPECT_EQ(gone.size(), Listed(real.Output, "Erasing ").size());
        StartAfresh();
    }
}

TEST_F(WindowsCommandLine, TheDriveLineNamesTheDriveAndWarnsOfTheSystemDrive) {
    MakeTree(WindowsDrive, Drive);
    ProgramRun run = Run("vosker.exe", {});
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_EQ(FirstLine(run.Errors), DriveLine);
    // Started at the top, where ACAD.PGP is; the sweep just before left that file alone. Comparing
    // the whole of standard error shows that install adds no words about erasing.
    ProgramRun install = Run("install.exe", {}, "");
    EXPECT_EQ(install.ExitCode, 0);
    EXPECT_EQ(install.Errors, "T: is the current drive (T:\\)\r\n");
    // Wine's C: holds its Windows folder. A dry run there erases nothing.
    std::string folder = Prefix + "/drive_c/users/Public/cad";
    mkdir(folder.c_str(), 0755);
    WriteHostFile(folder + "/old.bak", "x");
    ProgramOptions options = WineOptions("", "\r\n");
    // Replaces the directory that WineOptions chose, as this folder is on C: and not on the test
    // drive.
    options.Directory = folder;
    options.Arguments = {"/N"};
    ProgramRun system = RunProgramOnce(std::string(WINDOWS_PROGRAMS) + "/vosker.exe", options);
    EXPECT_EQ(system.ExitCode, 0);
    EXPECT_EQ(FirstLine(system.Errors),
              "C: is the current drive (C:\\), which holds the running Windows (C:\\windows); the *.BAK files on it "
              "that a run would erase are listed, none is erased\r\n");
    // Searched for and not compared whole, as the rest of C: is not this test's to know.
    EXPECT_NE(system.Output.find("Would erase C:\\USERS\\PUBLIC\\CAD\\OLD.BAK\r\n"), std::string::npos);
    EXPECT_EQ(ReadWholeFile(folder + "/old.bak"), "x");
    // The folder lies in the prefix, outside the test drive, so the test removes it itself. The
    // checks above are all EXPECT, which lets a failing run still get here.
    RemoveTree(folder);
}

TEST_F(WindowsCommandLine, ARunTellsTheLongNamesItErasedAndWhatItKept) {
    MakeTree(WindowsDrive, {{"PLAN.BAK", "1"}, {"Long Folder/", ""}, {"Long Folder/Drawing Final.bak", "22"},
                            {"RO.BAK", "3"}, {"work/", ""}, {"work/plan.bak", "4"}});
    RunWineCommand("", {"attrib", "+r", "RO.BAK"});
    const std::string shortPath =
        "T:\\" + ShortName("T:\\Long Folder") + "\\" + ShortName("T:\\Long Folder\\Drawing Final.bak");
    ProgramRun run = Run("vosker.exe", {});
    EXPECT_EQ(run.ExitCode, 0);
    // PLAN.BAK and work/plan.bak are erased too but get no note: a real run, unlike a dry run, is
    // silent where only the case differs. The count of kept files comes last.
    EXPECT_EQ(run.Errors, std::string(DriveLine) + shortPath + " is T:\\Long Folder\\Drawing Final.bak\r\n" +
                              "vosker: 1 read-only file kept\r\n");
    EXPECT_EQ(TreeOf(WindowsDrive), (std::vector<std::string>{"Long Folder/", "RO.BAK", "work/"}));
}

// Both outputs into one file or one pipe: every line whole, each long name
// right after the line of its own file; /Q /Y leaves the totals line alone.
TEST_F(WindowsCommandLine, BothOutputsInOnePlaceKeepWholeLinesAndQuietYesLeavesTheTotals) {
    const struct {
        const char* Shows;
        std::vector<std::string> Arguments;
        bool IntoFile;  // else one pipe
        bool Listed;
    } cases[] = {
        {"one file", {}, true, true},
        {"one pipe", {}, false, true},
        {"/Q /Y into one pipe", {"/Q", "/Y"}, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Shows);
        RemoveTree(WindowsDrive);
        mkdir(WindowsDrive.c_str(), 0755);
        TreeSpec tree = {{"Long Folder/", ""}, {"RO.BAK", "r"}};
        // File i holds i bytes, so the six add up to 1+2+3+4+5+6 = 21, the figure in the totals
        // line; the read-only file's byte is not in it.
        for (int i = 1; i <= 6; ++i)
            tree.push_back({"Long Folder/Drawing Number " + std::to_string(i) + ".bak", std::string(i, 'x')});
        MakeTree(WindowsDrive, tree);
        RunWineCommand("", {"attrib", "+r", "RO.BAK"});
        ProgramOptions options = WineOptions("", c.Listed ? "\r\n" : "");
        // With /Q /Y nothing should be asked. The input is empty but stays open, so a run that
        // still waited for Enter would not be let through by an end of input.
        options.KeepInputOpen = !c.Listed;
        options.Arguments = c.Arguments;
        options.ErrorsToOutput = true;
        // Kept off the drive, so that the log is neither swept nor seen in the final listing.
        std::string log = Outside("vosker.log");
        if (c.IntoFile)
            options.OutputFile = log;
        ProgramRun run = RunProgramOnce(std::string(WINDOWS_PROGRAMS) + "/vosker.exe", options);
        EXPECT_EQ(run.ExitCode, 0);
        std::string both = c.IntoFile ? ReadWholeFile(log) : run.Output;
        std::vector<std::string> output;
        size_t notes = 0;
        for (size_t at = 0, end; at < both.size(); at = end + 2) {
            end = both.find("\r\n", at);
            // Stops the test, since the next step would otherwise be reckoned from a position that
            // does not exist.
            ASSERT_NE(end, std::string::npos) << "a line without its end:\n" << both;
            std::string line = both.substr(at, end - at);
            size_t is = line.find(" is T:\\Long Folder\\Drawing Number ");
            if (line == std::string(DriveLine).substr(0, strlen(DriveLine) - 2) ||
                line == "vosker: 1 read-only file kept") {
            } else if (is != std::string::npos) {
                ++notes;
                // The note's text before " is " must be the path in the latest line of standard
                // output. A note that came early or late would meet another file's line, or none.
                EXPECT_EQ(output.empty() ? "" : output.back(), "Erasing " + line.substr(0, is)) << both;
            } else {
                output.push_back(line);
            }
        }
        EXPECT_EQ(notes, c.Listed ? 6u : 0u) << both;
        std::vector<std::string> erased;
        for (const std::string& line : output)
            if (line.rfind("Erasing ", 0) == 0)
                erased.push_back(line.substr(8));
        std::string totals = "Erased 6 *.BAK files using 21 bytes of disk drive space";
        // The expected dialogue is built from the erased lines in the order found, so this checks
        // the text around them but not how many there are; the count below does that.
        EXPECT_EQ(Crlf(output), c.Listed ? VoskerDialogue(erased, totals) : Crlf({totals})) << both;
        EXPECT_EQ(erased.size(), c.Listed ? 6u : 0u);
        EXPECT_EQ(TreeOf(WindowsDrive), (std::vector<std::string>{"Long Folder/", "RO.BAK"}));
    }
}

}  // namespace
