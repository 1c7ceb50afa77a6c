// Both programs on the Linux systems still in service: a kernel without
// getxattrat (before 6.13) in a mount namespace without /proc, as in a
// chroot or a minimal container, where the stored DOS attributes must still
// be read, and a system where no call may read them, which the user is told
// of; and a drive on which a run was killed in the middle of an erase,
// whose file a later run puts back and finds. (The suites run once more
// without openat2 too: tests/without-openat2.)
//
// These tests are heavy (a seccomp filter, strace, mount namespaces): they
// are built in the plain build only, and carry the ctest label "heavy".
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "install_cases.h"
#include "install_dialogue.h"
#include "program_runs.h"
#include "temporary_drive.h"
#include "vosker_dialogue.h"

namespace {

using namespace std::string_literals;

// getxattrat, under the number every architecture shares.
const std::string NoGetxattrat = "464";
const std::string NoAttributeCalls = "464," + std::to_string(SYS_fgetxattr);

const std::string NoAttributesLine = "C: attributes cannot be read here; every file is treated as read-only";


class OldSystems : public TemporaryDrive {
protected:
    // Runs `program` with the system calls `denied` refused (ENOSYS) and
    // /proc hidden under an empty tmpfs in a mount namespace of its own;
    // false (with the test skipped) where no namespace can be made.
    bool RunWithoutProc(const std::string& program, const std::string& denied, const std::string& input,
                        ProgramRun& run) {
        if (geteuid() != 0) {
            ADD_FAILURE() << "not root";
            return false;
        }
        ProgramOptions options;
        options.Directory = Root;
        options.Input = input;
        options.Wrapper = {DENY_CALLS_PROGRAM, denied, "unshare", "--mount", "--propagation", "private", "sh", "-c",
                           "mount -t tmpfs none /proc && ! test -e /proc/self && exec \"$0\""};
        run = RunProgramOnce(program, options);
        return true;
    }

    void MakeDrive() {
        MakeFile("plain.bak", "1");
        MakeFile("ro.bak", "keep");
        SetStoredAttributes("ro.bak", "0x21");
        MakeFile("junk.bak", "keep");
        SetStoredAttributes("junk.bak", "0x");
        MakeDirectory("sub");
        MakeFile("sub/deep.bak", "22");
        MakeFile("ACAD.PGP", "A\r\n");
    }
};

TEST_F(OldSystems, WithoutGetxattratAndProcTheStoredAttributesAreStillRead) {
    if (geteuid() != 0)
        GTEST_SKIP() << "a mount namespace needs root";
    MakeDrive();
    ProgramRun run;
    ASSERT_TRUE(RunWithoutProc(VOSKER_PROGRAM, NoGetxattrat, "\r\n", run));
    if (run.ExitCode != 0 && run.Output.empty())
        GTEST_SKIP() << "no mount namespace or seccomp filter here: " << run.Errors;
    EXPECT_EQ(run.ExitCode, 0) << run.Errors;
    EXPECT_EQ(run.Output, VoskerDialogue(InOutputOrder(run.Output, {"C:\\PLAIN.BAK", "C:\\SUB\\DEEP.BAK"}),
                                         "Erased 2 *.BAK files using 3 bytes of disk drive space"));
    EXPECT_EQ(run.Errors.find("attributes cannot be read"), std::string::npos) << run.Errors;
    EXPECT_EQ(Tree(), (std::vector<std::string>{"ACAD.PGP", "junk.bak", "ro.bak", "sub/"}));

    ASSERT_TRUE(RunWithoutProc(INSTALL_PROGRAM, NoGetxattrat, "", run));
    EXPECT_EQ(run.ExitCode, 0) << run.Errors;
    EXPECT_EQ(run.Output, InstallBanner + "Installation Complete\r\n");
    EXPECT_EQ(ReadHostFile("ACAD.PGP"), "A\r\n" + Entries);
}

TEST_F(OldSystems, WhereNoCallMayReadTheAttributesTheUserIsToldAndNothingIsErasedOrReplaced) {
    if (geteuid() != 0)
        GTEST_SKIP() << "a mount namespace needs root";
    MakeDrive();
    ProgramRun run;
    ASSERT_TRUE(RunWithoutProc(VOSKER_PROGRAM, NoAttributeCalls, "\r\n", run));
    if (run.ExitCode != 0 && run.Output.empty())
        GTEST_SKIP() << "no mount namespace or seccomp filter here: " << run.Errors;
    EXPECT_EQ(run.ExitCode, 0) << run.Errors;
    EXPECT_EQ(run.Output, VoskerDialogue({}, "Erased 0 *.BAK files using 0 bytes of disk drive space"));
    EXPECT_NE(run.Errors.find("\nvosker: warning: " + NoAttributesLine + "\n"), std::string::npos) << run.Errors;
    std::vector<std::string> before = {"ACAD.PGP", "junk.bak", "plain.bak", "ro.bak", "sub/", "sub/deep.bak"};
    EXPECT_EQ(Tree(), before);

    // install may not replace the ACAD.PGP whose protection it cannot know,
    // and removes its own TEMP.PG$ all the same.
    ASSERT_TRUE(RunWithoutProc(INSTALL_PROGRAM, NoAttributeCalls, "", run));
    EXPECT_EQ(run.ExitCode, 2) << run.Errors;
    EXPECT_EQ(run.Output, InstallBanner + "Unable to replace ACAD.PGP (DOS error 5) - ACAD.PGP was not modified.\r\n");
    EXPECT_NE(run.Errors.find(": warning: " + NoAttributesLine + "\n"), std::string::npos) << run.Errors;
    EXPECT_EQ(ReadHostFile("ACAD.PGP"), "A\r\n");
    EXPECT_EQ(Tree(), before);
}

TEST_F(OldSystems, AFileThatAKilledRunLeftAsideIsPutBackAndErasedByTheNext) {
    if (system("strace -V > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "strace is not installed";
    MakeDirectory("sub");
    MakeFile("sub/killed.bak", "123");
    MakeFile("sub/other.txt", "keep");
    // A run killed as it unlinks the file it renamed aside, on whichever
    // thread erases it.
    ProgramOptions options;
    options.Directory = Root;
    options.Input = "\r\n";
    options.Wrapper = {"strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=unlinkat", "-e",
                       "inject=unlinkat:signal=KILL:when=1"};
    ProgramRun run = RunProgramOnce(VOSKER_PROGRAM, options);
    ASSERT_EQ(run.ExitCode, -SIGKILL) << run.Errors;
    std::vector<std::string> left = Tree();
    ASSERT_EQ(left.size(), 3u);
    ASSERT_EQ(left[0], "sub/");
    ASSERT_EQ(left[1].rfind("sub/killed.bak.dos-erase-", 0), 0u) << left[1];
    EXPECT_EQ(ReadHostFile(left[1]), "123");
    // Names of that look that no erase makes stay as they are, and so does
    // a file left aside whose name another has taken since.
    MakeFile("sub/own.bak.dos-erase-1234", "mine");
    MakeFile("sub/own.bak.dos-erase-ABCDEF12", "mine");
    MakeFile("sub/taken.txt", "new");
    MakeFile("sub/taken.txt.dos-erase-0000abcd", "old");
    // The next run, with the read-ahead on, puts the file back before it
    // names the directory, and so sees it and erases it.
    options.Wrapper.clear();
    options.Environment = {"DOS_SEARCH_THREADS=4"};
    run = RunProgramOnce(VOSKER_PROGRAM, options);
    EXPECT_EQ(run.ExitCode, 0) << run.Errors;
    EXPECT_EQ(run.Output, VoskerDialogue({"C:\\SUB\\KILLED.BAK"}, "Erased 1 *.BAK files using 3 bytes of disk drive space"));
    EXPECT_EQ(Tree(), (std::vector<std::string>{"sub/", "sub/other.txt", "sub/own.bak.dos-erase-1234",
                                                "sub/own.bak.dos-erase-ABCDEF12", "sub/taken.txt",
                                                "sub/taken.txt.dos-erase-0000abcd"}));
    EXPECT_EQ(ReadHostFile("sub/taken.txt"), "new");
    EXPECT_EQ(ReadHostFile("sub/taken.txt.dos-erase-0000abcd"), "old");
}

}  // namespace
