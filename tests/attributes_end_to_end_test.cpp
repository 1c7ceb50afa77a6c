// vosker and install on files whose stored DOS attributes cannot be read:
// broken or cut values, a value longer than any DOS layer writes, a file
// whose attributes the user may not read. Nothing of them is erased or
// replaced, and a directory of that kind is walked as a hidden one.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "host_files.h"
#include "program_runs.h"
#include "temporary_drive.h"
#include "texts.h"
#include "vosker_dialogue.h"

namespace {

using namespace std::string_literals;

using UnreadableAttributes = TemporaryDrive;

ProgramRun RunVosker(const std::string& program, const std::string& directory,
                     const std::vector<std::string>& wrapper = {}) {
    ProgramOptions options;
    options.Directory = directory;
    options.Input = "\r\n";
    options.Wrapper = wrapper;
    return RunProgramOnce(program, options);
}

TEST_F(UnreadableAttributes, VoskerKeepsEveryBackupWhoseAttributesItCannotRead) {
    const struct {
        const char* Name;
        std::string Value;
    } unreadable[] = {
        {"BROKEN.BAK", "0x"s},
        {"WORD.BAK", "archive"s},
        {"CUT.BAK", "\0\0\5\0\5\0\0\0\x11\0\0\0\x20\0\0\0\0\0\0\0\0\0\0"s},
        {"ONEBYTE.BAK", "\x20"s},
        {"LONG.BAK", "0x20" + std::string(300, '\0')},
    };
    for (const auto& u : unreadable) {
        MakeFile(u.Name, "keep");
        SetStoredAttributes(u.Name, u.Value);
    }
    MakeFile("READABLE.BAK", "1");
    SetStoredAttributes("READABLE.BAK", "\0\0\5\0\5\0\0\0\x11\0\0\0\x20\0\0\0\0\0\0\0\0\0\0\0"s);
    // A directory whose value cannot be read is entered at the top level
    // only, as a hidden one would be.
    MakeDirectory("top");
    SetStoredAttributes("top", "0x");
    MakeFile("top/in.bak", "22");
    MakeDirectory("sub");
    MakeDirectory("sub/deep");
    SetStoredAttributes("sub/deep", "0x");
    MakeFile("sub/deep/in.bak", "keep");
    ProgramRun run = RunVosker(VOSKER_PROGRAM, Root);
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_EQ(run.Output, VoskerDialogue(InOutputOrder(run.Output, {"C:\\READABLE.BAK", "C:\\TOP\\IN.BAK"}),
                                         "Erased 2 *.BAK files using 3 bytes of disk drive space"));
    EXPECT_EQ(Tree(), (std::vector<std::string>{"BROKEN.BAK", "CUT.BAK", "LONG.BAK", "ONEBYTE.BAK", "WORD.BAK", "sub/",
                                                "sub/deep/", "sub/deep/in.bak", "top/"}));
}

TEST_F(UnreadableAttributes, AUserWhoMayNotReadTheAttributesDoesNotEraseTheFile) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to run vosker as another user";
    ASSERT_EQ(chmod(Base.c_str(), 0755), 0);
    ASSERT_EQ(chmod(Root.c_str(), 0777), 0);
    // Only root may read these; anyone may remove them from the directory.
    MakeFile("secret.bak", "keep");
    SetStoredAttributes("secret.bak", "0x20");
    ASSERT_EQ(chmod(Host("secret.bak").c_str(), 0600), 0);
    MakeFile("open.bak", "1");
    SetStoredAttributes("open.bak", "0x20");
    // A copy of the program that the other user may run wherever the build lies.
    std::string program = Outside("vosker");
    WriteHostFile(program, ReadWholeFile(VOSKER_PROGRAM));
    ASSERT_EQ(chmod(program.c_str(), 0755), 0);
    ProgramRun run = RunVosker(program, Root, {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    ASSERT_NE(run.ExitCode, 127) << "setpriv is missing: " << run.Errors;
    EXPECT_EQ(run.ExitCode, 0) << run.Errors;
    EXPECT_EQ(run.Output, VoskerDialogue({"C:\\OPEN.BAK"}, "Erased 1 *.BAK files using 1 bytes of disk drive space"));
    EXPECT_EQ(Tree(), (std::vector<std::string>{"secret.bak"}));
    EXPECT_EQ(ReadHostFile("secret.bak"), "keep");
}

TEST_F(UnreadableAttributes, InstallLeavesAnAcadPgpWhoseAttributesItCannotReadAsItWas) {
    MakeFile("ACAD.PGP", "A\r\n");
    SetStoredAttributes("ACAD.PGP", "0x2z"s);
    ProgramOptions options;
    options.Directory = Root;
    ProgramRun run = RunProgramOnce(INSTALL_PROGRAM, options);
    EXPECT_EQ(run.ExitCode, 2);
    EXPECT_EQ(run.Output, Crlf({"", "Installation for TORQIN! Ver 2.5",
                                "Adds the TORQIN! commands to the ACAD.PGP of this directory", "",
                                "Unable to replace ACAD.PGP (DOS error 5) - ACAD.PGP was not modified."}));
    EXPECT_EQ(ReadHostFile("ACAD.PGP"), "A\r\n");
    EXPECT_EQ(Tree(), (std::vector<std::string>{"ACAD.PGP"}));
}

}  // namespace
