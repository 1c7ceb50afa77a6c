// vosker.exe and install.exe under Wine, beside the Linux programs on copies
// of the same trees: what they print, their exit codes and the files they
// leave must be the same. Wine lists a directory sorted by name, the Linux
// back end in the order of the host's listing; where a tree has more than
// one match in a directory only the set of lines is compared, else the
// exact text. The Wine prefix and drives: wine_fixture.h.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "host_files.h"
#include "install_cases.h"
#include "program_runs.h"
#include "texts.h"
#include "vosker_cases.h"
#include "vosker_dialogue.h"
#include "wine_fixture.h"

namespace {

TEST_F(WindowsPrograms, NamesAndConsoleTextConvertAsTheBackEndPromises) {
    ProgramRun run = RunProgramOnce(std::string(WINDOWS_PROGRAMS) + "/tools/texttest.exe", WineOptions("", ""));
    EXPECT_EQ(run.ExitCode, 0) << run.Output;
    EXPECT_EQ(run.Output, "ok\r\n");
}

TEST_F(WindowsPrograms, VoskerErasesTheSameFilesAndSaysTheSame) {
    for (const VoskerCase& c : VoskerCases()) {
        SCOPED_TRACE(c.Shows);
        MakeTree(Root, c.Tree);
        MakeTree(WindowsDrive, c.Tree);
        ProgramRun native = RunLinux(VOSKER_PROGRAM, c.Directory, c.Input);
        ProgramRun windows = RunWindows("vosker.exe", c.Directory, c.Input);
        EXPECT_EQ(native.ExitCode, 0);
        EXPECT_EQ(windows.ExitCode, native.ExitCode) << windows.Errors;
        if (c.ExactOrder)
            EXPECT_EQ(windows.Output, native.Output);
        else
            EXPECT_EQ(SortedLines(windows.Output), SortedLines(native.Output));
        EXPECT_EQ(windows.Output, ExpectedDialogue(c, 'T', windows.Output));
        EXPECT_EQ(TreeOf(WindowsDrive), c.Left);
        ExpectSameTrees();
        StartAfresh();
    }
}

TEST_F(WindowsPrograms, VoskerWalksEachDirectoryInTheOrderWindowsListsIt) {
    // Wine lists by name without regard to case; every match of a directory
    // comes before its sub-directories, depth first.
    MakeTree(WindowsDrive, {{"m.bak", "1"}, {"B.BAK", "2"}, {"zed/", ""}, {"zed/Q.BAK", "3"}, {"alpha/", ""},
                            {"alpha/y.bak", "4"}, {"alpha/C.BAK", "5"}, {"alpha/inner/", ""}, {"alpha/inner/k.bak", ""}});
    ProgramRun run = RunWindows("vosker.exe", "", "\r\n");
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_EQ(run.Output, VoskerDialogue({"T:\\B.BAK", "T:\\M.BAK", "T:\\ALPHA\\C.BAK", "T:\\ALPHA\\Y.BAK",
                                          "T:\\ALPHA\\INNER\\K.BAK", "T:\\ZED\\Q.BAK"},
                                         "Erased 6 *.BAK files using 5 bytes of disk drive space"));
    EXPECT_EQ(TreeOf(WindowsDrive), (std::vector<std::string>{"alpha/", "alpha/inner/", "zed/"}));
}

TEST_F(WindowsPrograms, VoskerListsLongNamesUnderTheShortNamesOfTheVolume) {
    MakeTree(WindowsDrive, {{"Long Folder/", ""}, {"Long Folder/Drawing Final.bak", "12"},
                            {"Long Folder/plan.2024.bak", "3"}, {"Long Folder/.hidden.bak", "4"},
                            {"report.bakup", "keep"}, {"x.bak.old", "keep"}, {"PLAN.BAK", "5"}});
    // The short names that Windows itself gives them.
    auto shortName = [&](const std::string& path) {
        ProgramRun run = RunProgramOnce(std::string(WINDOWS_PROGRAMS) + "/tools/shortname.exe", [&] {
            ProgramOptions options = WineOptions("", "");
            options.Arguments = {path};
            return options;
        }());
        EXPECT_EQ(run.ExitCode, 0) << path;
        return run.Output;
    };
    std::string folder = shortName("T:\\Long Folder");
    ASSERT_NE(folder, "Long Folder");
    // A long name whose short name ends in .BAK is still no backup.
    std::string report = shortName("T:\\report.bakup");
    ASSERT_EQ(report.substr(report.size() - 4), ".BAK");
    std::vector<std::string> erased = {"T:\\PLAN.BAK"};
    for (const char* name : {"Drawing Final.bak", "plan.2024.bak", ".hidden.bak"})
        erased.push_back("T:\\" + folder + "\\" + shortName("T:\\Long Folder\\" + std::string(name)));
    ProgramRun run = RunWindows("vosker.exe", "", "\r\n");
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_EQ(run.Output, VoskerDialogue(InOutputOrder(run.Output, erased),
                                         "Erased 4 *.BAK files using 5 bytes of disk drive space"));
    EXPECT_EQ(TreeOf(WindowsDrive), (std::vector<std::string>{"Long Folder/", "report.bakup", "x.bak.old"}));
}

TEST_F(WindowsPrograms, AttributesSetThroughWindowsAreReadAlikeByBothBuilds) {
    MakeTree(WindowsDrive, {{"RO.BAK", "1"}, {"HID.BAK", "22"}, {"SYS.BAK", "333"}, {"PLAIN.BAK", "4444"},
                            {"HDIR/", ""}, {"HDIR/IN.BAK", "5"}, {"HDIR/DEEPH/", ""}, {"HDIR/DEEPH/NO.BAK", "6"},
                            {"SDIR/", ""}, {"SDIR/IN.BAK", "7"}, {"WORK/", ""}, {"WORK/RO2.BAK", "8"}});
    RunWineCommand("", {"attrib", "+r", "RO.BAK"});
    RunWineCommand("", {"attrib", "+h", "HID.BAK"});
    RunWineCommand("", {"attrib", "+s", "SYS.BAK"});
    RunWineCommand("", {"attrib", "+h", "HDIR"});
    RunWineCommand("HDIR", {"attrib", "+h", "DEEPH"});
    RunWineCommand("", {"attrib", "+s", "SDIR"});
    RunWineCommand("WORK", {"attrib", "+r", "RO2.BAK"});
    // The same tree, stored attributes and modes included, for the Linux build.
    ASSERT_EQ(system(("cp -a " + Quoted(WindowsDrive) + "/. " + Quoted(Root)).c_str()), 0);
    ProgramRun native = RunLinux(VOSKER_PROGRAM, "", "\r\n");
    ProgramRun windows = RunWindows("vosker.exe", "", "\r\n");
    EXPECT_EQ(windows.ExitCode, 0);
    EXPECT_EQ(SortedLines(windows.Output), SortedLines(native.Output));
    // Read-only files stay, hidden and system ones go; a hidden directory is
    // walked at the top only.
    std::vector<std::string> left = {"HDIR/", "HDIR/DEEPH/", "HDIR/DEEPH/NO.BAK", "RO.BAK", "SDIR/", "WORK/",
                                     "WORK/RO2.BAK"};
    EXPECT_EQ(TreeOf(WindowsDrive), left);
    EXPECT_EQ(Tree(), left);
}

TEST_F(WindowsPrograms, LinksInsideTheDriveAreNeverFollowed) {
    std::string outside = Outside("elsewhere");
    mkdir(outside.c_str(), 0755);
    WriteHostFile(outside + "/OUT.BAK", "outside");
    mkdir((outside + "/dir").c_str(), 0755);
    WriteHostFile(outside + "/dir/DEEP.BAK", "outside too");
    for (const std::string& root : {Root, WindowsDrive}) {
        MakeTree(root, {{"REAL.BAK", "1"}, {"sub/", ""}, {"sub/S.BAK", "22"}});
        ASSERT_EQ(symlink((outside + "/OUT.BAK").c_str(), (root + "/LINK.BAK").c_str()), 0);
        ASSERT_EQ(symlink((outside + "/dir").c_str(), (root + "/dirlink").c_str()), 0);
        ASSERT_EQ(symlink("sub", (root + "/again").c_str()), 0);
    }
    ProgramRun native = RunLinux(VOSKER_PROGRAM, "", "\r\n");
    ProgramRun windows = RunWindows("vosker.exe", "", "\r\n");
    EXPECT_EQ(windows.ExitCode, 0);
    EXPECT_EQ(windows.Output, native.Output);
    EXPECT_EQ(windows.Output, VoskerDialogue({"T:\\REAL.BAK", "T:\\SUB\\S.BAK"},
                                             "Erased 2 *.BAK files using 3 bytes of disk drive space"));
    EXPECT_EQ(ReadWholeFile(outside + "/OUT.BAK"), "outside");
    EXPECT_EQ(ReadWholeFile(outside + "/dir/DEEP.BAK"), "outside too");
    ExpectSameTrees();
}

TEST_F(WindowsPrograms, VoskerKeepsTheLogItWritesOnTheDrive) {
    // cmd opens the log for writing, as a user's redirection does; the
    // erase, which lets nobody write meanwhile, cannot have it.
    MakeTree(WindowsDrive, {{"A.BAK", "1"}, {"sub/", ""}, {"sub/B.BAK", "22"}});
    WriteHostFile(WindowsDrive + "/sub/V.EXE", ReadWholeFile(std::string(WINDOWS_PROGRAMS) + "/vosker.exe"));
    ProgramOptions options = WineOptions("sub", "\r\n");
    options.Arguments = {"cmd", "/c", "V.EXE > T:\\LOG.BAK"};
    options.Wrapper = {"timeout", "60"};
    ProgramRun run = RunProgramOnce(WINE_PROGRAM, options);
    EXPECT_EQ(run.ExitCode, 0) << run.Errors;
    EXPECT_EQ(ReadWholeFile(WindowsDrive + "/LOG.BAK"),
              VoskerDialogue(InOutputOrder(ReadWholeFile(WindowsDrive + "/LOG.BAK"), {"T:\\A.BAK", "T:\\SUB\\B.BAK"}),
                             "Erased 2 *.BAK files using 3 bytes of disk drive space"));
    EXPECT_EQ(TreeOf(WindowsDrive), (std::vector<std::string>{"LOG.BAK", "sub/", "sub/V.EXE"}));
}

TEST_F(WindowsPrograms, InstallLeavesTheSameAcadPgpAndSaysTheSame) {
    for (const ByteCase& c : InstallByteCases()) {
        SCOPED_TRACE(c.Shows);
        MakeTree(Root, {{"acad/", ""}, {"acad/ACAD.PGP", c.Before}});
        MakeTree(WindowsDrive, {{"acad/", ""}, {"acad/ACAD.PGP", c.Before}});
        ProgramRun native = RunLinux(INSTALL_PROGRAM, "acad", "");
        ProgramRun windows = RunWindows("install.exe", "acad", "");
        EXPECT_EQ(windows.ExitCode, native.ExitCode) << windows.Errors;
        EXPECT_EQ(windows.Output, native.Output);
        EXPECT_EQ(ReadWholeFile(WindowsDrive + "/acad/ACAD.PGP"), c.After == Unchanged ? c.Before : c.After);
        ExpectSameTrees();
        StartAfresh();
    }
}

TEST_F(WindowsPrograms, InstallKeepsTheHostNameAndRefusesASecondRunOrNoAcadPgp) {
    MakeTree(WindowsDrive, {{"acad/", ""}, {"acad/acad.pgp", "A,B\r\n"}});
    ProgramRun first = RunWindows("install.exe", "acad", "");
    EXPECT_EQ(first.ExitCode, 0);
    EXPECT_EQ(TreeOf(WindowsDrive), (std::vector<std::string>{"acad/", "acad/acad.pgp"}));
    EXPECT_EQ(ReadWholeFile(WindowsDrive + "/acad/acad.pgp"), "A,B\r\n" + Entries);
    ProgramRun second = RunWindows("install.exe", "acad", "");
    EXPECT_EQ(second.ExitCode, 1);
    EXPECT_NE(second.Output.find("TORQIN! has been installed already. ACAD.PGP was not modified.\r\n"),
              std::string::npos);
    EXPECT_EQ(ReadWholeFile(WindowsDrive + "/acad/acad.pgp"), "A,B\r\n" + Entries);
    ProgramRun none = RunWindows("install.exe", "", "");
    EXPECT_EQ(none.ExitCode, 1);
    EXPECT_NE(none.Output.find("Unable to open the file ACAD.PGP - Cannot continue\r\n"), std::string::npos);
    EXPECT_EQ(TreeOf(WindowsDrive), (std::vector<std::string>{"acad/", "acad/acad.pgp"}));
}

TEST_F(WindowsPrograms, InstallReplacesAStaleTempPgAndKeepsAReadOnlyAcadPgpAsTheLinuxBuildDoes) {
    // A stale TEMP.PG$ with a second name elsewhere: replaced by a new file,
    // never emptied in place, so the other name keeps what it holds.
    for (const std::string& root : {Root, WindowsDrive}) {
        MakeTree(root, {{"acad/", ""}, {"acad/ACAD.PGP", "A,B\r\n"}, {"acad/TEMP.PG$", "STALE,X\r\n"}});
        ASSERT_EQ(link((root + "/acad/TEMP.PG$").c_str(), (root + "/other").c_str()), 0);
    }
    ProgramRun native = RunLinux(INSTALL_PROGRAM, "acad", "");
    ProgramRun windows = RunWindows("install.exe", "acad", "");
    EXPECT_EQ(native.ExitCode, 0);
    EXPECT_EQ(windows.ExitCode, native.ExitCode) << windows.Errors;
    EXPECT_EQ(windows.Output, native.Output);
    EXPECT_EQ(ReadWholeFile(WindowsDrive + "/acad/ACAD.PGP"), "A,B\r\n" + Entries);
    EXPECT_EQ(ReadWholeFile(WindowsDrive + "/other"), "STALE,X\r\n");
    ExpectSameTrees();
    StartAfresh();
    // A read-only ACAD.PGP, marked so through Windows, is left as it was.
    MakeTree(WindowsDrive, {{"acad/", ""}, {"acad/ACAD.PGP", "A,B\r\n"}});
    RunWineCommand("acad", {"attrib", "+r", "ACAD.PGP"});
    ASSERT_EQ(system(("cp -a " + Quoted(WindowsDrive) + "/. " + Quoted(Root)).c_str()), 0);
    native = RunLinux(INSTALL_PROGRAM, "acad", "");
    windows = RunWindows("install.exe", "acad", "");
    EXPECT_NE(native.ExitCode, 0);
    EXPECT_EQ(windows.ExitCode, native.ExitCode) << windows.Errors;
    EXPECT_EQ(windows.Output, native.Output);
    EXPECT_EQ(ReadWholeFile(WindowsDrive + "/acad/ACAD.PGP"), "A,B\r\n");
    ExpectSameTrees();
}

TEST_F(WindowsPrograms, InstallRefusesWhileAnotherProgramHoldsAcadPgp) {
    MakeTree(WindowsDrive, {{"ACAD.PGP", "A,B\r\n"}});
    ProgramOptions options = WineOptions("", "");
    options.Arguments = {"ACAD.PGP"};
    options.KeepInputOpen = true;
    StartedProgram holder = StartProgram(std::string(WINDOWS_PROGRAMS) + "/tools/holdopen.exe", options);
    char said[8] = {};
    ASSERT_EQ(read(holder.OutputFd, said, 6), 6);
    ASSERT_EQ(std::string(said, 4), "held");
    ProgramRun run = RunWindows("install.exe", "", "");
    EXPECT_EQ(run.ExitCode, 2);
    EXPECT_NE(run.Output.find("ACAD.PGP is in use by another program - ACAD.PGP was not modified.\r\n"),
              std::string::npos)
        << run.Output;
    EXPECT_EQ(ReadWholeFile(WindowsDrive + "/ACAD.PGP"), "A,B\r\n");
    EXPECT_EQ(TreeOf(WindowsDrive), std::vector<std::string>{"ACAD.PGP"});
    close(holder.InputFd);
    holder.InputFd = -1;
    ProgramRun held = FinishProgram(holder);
    EXPECT_EQ(held.ExitCode, 0);
    // Once the other program is done, the installer runs.
    EXPECT_EQ(RunWindows("install.exe", "", "").ExitCode, 0);
    EXPECT_EQ(ReadWholeFile(WindowsDrive + "/ACAD.PGP"), "A,B\r\n" + Entries);
}

TEST_F(WindowsPrograms, ABreakAtThePromptErasesNothing) {
    MakeTree(WindowsDrive, {{"A.BAK", "1"}, {"sub/", ""}, {"sub/B.BAK", "2"}});
    ProgramOptions options = WineOptions("", "");
    options.KeepInputOpen = true;
    StartedProgram started = StartProgram(std::string(WINDOWS_PROGRAMS) + "/vosker.exe", options);
    pid_t program = ChildOf(started.Pid);
    ASSERT_GT(program, 0);
    ASSERT_TRUE(WaitUntilWineReads(program));
    // Wine turns SIGINT into the console's Ctrl-C event.
    ASSERT_EQ(kill(program, SIGINT), 0);
    // Wine cannot cancel a read of a pipe: the end of the input releases it,
    // and the break, which came first, ends the run before the walk.
    usleep(300000);
    close(started.InputFd);
    started.InputFd = -1;
    ProgramRun run = FinishProgram(started);
    EXPECT_EQ(run.ExitCode, 255);
    std::vector<std::string> banner = VoskerBanner();
    EXPECT_EQ(run.Output, Crlf(banner));
    EXPECT_EQ(TreeOf(WindowsDrive), (std::vector<std::string>{"A.BAK", "sub/", "sub/B.BAK"}));
}

TEST_F(WindowsPrograms, AFilePutInTheListedOnesPlaceDuringTheWalkIsKept) {
    // Wine lists by name: ZZ.BAK comes after the 4000 others, and is
    // replaced by another file while the walk erases those.
    mkdir((WindowsDrive + "/work").c_str(), 0755);
    for (int file = 0; file < 4000; ++file)
        WriteHostFile(WindowsDrive + "/work/A" + std::to_string(10000 + file) + ".BAK", "x");
    WriteHostFile(WindowsDrive + "/work/ZZ.BAK", "listed");
    WriteHostFile(Outside("new.bak"), "put in its place");
    ProgramOptions options = WineOptions("", "\r\n");
    StartedProgram started = StartProgram(std::string(WINDOWS_PROGRAMS) + "/vosker.exe", options);
    bool underWay = false;
    for (int attempt = 0; attempt < 2000 && !underWay; ++attempt) {
        underWay = access((WindowsDrive + "/work/A10000.BAK").c_str(), F_OK) != 0;
        if (!underWay)
            usleep(2000);
    }
    ASSERT_TRUE(underWay);
    bool before = access((WindowsDrive + "/work/A13999.BAK").c_str(), F_OK) == 0;
    ASSERT_EQ(rename(Outside("new.bak").c_str(), (WindowsDrive + "/work/ZZ.BAK").c_str()), 0);
    ProgramRun run = FinishProgram(started);
    ASSERT_TRUE(before) << "the walk was done before the file was replaced";
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_EQ(run.Output.find("ZZ.BAK"), std::string::npos);
    EXPECT_NE(run.Output.find("\r\nErased 4000 *.BAK files using 4000 bytes of disk drive space\r\n"), std::string::npos);
    EXPECT_EQ(ReadWholeFile(WindowsDrive + "/work/ZZ.BAK"), "put in its place");
}

TEST_F(WindowsPrograms, ABreakDuringTheWalkListsEveryFileErased) {
    std::vector<std::string> backups;
    for (int directory = 0; directory < 20; ++directory)
        for (int file = 0; file < 150; ++file)
            backups.push_back("D" + std::to_string(directory) + "/F" + std::to_string(file) + ".BAK");
    // Wine's server kills a process with SIGKILL (which this test never
    // sends) when its exit is overdue, as a loaded machine may make it; the
    // exit code is then lost, and the run is made again on a fresh tree.
    ProgramRun run;
    for (int attempt = 0; attempt < 3 && (attempt == 0 || run.ExitCode == -SIGKILL); ++attempt) {
        StartAfresh();
        for (int directory = 0; directory < 20; ++directory)
            mkdir((WindowsDrive + "/D" + std::to_string(directory)).c_str(), 0755);
        for (const std::string& path : backups)
            WriteHostFile(WindowsDrive + "/" + path, "x");
        ProgramOptions options = WineOptions("", "\r\n");
        options.KeepInputOpen = true;
        StartedProgram started = StartProgram(std::string(WINDOWS_PROGRAMS) + "/vosker.exe", options);
        pid_t program = ChildOf(started.Pid);
        ASSERT_GT(program, 0);
        ASSERT_TRUE(SendInput(started, "\r\n"));
        // Some files are gone: the walk is under way.
        for (int wait = 0; wait < 1000; ++wait) {
            size_t gone = 0;
            for (const std::string& path : backups)
                gone += access((WindowsDrive + "/" + path).c_str(), F_OK) != 0;
            if (gone >= 20)
                break;
            usleep(5000);
        }
        ASSERT_EQ(kill(program, SIGINT), 0);
        run = FinishProgram(started);
    }
    EXPECT_EQ(run.ExitCode, 255);
    std::set<std::string> listed, missing;
    for (size_t at = 0, end; (end = run.Output.find("\r\n", at)) != std::string::npos; at = end + 2)
        if (run.Output.compare(at, 8, "Erasing ") == 0) {
            EXPECT_TRUE(listed.insert(run.Output.substr(at + 8, end - at - 8)).second) << "listed twice";
        }
    for (const std::string& path : backups) {
        if (access((WindowsDrive + "/" + path).c_str(), F_OK) != 0) {
            std::string dos = "T:\\" + path;
            std::replace(dos.begin(), dos.end(), '/', '\\');
            missing.insert(dos);
        }
    }
    EXPECT_EQ(listed, missing);
    EXPECT_LT(missing.size(), backups.size()) << "the break came after the walk";
    EXPECT_EQ(run.Output.find("Erased "), std::string::npos);
}

}  // namespace
