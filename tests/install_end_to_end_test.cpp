// install as a user runs it: a real ACAD.PGP on a temporary drive, the
// exact bytes it holds afterwards, what the program says and its exit code.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "install_cases.h"
#include "support.h"

namespace {

const std::string Banner =
    Crlf({"", "Installation for TORQIN! Ver 2.5", "Adds the TORQIN! commands to the ACAD.PGP of this directory", ""});

const std::string Complete = Banner + "Installation Complete\r\n";
const std::string Installed = Banner + "TORQIN! has been installed already. ACAD.PGP was not modified.\r\n";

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
        ProgramOptions options;
        options.Directory = Root;
        options.Environment = {"ROOT=" + Root, "OUT=" + Outside("")};
        options.Wrapper = {"unshare", "--mount", "--propagation", "private", "sh", "-ec", script};
        return RunProgramOnce(INSTALL_PROGRAM, options);
    }

    bool CanMount() {
        if (geteuid() != 0)
            return false;
        ProgramRun probe = RunMounted("mount -t tmpfs none \"$OUT\" && umount \"$OUT\" && echo yes; exit 0");
        return probe.Output.find("yes") != std::string::npos;
    }
};

TEST_F(Install, CopiesEveryLineAsDosReadsItAndAppendsTheTenEntries) {
    for (const ByteCase& c : InstallByteCases()) {
        MakeFile("ACAD.PGP", c.Before);
        ProgramRun run = Run();
        bool refused = c.After == Unchanged;
        EXPECT_EQ(run.ExitCode, refused ? 1 : 0) << c.Shows;
        EXPECT_EQ(run.Output, refused ? Installed : Complete) << c.Shows;
        EXPECT_EQ(ReadHostFile("ACAD.PGP"), refused ? c.Before : c.After) << c.Shows;
        EXPECT_EQ(Tree(), (std::vector<std::string>{"ACAD.PGP"})) << c.Shows;
    }
}

TEST_F(Install, RunsOnlyOncePerAcadPgp) {
    MakeFile("ACAD.PGP", ";; my commands\r\nNOTEPAD,notepad,0,File: ,0\r\n");
    ASSERT_EQ(Run().ExitCode, 0);
    std::string installed = ReadHostFile("ACAD.PGP");
    EXPECT_EQ(installed, ";; my commands\r\nNOTEPAD,notepad,0,File: ,0\r\n" + Entries);
    ProgramRun again = Run();
    EXPECT_EQ(again.ExitCode, 1);
    EXPECT_EQ(again.Output, Installed);
    EXPECT_EQ(ReadHostFile("ACAD.PGP"), installed);
}

TEST_F(Install, RefusesWithoutAcadPgpAndCreatesNothing) {
    MakeDirectory("acad.pgp.d");
    ProgramRun run = Run();
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_EQ(run.Output, Banner + "Unable to open the file ACAD.PGP - Cannot continue\r\n");
    EXPECT_EQ(Tree(), (std::vector<std::string>{"acad.pgp.d/"}));
}

TEST_F(Install, AStaleTempPgIsEmptiedAndNeverLeftBehind) {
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
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    if (root) {
        EXPECT_EQ(st.st_uid, 4321u);
        EXPECT_EQ(st.st_gid, 4321u);
    }
}

TEST_F(Install, AReadOnlyAcadPgpStaysAsItWas) {
    MakeFile("ACAD.PGP", "A\r\n");
    MakeReadOnly("ACAD.PGP");
    ProgramRun run = Run();
    EXPECT_EQ(run.ExitCode, 2);
    EXPECT_EQ(run.Output, Banner + "Unable to replace ACAD.PGP (DOS error 5) - ACAD.PGP was not modified.\r\n");
    EXPECT_EQ(ReadHostFile("ACAD.PGP"), "A\r\n");
    EXPECT_EQ(Tree(), (std::vector<std::string>{"ACAD.PGP"}));
}

TEST_F(Install, InstallsWhenStandardOutputIsClosed) {
    MakeFile("ACAD.PGP", "A\r\n");
    ProgramOptions options;
    options.Directory = Root;
    options.CloseOutput = true;
    ProgramRun run = RunProgramOnce(INSTALL_PROGRAM, options);
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_EQ(ReadHostFile("ACAD.PGP"), "A\r\n" + Entries);
    EXPECT_EQ(Tree(), (std::vector<std::string>{"ACAD.PGP"}));
}

TEST_F(Install, AReadOnlyDriveLeavesAcadPgpAsItWas) {
    if (!CanMount())
        GTEST_SKIP() << "needs root and a private mount namespace";
    MakeFile("ACAD.PGP", "A\r\n");
    ProgramRun run = RunMounted("mount --bind \"$ROOT\" \"$ROOT\"; mount -o remount,ro,bind \"$ROOT\"; cd \"$ROOT\"; exec \"$0\"");
    EXPECT_EQ(run.ExitCode, 2);
    EXPECT_EQ(run.Output, Banner + "Cannot create TEMP.PG$ (DOS error 150) - ACAD.PGP was not modified.\r\n");
    EXPECT_EQ(ReadHostFile("ACAD.PGP"), "A\r\n");
    EXPECT_EQ(Tree(), (std::vector<std::string>{"ACAD.PGP"}));
}

TEST_F(Install, ADiskThatFillsDuringTheCopyLeavesAcadPgpAsItWas) {
    if (!CanMount())
        GTEST_SKIP() << "needs root and a private mount namespace";
    std::string definitions;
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
    EXPECT_EQ(ReadWholeFile(Outside("exit")), "2\n");
    EXPECT_EQ(run.Output, Banner + "Cannot write TEMP.PG$ (DOS error 101) - ACAD.PGP was not modified.\r\n");
    EXPECT_EQ(ReadWholeFile(Outside("result/ACAD.PGP")), definitions);
    struct stat st;
    EXPECT_NE(stat(Outside("result/TEMP.PG$").c_str(), &st), 0) << "TEMP.PG$ was left behind";
}

}  // namespace
