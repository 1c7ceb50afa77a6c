// The DOS programs on a real DOS kernel: FreeDOS booted by qemu, with FAT
// images made by mtools. Where the Linux build can show the same, it runs on
// an equivalent tree and what both print, their exit codes and the files
// they leave must match. Beyond that: real read-only, hidden and system
// attributes, write-protected disks and their critical errors, a disk that
// fills, Ctrl-C typed on the keyboard, and too little memory.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <sstream>
#include <string>
#include <vector>

#include "freedos.h"
#include "install_cases.h"
#include "install_dialogue.h"
#include "program_runs.h"
#include "temporary_drive.h"
#include "texts.h"
#include "vosker_dialogue.h"

namespace {

// Tests that type keys wait for this text first, so that the key meets the program at its prompt
// and not the boot.
const std::string Prompt = "Press <ENTER> to proceed, CTRL^Break to stop.";

const std::vector<std::string>& Banner = VoskerBanner();


// The memory a DOS program asks for, in KB, as its link gave it.
int MemoryKb(const std::string& program) {
    // nm prints value, kind and name for a symbol, with the value in hex: a value of 00000010
    // means 16 KB. Reading the number from the linked program keeps the memory tests right when
    // its size changes.
    ProgramOptions options;
    options.Arguments = {std::string(DOS_PROGRAMS) + "/objects/" + program + "/" + program + ".elf"};
    ProgramRun run = RunProgramOnce("nm", options);
    std::istringstream symbols(run.Output);
    for (std::string value, kind, name; symbols >> value >> kind >> name;)
        if (name == "__memory_kb")
            return std::stoi(value, nullptr, 16);
    ADD_FAILURE() << "no __memory_kb in " << program << ": " << run.Errors;
    return 0;
}

// A tree of directories one letter long, as deep as a DOS path goes: 32
// levels make C:\A\B\...\F, 66 characters with its drive. A 33rd level,
// which FAT holds but no DOS path reaches, is passed over with its file.
DosTree DeepestTree() {
    DosTree tree;
    std::string path;
    for (int level = 0; level < 33; ++level) {
        // The letters start again after Z, so level 25 is Z, level 26 is A and level 31, the last
        // one a DOS path reaches, is F. The file on a level is as many bytes long as the level's
        // number, which makes the total depend on which files were erased.
        path += std::string(1, static_cast<char>('A' + level % 26)) + "/";
        tree.push_back({path, "", ""});
        tree.push_back({path + "X.BAK", std::string(static_cast<size_t>(level), 'x'), ""});
    }
    return tree;
}

// Keeps two copies of a tree: one in the host directory that the Linux programs see as a drive,
// and one on a FAT image. Images and machines live in Work, apart from the host tree, or they
// would show up when the two trees are compared.
class FreeDos : public TemporaryDrive {
protected:
    void SetUp() override {
        TemporaryDrive::SetUp();
        std::string missing = FreeDosMissing();
        // A missing tool normally skips the test. The variable turns that into a failure, for a
        // run that must not pass with these tests silently left out. Either way gtest does not
        // enter the test body.
        if (!missing.empty() && getenv("TORQIN_REQUIRE_FREEDOS") != nullptr)
            FAIL() << missing << ", and TORQIN_REQUIRE_FREEDOS asks for FreeDOS";
        if (!missing.empty())
            GTEST_SKIP() << missing;
        Work = Outside("freedos");
        mkdir(Work.c_str(), 0755);
    }

    // The tree on the Linux drive, with DOS attributes as stored bits.
    void MakeLinuxTree(const DosTree& tree) {
        for (const DosNode& node : tree) {
            std::string path = node.Path;
            if (path.back() == '/') {
                path.pop_back();
                MakeDirectory(path);
            } else {
                MakeFile(path, node.Bytes);
            }
            if (node.Attributes.empty())
                continue;
            // The DOS bits are 1 for read-only, 2 for hidden and 4 for system, so "RHS" is stored
            // as 0x07. A letter other than R or H counts as S.
            unsigned bits = 0;
            for (char letter : node.Attributes)
                bits |= letter == 'R' ? 1u : letter == 'H' ? 2u : 4u;
            char value[8];
            snprintf(value, sizeof value, "0x%02x", bits);
            SetStoredAttributes(path, value);
        }
    }

    // Runs the Linux vosker on the same tree in the same directory of drive
    // `drive` and compares it with the DOS run, and the trees left.
    void CompareVosker(const DosRun& dos, char drive, const std::string& directory, const Disk& disk,
                       bool exactOrder) {
        // The native run erases files in the host tree, so the tree has to be made before this
        // call and can serve for one comparison only. The input is the same single Enter that the
        // DOS run was given.
        ProgramOptions options;
        options.Directory = Host(directory);
        options.Input = "\r\n";
        // The programs print the drive letter, so for B: the host tree is mapped to that letter
        // and C: is pointed elsewhere.
        if (drive != 'C')
            options.Environment = {"DOS_DRIVE_C=" + Outside(""), std::string("DOS_DRIVE_") + drive + "=" + Root};
        ProgramRun native = RunProgramOnce(VOSKER_PROGRAM, options);
        EXPECT_EQ(dos.ExitCode, std::to_string(native.ExitCode));
        // With `exactOrder` false the same lines have to appear the same number of times, but the
        // order in which a directory gives its entries may differ between the two systems.
        if (exactOrder)
            EXPECT_EQ(dos.Output, native.Output);
        else
            EXPECT_EQ(SortedLines(dos.Output), SortedLines(native.Output));
        EXPECT_EQ(DiskTree(disk, Work), Tree());
    }

    std::string Work;
};

// Only the read-only attribute keeps a file, while hidden and system matter for directories below
// the top. ROOT.BAK, ALL.BAK and G.BAK stay for being read-only, B.BAK and D.BAK because their
// directories are not walked. The rest adds up to 1 + 3 + 4 + 1 + 3 + 5 + 6 + 8 + 9 = 40 bytes in
// 9 files.
TEST_F(FreeDos, VoskerKeepsTheWalkRulesOnRealAttributes) {
    const DosTree tree = {
        {"PLAIN.BAK", "1", ""},
        {"ROOT.BAK", "22", "R"},
        {"HIDDEN.BAK", "333", "H"},
        {"SYSTEM.BAK", "4444", "S"},
        {"ALL.BAK", "55555", "RHS"},
        // Hidden and system directories are walked at the top only.
        {"HIDE/", "", "H"},
        {"HIDE/A.BAK", "a", "H"},
        {"HIDE/INNER/", "", "H"},
        {"HIDE/INNER/B.BAK", "bb", ""},
        {"SYS/", "", "S"},
        {"SYS/C.BAK", "ccc", "S"},
        {"SYS/INNER/", "", "S"},
        {"SYS/INNER/D.BAK", "dddd", ""},
        // A read-only directory is walked at any depth and guards nothing.
        {"RO/", "", "R"},
        {"RO/E.BAK", "eeeee", ""},
        {"RO/INNER/", "", "R"},
        {"RO/INNER/F.BAK", "ffffff", ""},
        {"RO/INNER/G.BAK", "ggggggg", "R"},
        {"DIR.BAK/", "", ""},
        {"DIR.BAK/H.BAK", "hhhhhhhh", "H"},
        {"WORK/", "", ""},
        {"WORK/SUB/", "", ""},
        {"WORK/SUB/I.BAK", "iiiiiiiii", "HS"},
        {"WORK/SUB/KEEP.DWG", "keep", "H"},
    };
    MakeLinuxTree(tree);
    Disk disk = MakeHardDisk(Work + "/c.img");
    PutTree(disk, tree, Work);
    FreeDosMachine machine(Work + "/machine");
    machine.AttachHardDisk(disk);
    // Starts two levels down, while the expected list begins in the root: the walk covers the
    // whole drive from wherever the program is called.
    int run = machine.Run('C', "WORK\\SUB", "VOSKER.COM", "\r\n");
    ASSERT_TRUE(machine.Boot());
    DosRun dos = machine.Result(run);
    EXPECT_EQ(SortedLines(dos.Output),
              SortedLines(VoskerDialogue({"C:\\PLAIN.BAK", "C:\\HIDDEN.BAK", "C:\\SYSTEM.BAK", "C:\\HIDE\\A.BAK",
                                          "C:\\SYS\\C.BAK", "C:\\RO\\E.BAK", "C:\\RO\\INNER\\F.BAK",
                                          "C:\\DIR.BAK\\H.BAK", "C:\\WORK\\SUB\\I.BAK"},
                                         "Erased 9 *.BAK files using 40 bytes of disk drive space")));
    CompareVosker(dos, 'C', "WORK/SUB", disk, false);
}

// The sizes are chosen to show lost bits. 16777217 is 2^24 + 1, 70000 does not fit 16 bits, and
// 65536 has a low word of 0, so it would count as nothing if the high word were dropped. Together
// they are 16912753.
TEST_F(FreeDos, VoskerAddsSizesPast64KBAnd16MB) {
    const DosTree tree = {
        {"BIG.BAK", std::string(16777217, '\0'), ""},
        {"SUB/", "", ""},
        {"SUB/MID.BAK", std::string(70000, 'm'), ""},
        {"SUB/DEEP/", "", ""},
        {"SUB/DEEP/SEG.BAK", std::string(65536, 's'), ""},
    };
    MakeLinuxTree(tree);
    Disk disk = MakeHardDisk(Work + "/c.img");
    PutTree(disk, tree, Work);
    // The zeros of the big file need no room on the host.
    ProgramOptions dig;
    // This only saves host space, so its result is ignored. It must come before the boot, while
    // nothing else uses the image.
    dig.Arguments = {"-d", disk.Image};
    (void)RunProgramOnce("fallocate", dig);
    FreeDosMachine machine(Work + "/machine");
    machine.AttachHardDisk(disk);
    int run = machine.Run('C', "", "VOSKER.COM", "\r\n");
    ASSERT_TRUE(machine.Boot());
    DosRun dos = machine.Result(run);
    EXPECT_EQ(dos.Output, VoskerDialogue({"C:\\BIG.BAK", "C:\\SUB\\MID.BAK", "C:\\SUB\\DEEP\\SEG.BAK"},
                                         "Erased 3 *.BAK files using 16912753 bytes of disk drive space"));
    // No directory holds more than one file and one subdirectory, so the order can be compared
    // exactly.
    CompareVosker(dos, 'C', "", disk, true);
}

TEST_F(FreeDos, VoskerWalksAsDeepAsADosPathGoesOnDriveBInJustTheMemoryItNeeds) {
    const DosTree tree = DeepestTree();
    MakeLinuxTree(tree);
    Disk disk = MakeFloppy(Work + "/b.img");
    PutTree(disk, tree, Work);
    FreeDosMachine machine(Work + "/machine");
    machine.AttachFloppy(disk, false);
    // The environment DOS copies for the program takes a little of the gap.
    machine.Line("A:\\HOLDMEM.COM " + std::to_string(MemoryKb("VOSKER.COM") + 1));
    // HOLDMEM has to come before this run, because it takes the memory away that the program must
    // do without. Its argument is the number of KB left free.
    int run = machine.Run('B', "", "VOSKER.COM", "\r\n");
    // CHECKMEM reports on memory as the run before left it, so no other program may run between
    // the two.
    int check = machine.Run('A', "", "CHECKMEM.COM", "");
    ASSERT_TRUE(machine.Boot());
    DosRun dos = machine.Result(run);
    EXPECT_EQ(dos.ExitCode, "0");
    EXPECT_NE(dos.Output.find("Erasing B:\\A\\B\\C\\D\\E\\F\\G\\H\\I\\J\\K\\L\\M\\N\\O\\P\\Q\\R\\S\\T\\U\\V\\W\\X\\Y\\Z"
                              "\\A\\B\\C\\D\\E\\F\\X.BAK\r\n"),
              std::string::npos)
        << dos.Output;
    CompareVosker(dos, 'B', "", disk, true);
    // Nothing above the program's block changed, and its stack kept the
    // margin that com.ld promises beyond the deepest walk.
    DosRun memory = machine.Result(check);
    // The first 20 characters are the 18 of the text and its line end. ASSERT, because the number
    // parsed next comes from the same report.
    ASSERT_EQ(memory.Output.substr(0, 20), "HELD MEMORY INTACT\r\n") << memory.Output;
    // "STACK UNUSED " is 13 characters long, so the number starts right behind it.
    int unused = std::stoi(memory.Output.substr(memory.Output.find("STACK UNUSED ") + 13));
    EXPECT_GE(unused, 2048) << "stack bytes the deepest walk left unused";
    printf("deepest walk: %d bytes of the stack unused\n", unused);
}

TEST_F(FreeDos, InstallLeavesTheSameAcadPgpAsTheLinuxBuildOnEveryByteCase) {
    // Each case in a directory of its own on one disk, all in one machine.
    const std::vector<ByteCase> cases = InstallByteCases();
    DosTree tree;
    // The directories are numbered by the index of the case, and the later loops build the same
    // name from the same index to find its run and its file.
    for (size_t i = 0; i < cases.size(); ++i) {
        std::string directory = "CASE" + std::to_string(i);
        tree.push_back({directory + "/", "", ""});
        tree.push_back({directory + "/ACAD.PGP", cases[i].Before, ""});
    }
    MakeLinuxTree(tree);
    Disk disk = MakeHardDisk(Work + "/c.img");
    PutTree(disk, tree, Work);
    FreeDosMachine machine(Work + "/machine");
    machine.AttachHardDisk(disk);
    std::vector<int> runs;
    for (size_t i = 0; i < cases.size(); ++i)
        runs.push_back(machine.Run('C', "CASE" + std::to_string(i), "INSTALL.COM", ""));
    // The results are read from the images, so the single boot has to be over before the loop
    // compares anything.
    ASSERT_TRUE(machine.Boot());
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].Shows);
        std::string directory = "CASE" + std::to_string(i);
        ProgramOptions options;
        options.Directory = Host(directory);
        ProgramRun native = RunProgramOnce(INSTALL_PROGRAM, options);
        DosRun dos = machine.Result(runs[i]);
        EXPECT_EQ(dos.ExitCode, std::to_string(native.ExitCode));
        EXPECT_EQ(dos.Output, native.Output);
        EXPECT_EQ(DiskFile(disk, directory + "/ACAD.PGP"), ReadHostFile(directory + "/ACAD.PGP"));
        // The file is checked twice: against the Linux result, and here against the table, so that
        // both builds sharing one mistake still fails. Unchanged is a marker for "the same bytes
        // as before", not expected content.
        EXPECT_EQ(DiskFile(disk, directory + "/ACAD.PGP"),
                  cases[i].After == Unchanged ? cases[i].Before : cases[i].After);
    }
    // The last check is over names: a temporary file left behind by just one of the two builds
    // shows here.
    EXPECT_EQ(DiskTree(disk, Work), Tree());
}

TEST_F(FreeDos, TooLittleMemoryEndsBothProgramsWithOneLineAndTouchesNothing) {
    const DosTree tree = {{"A.BAK", "a", ""}, {"ACAD.PGP", "A,B\r\n", ""}};
    Disk disk = MakeFloppy(Work + "/b.img");
    PutTree(disk, tree, Work);
    int vosker = MemoryKb("VOSKER.COM");
    int install = MemoryKb("INSTALL.COM");
    FreeDosMachine machine(Work + "/machine");
    machine.AttachFloppy(disk, false);
    // One KB less than the smaller of the two needs, so that a single gap is too small for both.
    // With needs of 20 and 16 KB it would be 15.
    machine.Line("A:\\HOLDMEM.COM " + std::to_string(std::min(vosker, install) - 1));
    int voskerRun = machine.Run('B', "", "VOSKER.COM", "\r\n");
    // Checked after each program, so that damage to the held memory can be laid to the one that
    // ran just before.
    int firstCheck = machine.Run('A', "", "CHECKMEM.COM", "");
    int installRun = machine.Run('B', "", "INSTALL.COM", "");
    int secondCheck = machine.Run('A', "", "CHECKMEM.COM", "");
    ASSERT_TRUE(machine.Boot());
    const struct {
        int Run;
        int Kb;
    } runs[] = {{voskerRun, vosker}, {installRun, install}};
    for (const auto& r : runs) {
        DosRun dos = machine.Result(r.Run);
        // Each message has to name that program's own need, which is why the table carries the KB
        // next to the run.
        EXPECT_EQ(dos.Output, Crlf({"This program needs " + std::to_string(r.Kb) + " KB of free memory."}));
        EXPECT_EQ(dos.ExitCode, "4");
    }
    for (int check : {firstCheck, secondCheck})
        EXPECT_EQ(machine.Result(check).Output.substr(0, 20), "HELD MEMORY INTACT\r\n");
    EXPECT_EQ(DiskTree(disk, Work), (std::vector<std::string>{"A.BAK", "ACAD.PGP"}));
    EXPECT_EQ(DiskFile(disk, "ACAD.PGP"), "A,B\r\n");
}

TEST_F(FreeDos, DosBefore3EndsBothProgramsWithOneLineAndDos3RunsThem) {
    const DosTree tree = {{"A.BAK", "a", ""}, {"ACAD.PGP", "A,B\r\n", ""}};
    const std::string tooOld = Crlf({"This program needs DOS 3.0 or later."});
    // Both programs share the expected exit code of a version. Under 2.11 both files stay; under
    // 3.00 A.BAK is erased, and the installation leaves ACAD.PGP and no temporary file.
    const struct {
        const char* Version;
        std::string Vosker;
        std::string Install;
        const char* ExitCode;
        std::vector<std::string> Left;
    } cases[] = {
        {"2.11", tooOld, tooOld, "4", {"A.BAK", "ACAD.PGP"}},
        {"3.00", VoskerDialogue({"B:\\A.BAK"}, "Erased 1 *.BAK files using 1 bytes of disk drive space"),
         InstallBanner + Crlf({"Installation Complete"}), "0", {"ACAD.PGP"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Version);
        // Disk and machine are made anew for each version: a successful run changes the disk, and
        // the reported version is written into the machine's own boot floppy.
        Disk disk = MakeFloppy(Work + "/b.img");
        PutTree(disk, tree, Work);
        FreeDosMachine machine(Work + "/machine");
        machine.ReportDosVersion(c.Version);
        machine.AttachFloppy(disk, false);
        int vosker = machine.Run('B', "", "VOSKER.COM", "\r\n");
        int install = machine.Run('B', "", "INSTALL.COM", "");
        ASSERT_TRUE(machine.Boot());
        EXPECT_EQ(machine.Result(vosker).Output, c.Vosker);
        EXPECT_EQ(machine.Result(vosker).ExitCode, c.ExitCode);
        EXPECT_EQ(machine.Result(install).Output, c.Install);
        EXPECT_EQ(machine.Result(install).ExitCode, c.ExitCode);
        EXPECT_EQ(DiskTree(disk, Work), c.Left);
    }
}

TEST_F(FreeDos, AWriteProtectedDiskFailsEveryChangeAndLosesNothing) {
    const DosTree tree = {{"A.BAK", "a", ""}, {"SUB/", "", ""}, {"SUB/B.BAK", "bb", ""}, {"ACAD.PGP", "A,B\r\n", ""}};
    Disk disk = MakeFloppy(Work + "/b.img");
    PutTree(disk, tree, Work);
    FreeDosMachine machine(Work + "/machine");
    machine.AttachFloppy(disk, true);
    int vosker = machine.Run('B', "", "VOSKER.COM", "\r\n");
    int install = machine.Run('B', "", "INSTALL.COM", "");
    ASSERT_TRUE(machine.Boot());
    DosRun erase = machine.Result(vosker);
    // Files that cannot be erased are neither listed nor counted, and the run still ends with 0.
    // The installer, in contrast, reports the failure and ends with 2.
    EXPECT_EQ(erase.Output, VoskerDialogue({}, "Erased 0 *.BAK files using 0 bytes of disk drive space"));
    EXPECT_EQ(erase.ExitCode, "0");
    DosRun copy = machine.Result(install);
    EXPECT_EQ(copy.Output,
              InstallBanner + Crlf({"Cannot create TEMP.PG$ (DOS error 150) - ACAD.PGP was not modified."}));
    EXPECT_EQ(copy.ExitCode, "2");
    // The tree is read from the image file on the host, so it shows the disk itself and not what
    // DOS believed about it.
    EXPECT_EQ(DiskTree(disk, Work), (std::vector<std::string>{"A.BAK", "ACAD.PGP", "SUB/", "SUB/B.BAK"}));
    EXPECT_EQ(DiskFile(disk, "ACAD.PGP"), "A,B\r\n");
}

TEST_F(FreeDos, ADiskThatFillsDuringTheCopyLeavesAcadPgpAsItWas) {
    std::string pgp;
    // A line is about 31 bytes, "CMD0,PROGRAM /SWITCH,30000,,0" and its line end, so the loop
    // stops just past 40000 bytes, about four times the room left below.
    for (int line = 0; pgp.size() < 40000; ++line)
        pgp += "CMD" + std::to_string(line) + ",PROGRAM /SWITCH,30000,,0\r\n";
    Disk disk = MakeFloppy(Work + "/b.img");
    PutTree(disk, {{"ACAD.PGP", pgp, ""}}, Work);
    // Room for a quarter of the copy.
    PutTree(disk, {{"FILLER.DAT", std::string(static_cast<size_t>(DiskFree(disk) - 10240), 'f'), ""}}, Work);
    // Taken after the filler and before the run. The same number at the end shows that the space
    // of the partial copy was given back and not merely its name removed.
    long free = DiskFree(disk);
    FreeDosMachine machine(Work + "/machine");
    machine.AttachFloppy(disk, false);
    // Has to be started before the installer whose writes it counts; the later call with /R prints
    // the counts.
    machine.Line("A:\\WATCHWR.COM");
    int install = machine.Run('B', "", "INSTALL.COM", "");
    int writes = machine.Run('A', "", "WATCHWR.COM /R", "");
    ASSERT_TRUE(machine.Boot());
    DosRun copy = machine.Result(install);
    EXPECT_EQ(copy.Output,
              InstallBanner + Crlf({"Cannot write TEMP.PG$ (DOS error 101) - ACAD.PGP was not modified."}));
    EXPECT_EQ(copy.ExitCode, "2");
    // The short write was the last one handed to DOS.
    EXPECT_EQ(machine.Result(writes).Output, Crlf({"FAILED WRITES 1", "WRITES AFTER A FAILED ONE 0"}));
    EXPECT_EQ(DiskFile(disk, "ACAD.PGP"), pgp);
    // The cleanup is checked apart from ACAD.PGP, since an intact original alone would not show a
    // partial copy left beside it.
    EXPECT_FALSE(DiskHas(disk, "TEMP.PG$"));
    EXPECT_EQ(DiskFree(disk), free);
}

// The rows of the screen from the banner's first line on.
std::vector<std::string> FromBanner(const std::vector<std::string>& screen) {
    std::string first = Banner[0];
    while (!first.empty() && first.back() == ' ')
        first.pop_back();
    // Screen rows come without trailing blanks, so the banner line is cut the same way before it
    // is looked for. If it is not there the result is empty, which the caller's size check
    // catches.
    auto at = std::find(screen.begin(), screen.end(), first);
    return std::vector<std::string>(at, screen.end());
}

TEST_F(FreeDos, CtrlCTypedAtThePromptEndsVoskerWith255AndErasesNothing) {
    const DosTree tree = {{"A.BAK", "a", ""}, {"SUB/", "", ""}, {"SUB/B.BAK", "bb", ""}};
    Disk disk = MakeHardDisk(Work + "/c.img");
    PutTree(disk, tree, Work);
    FreeDosMachine machine(Work + "/machine");
    machine.AttachHardDisk(disk);
    // The last argument leaves input and output on the console: the break has to come from the
    // keyboard, and the prompt has to be on the screen to be waited for.
    int run = machine.Run('C', "", "VOSKER.COM", "", true);
    // PAUSE keeps the machine alive after the program has ended, so that its last screen can be
    // read. The Enter sent later releases it and lets the batch reach its end.
    machine.Line("PAUSE");
    machine.Start();
    ASSERT_TRUE(machine.WaitForScreen(Prompt));
    machine.SendKey("ctrl-c");
    ASSERT_TRUE(machine.WaitForScreen("Press any key"));
    std::vector<std::string> screen = FromBanner(machine.Screen());
    machine.SendKey("ret");
    ASSERT_TRUE(machine.Finish());
    EXPECT_EQ(machine.Result(run).ExitCode, "255");
    // The banner, DOS's echo of the break, and nothing more of the program.
    ASSERT_GE(screen.size(), 7u);
    for (size_t row = 0; row < Banner.size(); ++row) {
        std::string line = Banner[row];
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
        EXPECT_EQ(screen[row], line);
    }
    EXPECT_EQ(screen[6], "^C");
    for (const std::string& row : screen)
        EXPECT_EQ(row.find("Searching"), std::string::npos) << row;
    EXPECT_EQ(DiskTree(disk, Work), (std::vector<std::string>{"A.BAK", "SUB/", "SUB/B.BAK"}));
}

TEST_F(FreeDos, CtrlCTypedDuringALongWalkStopsItAndEveryErasedFileWasListed) {
    // The walk order: D00's files in their order, then D01's, and so on.
    DosTree tree;
    // Keeps the files in the order they go onto the disk, which is the order the walk is expected
    // to take. With 100 directories of 10 files the break has 1000 erases to land in.
    std::vector<std::string> order;
    for (int directory = 0; directory < 100; ++directory) {
        char name[8];
        snprintf(name, sizeof name, "D%02d", directory);
        tree.push_back({std::string(name) + "/", "", ""});
        for (int file = 0; file < 10; ++file) {
            std::string path = std::string(name) + "/F" + std::to_string(file) + ".BAK";
            tree.push_back({path, "x", ""});
            order.push_back(path);
        }
    }
    Disk disk = MakeHardDisk(Work + "/c.img");
    PutTree(disk, tree, Work);
    FreeDosMachine machine(Work + "/machine");
    machine.AttachHardDisk(disk);
    int run = machine.Run('C', "", "VOSKER.COM", "", true);
    machine.Line("PAUSE");
    machine.Start();
    ASSERT_TRUE(machine.WaitForScreen(Prompt));
    machine.SendKey("ret");
    // Waits for the first erased file to be listed, so that the break falls into the walk and not
    // before it.
    ASSERT_TRUE(machine.WaitForScreen("Erasing C:\\D00\\"));
    machine.SendKey("ctrl-c");
    ASSERT_TRUE(machine.WaitForScreen("Press any key"));
    // Holds just the last 25 rows, so earlier file names have scrolled away. The newest ones are
    // still there, and those are what the end of the walk is judged by.
    std::vector<std::string> screen = machine.Screen();
    machine.SendKey("ret");
    ASSERT_TRUE(machine.Finish());
    EXPECT_EQ(machine.Result(run).ExitCode, "255");
    std::vector<std::string> left = DiskTree(disk, Work);
    size_t erased = 0;
    // Counts the files gone from the front of the list. If D00 is empty and F0 to F2 of D01 are
    // gone, the count is 13 and order[12], D01/F2.BAK, was the last one erased.
    while (erased < order.size() && std::find(left.begin(), left.end(), order[erased]) == left.end())
        ++erased;
    ASSERT_GT(erased, 0u);
    // If all 1000 were gone the break came too late and the checks below would prove nothing.
    ASSERT_LT(erased, order.size()) << "the walk ended before the break";
    // What is left is exactly what the walk had not reached.
    for (size_t i = erased; i < order.size(); ++i)
        EXPECT_NE(std::find(left.begin(), left.end(), order[i]), left.end()) << order[i];
    // The last file erased was the last one listed, each listed once, and no
    // totals followed.
    std::string last;
    std::vector<std::string> listed;
    for (const std::string& row : screen) {
        // Position 0 makes rfind a test for a prefix. The totals start with "Erased ", the lines
        // of single files with "Erasing ".
        EXPECT_NE(row.rfind("Erased ", 0), 0u) << row;
        if (row.rfind("Erasing C:\\", 0) != 0)
            continue;
        EXPECT_EQ(std::find(listed.begin(), listed.end(), row), listed.end()) << row << " listed twice";
        listed.push_back(row);
        // "Erasing C:\" is 11 characters long, which leaves the path below the root.
        last = row.substr(11);
    }
    std::string expected = order[erased - 1];
    // The tree is written with "/" and DOS prints "\", so one side has to be turned before they
    // can be compared.
    std::replace(expected.begin(), expected.end(), '/', '\\');
    EXPECT_EQ(last, expected) << testing::PrintToString(screen);
    EXPECT_NE(std::find(screen.begin(), screen.end(), "^C"), screen.end());
}

// Ctrl-C typed at chosen moments of install (BREAKAT puts it into the
// keyboard buffer once a DOS call of the run has returned), with BREAK ON,
// where DOS looks for it at every call, and with BREAK OFF, where it looks
// only at console input and output. Before the erase of ACAD.PGP a break
// ends the run with 255, ACAD.PGP as it was and no TEMP.PG$; from the erase
// on it is held and dropped, and the run ends installed with exit code 0.
// The screen shows DOS's echo of the break and the one message that
// matches the exit code.
TEST_F(FreeDos, CtrlCAtEveryStepOfInstallLeavesAcadPgpIntactOrInstalledAndSaysWhich) {
    std::string pgp;
    for (int line = 0; pgp.size() < 600; ++line)
        pgp += "CMD" + std::to_string(line) + ",PROGRAM /SWITCH,30000,,0\r\n";
    // The same moment can end both ways: a break after the create of TEMP.PG$ (3C, 1) ends the run
    // under BREAK ON, but under BREAK OFF it goes unnoticed until the run is past the erase, and
    // the installation completes. Nth counts the calls of one function, so "3F 2" means the second
    // read.
    const struct {
        const char* After;
        const char* Function;  // hex
        int Nth;
        bool BreakOn;
        bool Installed;
    } cases[] = {
        {"the create of TEMP.PG$", "3C", 1, true, false},
        {"the second read of ACAD.PGP", "3F", 2, true, false},
        {"the close of TEMP.PG$", "3E", 2, true, false},
        {"the erase of ACAD.PGP", "41", 1, true, true},
        {"the rename of TEMP.PG$", "56", 1, true, true},
        {"the create of TEMP.PG$", "3C", 1, false, true},
        {"the second read of ACAD.PGP", "3F", 2, false, true},
        {"the erase of ACAD.PGP", "41", 1, false, true},
        {"the rename of TEMP.PG$", "56", 1, false, true},
    };
    const size_t count = sizeof cases / sizeof cases[0];
    Disk disk = MakeHardDisk(Work + "/c.img");
    DosTree tree;
    // A directory for each case, so that one that installs does not change the file the next one
    // starts from.
    for (size_t i = 0; i < count; ++i) {
        tree.push_back({"D" + std::to_string(i) + "/", "", ""});
        tree.push_back({"D" + std::to_string(i) + "/ACAD.PGP", pgp, ""});
    }
    PutTree(disk, tree, Work);
    FreeDosMachine machine(Work + "/machine");
    machine.AttachHardDisk(disk);
    std::vector<int> runs;
    for (size_t i = 0; i < count; ++i) {
        // A cleared screen holds the output of this case alone, which is what allows comparing it
        // from the first row.
        machine.Line("CLS");
        machine.Line(cases[i].BreakOn ? "BREAK ON" : "BREAK OFF");
        machine.Line(std::string("A:\\BREAKAT.COM ") + cases[i].Function + " " + std::to_string(cases[i].Nth));
        runs.push_back(machine.Run('C', "D" + std::to_string(i), "INSTALL.COM", "", true));
        // Sets BREAK back, so that a case with BREAK OFF does not change how the lines after it
        // behave.
        machine.Line("BREAK ON");
        // The number in the marker tells the cases apart; the PAUSE behind it holds the screen
        // until it has been read.
        machine.Line("ECHO CASE " + std::to_string(i) + " DONE");
        machine.Line("PAUSE");
    }
    machine.Start();
    std::vector<std::vector<std::string>> screens;
    for (size_t i = 0; i < count; ++i) {
        std::string done = "CASE " + std::to_string(i) + " DONE";
        // Leaves the loop rather than the test, so that Finish still collects the machine. The
        // count of screens checked afterwards then fails.
        if (!machine.WaitForScreen(done))
            break;
        std::vector<std::string> screen = machine.Screen();
        auto end = std::find(screen.begin(), screen.end(), done);
        // Cut before the marker, which leaves only what the installer and DOS printed.
        screens.push_back(std::vector<std::string>(screen.begin(), end));
        machine.SendKey("ret");
    }
    ASSERT_TRUE(machine.Finish());
    ASSERT_EQ(screens.size(), count);
    const std::vector<std::string> banner = {"", "Installation for TORQIN! Ver 2.5",
                                             "Adds the TORQIN! commands to the ACAD.PGP of this directory", ""};
    for (size_t i = 0; i < count; ++i) {
        const auto& c = cases[i];
        std::string where = std::string("Ctrl-C after ") + c.After + (c.BreakOn ? ", BREAK ON" : ", BREAK OFF");
        std::string directory = "D" + std::to_string(i) + "/";
        std::vector<std::string> expected = banner;
        expected.push_back("^C");
        if (c.Installed)
            expected.push_back("Installation Complete");
        // The whole screen is compared, so a second message, or one that contradicts the exit
        // code, fails as well.
        EXPECT_EQ(screens[i], expected) << where;
        EXPECT_EQ(machine.Result(runs[i]).ExitCode, c.Installed ? "0" : "255") << where;
        // A finished installation is the old file with the entries added behind it, and a broken
        // one is the old file byte for byte.
        EXPECT_EQ(DiskFile(disk, directory + "ACAD.PGP"), c.Installed ? pgp + Entries : pgp) << where;
        EXPECT_FALSE(DiskHas(disk, directory + "TEMP.PG$")) << where;
    }
}

// VOSKER > C:\LOG.BAK: the log that standard output is written to is
// never erased, so it is not counted and holds every line; a LOG.BAK of
// another directory is erased as any backup.
TEST_F(FreeDos, VoskerNeverErasesTheFileItsOutputGoesTo) {
    // The log is left out of the count: in the first case 1 + 2 = 3 bytes. In the second the old
    // LOG.BAK of the root is counted too, 1 + 3 + 2 = 6, because sharing the log's name does not
    // keep a file.
    const struct {
        const char* Shows;
        const char* Log;
        DosTree Tree;
        std::vector<std::string> Erased;
        const char* Totals;
        std::vector<std::string> Left;
    } cases[] = {
        {"the log in the root", "LOG.BAK", {{"A.BAK", "a", ""}, {"SUB/", "", ""}, {"SUB/B.BAK", "bb", ""}},
         {"C:\\A.BAK", "C:\\SUB\\B.BAK"}, "Erased 2 *.BAK files using 3 bytes of disk drive space",
         {"LOG.BAK", "SUB/"}},
        {"the log in SUB beside a LOG.BAK in the root", "SUB/LOG.BAK",
         {{"A.BAK", "a", ""}, {"LOG.BAK", "old", ""}, {"SUB/", "", ""}, {"SUB/B.BAK", "bb", ""}},
         {"C:\\A.BAK", "C:\\LOG.BAK", "C:\\SUB\\B.BAK"}, "Erased 3 *.BAK files using 6 bytes of disk drive space",
         {"SUB/", "SUB/LOG.BAK"}},
    };
    for (const auto& c : cases) {
        // Made anew for each case, since the run before has erased files and left its log.
        Disk disk = MakeHardDisk(Work + "/c.img");
        PutTree(disk, c.Tree, Work);
        FreeDosMachine machine(Work + "/machine");
        machine.AttachHardDisk(disk);
        std::string log = std::string("C:\\") + c.Log;
        std::replace(log.begin(), log.end(), '/', '\\');
        // Both trees have a SUB to start in. In the first case the log then lies outside the
        // current directory, so it has to be recognised by more than a bare name.
        int run = machine.Run('C', "SUB", "VOSKER.COM", "\r\n", false, log);
        ASSERT_TRUE(machine.Boot()) << c.Shows;
        EXPECT_EQ(machine.Result(run).ExitCode, "0") << c.Shows;
        EXPECT_EQ(DiskTree(disk, Work), c.Left) << c.Shows;
        // Read from the disk under test, because a run with its output sent elsewhere leaves no
        // OUT file for Result.
        EXPECT_EQ(DiskFile(disk, c.Log), VoskerDialogue(c.Erased, c.Totals)) << c.Shows;
    }
}

TEST_F(FreeDos, BreakAndCriticalErrorEntriesWorkAsFreeDosDrivesThem) {
    // The lines the three cases have in common, in the order HOOKTEST prints them. The break check
    // comes last, so the third case puts its extra line between the two parts.
    const std::string passed =
        Crlf({"PASS critical error answered fail", "PASS critical error kept DOS's registers and stack",
              "PASS erase reported drive not ready as 152", "PASS a later failure has DOS's own code",
              "PASS an error DOS cannot fail still fails the call as 152", "PASS the program goes on after it"});
    const std::string breakKept = Crlf({"PASS a break on DOS's stack kept every register and the stack"});
    Disk disk = MakeFloppy(Work + "/b.img");
    FreeDosMachine machine(Work + "/machine");
    // Write-protected for the third case, whose create on B: has to meet a critical error raised
    // by the drive itself.
    machine.AttachFloppy(disk, true);
    const struct {
        const char* Shows;
        const char* Input;
        std::string Output;
        const char* ExitCode;
    } cases[] = {
        {"a break ends the program through the end path", "BREAK\r\n", passed + breakKept, "255"},
        {"a break during the end path of a normal end changes nothing", "END\r\n", passed + breakKept, "0"},
        {"a real write-protected disk fails the create with 150", "B:\\HOOK.TXT\r\n",
         passed + Crlf({"PASS a real critical error fails the create as 150"}) + breakKept, "0"},
    };
    std::vector<int> runs;
    // The input chooses what HOOKTEST does at its end: BREAK, END, or the path of a file to
    // create. One boot serves all three.
    for (const auto& c : cases)
        runs.push_back(machine.Run('A', "", "HOOKTEST.COM", c.Input));
    ASSERT_TRUE(machine.Boot());
    for (size_t i = 0; i < runs.size(); ++i) {
        DosRun run = machine.Result(runs[i]);
        EXPECT_EQ(run.Output, cases[i].Output) << cases[i].Shows;
        EXPECT_EQ(run.ExitCode, cases[i].ExitCode) << cases[i].Shows;
    }
    // The failed create must leave no HOOK.TXT, so the floppy is still as empty as it was made.
    EXPECT_EQ(DiskTree(disk, Work), std::vector<std::string>{});
}

}  // namespace
