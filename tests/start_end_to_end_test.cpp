// How both programs start on Linux: they refuse to run without a drive that
// the user named, answer --help and --version, and refuse arguments they do
// not know; each of these touches nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support.h"

namespace {

struct Program {
    const char* Name;
    const char* Path;
};

const Program Programs[] = {{"vosker", VOSKER_PROGRAM}, {"install", INSTALL_PROGRAM}};

// The fixture for both tests: SetUp fills the temporary drive and records its state, and
// ExpectUntouched compares the drive with that record after a run.
class Start : public TemporaryDrive {
protected:
    void SetUp() override {
        TemporaryDrive::SetUp();
        MakeFile("acad.pgp", "NOTEPAD,notepad,0,File to edit: ,0\r\n");
        MakeFile("plan.bak", "old");
        MakeDirectory("work");
        MakeFile("work/Drawing Final.bak", "older");
        // The record is taken last, because a file made after it would count as a change in each
        // later check. Before then holds "acad.pgp", "plan.bak", "work/" and "work/Drawing
        // Final.bak".
        Before = Tree();
        PgpBefore = ReadHostFile("acad.pgp");
    }

    // Runs a program in the drive root, with Enter typed, the mapping of
    // the drive left out unless `mapped`, and `environment` added.
    ProgramRun Run(const Program& program, bool mapped, const std::vector<std::string>& environment,
                   const std::vector<std::string>& arguments) {
        ProgramOptions options;
        options.Directory = Root;
        options.Input = "\r\n";
        options.Environment = environment;
        // TemporaryDrive::SetUp exports DOS_DRIVE_C, which each child inherits, so an unmapped run
        // has to take it out again. env does that and then becomes the program, so the exit status
        // is still the program's own. The pairs in `environment` are set before env starts, so a
        // DOS_DRIVE_C among them would be removed too.
        if (!mapped)
            options.Wrapper = {"env", "-u", "DOS_DRIVE_C"};
        options.Arguments = arguments;
        return RunProgramOnce(program.Path, options);
    }

    // Tree() compares names only, which shows files made, removed or renamed; the bytes of
    // acad.pgp are therefore compared separately.
    void ExpectUntouched(const std::string& shows) {
        EXPECT_EQ(Tree(), Before) << shows;
        EXPECT_EQ(ReadHostFile("acad.pgp"), PgpBefore) << shows;
    }

    std::vector<std::string> Before;
    std::string PgpBefore;
};

TEST_F(Start, RefusesWithoutANamedDriveOrWithAnUnknownArgumentTouchingNothing) {
    // The blank at the end separates the assignment from the program name that follows, as in "run
    // it as DOS_DRIVE_C=/path/to/drive vosker".
    const std::string name = "DOS_DRIVE_C=/path/to/drive ";
    const std::string nearMiss = " maps no drive (a mapping is DOS_DRIVE_ and one capital letter)";
    const struct {
        const char* Shows;
        bool Mapped;
        std::vector<std::string> Environment;
        std::vector<std::string> Arguments;
        std::string Says;  // after "NAME: "; NAME in it stands for the program's name
    } cases[] = {
        {"no mapping at all", false, {}, {}, "no DOS drive is mapped; run it as " + name + "NAME"},
        {"a mapping in lower case", false, {"dos_drive_c=" + Root}, {},
         "no DOS drive is mapped (dos_drive_c: a mapping is DOS_DRIVE_ and one capital letter); run it as " + name +
             "NAME"},
        {"a lower-case drive letter", false, {"DOS_DRIVE_c=" + Root}, {},
         "no DOS drive is mapped (DOS_DRIVE_c: a mapping is DOS_DRIVE_ and one capital letter); run it as " + name +
             "NAME"},
        {"no underscore", false, {"DOSDRIVE_C=" + Root}, {},
         "no DOS drive is mapped (DOSDRIVE_C: a mapping is DOS_DRIVE_ and one capital letter); run it as " + name +
             "NAME"},
        {"a digit for the letter", false, {"DOS_DRIVE_1=" + Root}, {},
         "no DOS drive is mapped (DOS_DRIVE_1: a mapping is DOS_DRIVE_ and one capital letter); run it as " + name +
             "NAME"},
        {"a second letter", false, {"DOS_DRIVE_CD=" + Root}, {},
         "no DOS drive is mapped (DOS_DRIVE_CD: a mapping is DOS_DRIVE_ and one capital letter); run it as " + name +
             "NAME"},
        {"an unknown option, even with a drive", true, {}, {"--force"}, "unknown argument '--force'; see NAME --help"},
        {"an operand", true, {}, {"C:\\"}, "unknown argument 'C:\\'; see NAME --help"},
        {"the DOS help switch", true, {}, {"/?"}, "unknown argument '/?'; see NAME --help"},
        {"a wrong argument after --help", true, {}, {"--help", "-x"}, "unknown argument '-x'; see NAME --help"},
        {"a wrong argument before a drive is looked at", false, {}, {"-h"}, "unknown argument '-h'; see NAME --help"},
    };
    for (const Program& program : Programs) {
        for (const auto& c : cases) {
            std::string shows = std::string(program.Name) + ": " + c.Shows;
            // The last case has neither a drive nor a valid argument and expects the complaint
            // about the argument, which fixes the order of the two checks.
            ProgramRun run = Run(program, c.Mapped, c.Environment, c.Arguments);
            std::string says = c.Says;
            // Each search starts again at the front, which ends only because no program name
            // contains "NAME" itself. For vosker, "see NAME --help" becomes "see vosker --help".
            for (size_t at; (at = says.find("NAME")) != std::string::npos;)
                says.replace(at, 4, program.Name);
            EXPECT_EQ(run.ExitCode, 3) << shows;
            // The whole text is compared, so a further line, such as one reporting the drive,
            // would fail the case.
            EXPECT_EQ(run.Errors, std::string(program.Name) + ": " + says + "\n") << shows;
            EXPECT_EQ(run.Output, "") << shows;
            ExpectUntouched(shows);
        }
    }
    // Beside a real mapping a near miss is a warning, after the drive line;
    // these runs do their work.
    for (const Program& program : Programs) {
        // These runs come after the refusals because they may change the drive, which would break
        // the comparison with Before.
        ProgramRun run = Run(program, true, {"DOS_DRIVE_1=/elsewhere"}, {});
        std::string first = "C: is " + Root + " (DOS_DRIVE_C)\n" + program.Name + ": warning: DOS_DRIVE_1" + nearMiss + "\n";
        // Only the beginning is compared, since the work itself may report more. If the program
        // wrote less, substr returns what there is and the comparison fails with that text shown.
        EXPECT_EQ(run.Errors.substr(0, first.size()), first) << program.Name;
    }
}

TEST_F(Start, AnswersHelpAndVersionOnStandardOutputTouchingNothing) {
    const struct {
        const char* Shows;
        bool Mapped;
        std::vector<std::string> Arguments;
        // NAME is replaced here as in the other test. The line break in the version text makes
        // "1.0" the end of its line, so "1.01" would not match.
        std::vector<std::string> Says;  // lines that standard output must hold
    } cases[] = {
        {"--help without a drive", false, {"--help"},
         {"Usage: NAME", "DOS_DRIVE_X=DIR", "DOS_SEARCH_THREADS=N", "Exit status: 0", "The manual: man "}},
        {"--help with a drive", true, {"--help"}, {"Usage: NAME"}},
        {"--version", true, {"--version"}, {"NAME (torqin-tools) 1.0\n"}},
        {"both", true, {"--version", "--help"}, {"Usage: NAME"}},
    };
    for (const Program& program : Programs) {
        for (const auto& c : cases) {
            std::string shows = std::string(program.Name) + ": " + c.Shows;
            ProgramRun run = Run(program, c.Mapped, {}, c.Arguments);
            EXPECT_EQ(run.ExitCode, 0) << shows;
            // Even with a drive mapped, no drive line may appear: these options are answered
            // without reporting the mapping.
            EXPECT_EQ(run.Errors, "") << shows;
            // The text is copied because the replacement changes it, while the cases are const and
            // serve both programs.
            for (std::string says : c.Says) {
                for (size_t at; (at = says.find("NAME")) != std::string::npos;)
                    says.replace(at, 4, program.Name);
                EXPECT_NE(run.Output.find(says), std::string::npos) << shows << ": no " << says << " in\n"
                                                                    << run.Output;
            }
            EXPECT_EQ(run.Output.find('\r'), std::string::npos) << shows << ": a host text ends lines with LF";
            ExpectUntouched(shows);
        }
    }
}

}  // namespace
