// How both programs start on Linux: they refuse to run without a drive that
// the user named, answer --help and --version, and refuse arguments they do
// not know; each of these touches nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "dos/settings.h"
#include "host_files.h"
#include "program_runs.h"
#include "temporary_drive.h"

namespace {

struct Program {
    const char* Name;
    const char* Path;
};

// The order matters: the settings test takes Programs[0] as vosker and Programs[1] as install.
// Name also stands in for NAME in the expected texts.
const Program Programs[] = {{"vosker", VOSKER_PROGRAM}, {"install", INSTALL_PROGRAM}};

// The drive is filled once for each test, not for each run, so the runs of one test share it, and
// a change made by one run also fails the checks of the runs after it.
class Start : public TemporaryDrive {
protected:
    void SetUp() override {
        TemporaryDrive::SetUp();
        MakeFile("acad.pgp", "NOTEPAD,notepad,0,File to edit: ,0\r\n");
        MakeFile("plan.bak", "old");
        MakeDirectory("work");
        MakeFile("work/Drawing Final.bak", "older");
        // Taken once every file is in place. Tree holds names only, so the bytes of acad.pgp are
        // kept as well, to notice a rewrite that leaves the names alone.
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
        // The fixture sets DOS_DRIVE_C in the test's own environment, which a child inherits; env
        // -u takes it out for that child only. It matches the exact name, so a near miss such as
        // dos_drive_c in `environment` still reaches the program.
        if (!mapped)
            options.Wrapper = {"env", "-u", "DOS_DRIVE_C"};
        options.Arguments = arguments;
        return RunProgramOnce(program.Path, options);
    }

    // Uses EXPECT, not ASSERT, so that one failing run does not end the table; `shows` names the
    // run in the message.
    void ExpectUntouched(const std::string& shows) {
        EXPECT_EQ(Tree(), Before) << shows;
        EXPECT_EQ(ReadHostFile("acad.pgp"), PgpBefore) << shows;
    }

    std::vector<std::string> Before;
    std::string PgpBefore;
};

TEST_F(Start, RefusesWithoutANamedDriveOrWithAnUnknownArgumentTouchingNothing) {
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
        {"a wrong argument before a drive is looked at", false, {}, {"-x"}, "unknown argument '-x'; see NAME --help"},
        {"the DOS dry-run switch, a path on this host", true, {}, {"/N"}, "unknown argument '/N'; see NAME --help"},
        {"a short switch in the wrong case", true, {}, {"-H"}, "unknown argument '-H'; see NAME --help"},
    };
    for (const Program& program : Programs) {
        for (const auto& c : cases) {
            std::string shows = std::string(program.Name) + ": " + c.Shows;
            ProgramRun run = Run(program, c.Mapped, c.Environment, c.Arguments);
            std::string says = c.Says;
            // Searches from the start again after each replacement; this ends because neither
            // program name contains NAME in capitals. For vosker, "see NAME --help" becomes "see
            // vosker --help".
            for (size_t at; (at = says.find("NAME")) != std::string::npos;)
                says.replace(at, 4, program.Name);
            EXPECT_EQ(run.ExitCode, 3) << shows;
            // The whole of standard error is compared, so a second message or a drive line before
            // the refusal fails too.
            EXPECT_EQ(run.Errors, std::string(program.Name) + ": " + says + "\n") << shows;
            EXPECT_EQ(run.Output, "") << shows;
            ExpectUntouched(shows);
        }
    }
    // Beside a real mapping a near miss is a warning, after the drive line;
    // these runs do their work.
    for (const Program& program : Programs) {
        // Without arguments the run may change the drive, so these runs come last in the test and
        // ExpectUntouched is not called after them.
        ProgramRun run = Run(program, true, {"DOS_DRIVE_1=/elsewhere"}, {});
        std::string first = "C: is " + Root + " (DOS_DRIVE_C)\n" + program.Name + ": warning: DOS_DRIVE_1" + nearMiss + "\n";
        EXPECT_EQ(run.Errors.substr(0, first.size()), first) << program.Name;
    }
}

TEST_F(Start, AnswersHelpAndVersionOnStandardOutputTouchingNothing) {
    const struct {
        const char* Shows;
        bool Mapped;
        std::vector<std::string> Arguments;
        std::vector<std::string> Says;  // lines that standard output must hold
    } cases[] = {
        {"--help without a drive", false, {"--help"},
         {"Usage: NAME", "DOS_DRIVE_X=DIR", "DOS_SEARCH_THREADS=N", "Exit status: 0", "The manual"}},
        {"--help with a drive", true, {"--help"}, {"Usage: NAME"}},
        {"-h", false, {"-h"}, {"Usage: NAME", "  -h, --help  "}},
        {"the name it was started by throughout", true, {"--help"}, {"Usage: NAME", "DOS_DRIVE_C=/srv/cad NAME\n"}},
        {"--version", true, {"--version"}, {"NAME (torqin-tools) 1.0\n"}},
        {"both", true, {"--version", "--help"}, {"Usage: NAME"}},
    };
    for (const Program& program : Programs) {
        for (const auto& c : cases) {
            std::string shows = std::string(program.Name) + ": " + c.Shows;
            ProgramRun run = Run(program, c.Mapped, {}, c.Arguments);
            EXPECT_EQ(run.ExitCode, 0) << shows;
            // Empty for the mapped cases too: the answer comes without the drive line that a
            // working run writes first.
            EXPECT_EQ(run.Errors, "") << shows;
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

namespace {

// A setting that the program cannot take is said once on standard error,
// after the drive line, and the run goes on with the default; the help
// gives the same ranges as the table that the code reads.
TEST_F(Start, WarnsOfASettingOutOfItsRangeAndGoesOnWithTheDefault) {
    // The values sit on both sides of a limit: 16 passes and 17 is warned of for the search, 8 and
    // 9 likewise for erasing. Leading zeros do no harm and an empty value draws no warning, while
    // a minus sign, a leading space or a trailing letter does.
    const struct {
        const char* Setting;
        bool Warned;
    } cases[] = {
        {"DOS_SEARCH_THREADS=99", true}, {"DOS_SEARCH_THREADS=17", true}, {"DOS_SEARCH_THREADS=abc", true},
        {"DOS_SEARCH_THREADS=-1", true}, {"DOS_SEARCH_THREADS= 2", true}, {"DOS_SEARCH_THREADS=2x", true},
        {"DOS_SEARCH_THREADS=00000000000000000000016", false}, {"DOS_SEARCH_THREADS=16", false},
        {"DOS_SEARCH_THREADS=0", false}, {"DOS_SEARCH_THREADS=", false}, {"DOS_ERASE_THREADS=9", true},
        {"DOS_ERASE_THREADS=8", false},
    };
    for (const auto& c : cases) {
        std::string name = std::string(c.Setting).substr(0, std::string(c.Setting).find('='));
        const HostSetting* setting = SettingNamed(name.c_str());
        // Fatal, because the warning below reads the limits through this pointer.
        ASSERT_NE(setting, nullptr) << name;
        // The dry run is expected to leave the drive as it was, so all twelve settings can be
        // tried on the same files.
        ProgramRun run = Run(Programs[0], true, {c.Setting}, {"--dry-run"});
        std::string shows = std::string("vosker with ") + c.Setting;
        EXPECT_EQ(run.ExitCode, 0) << shows;
        std::string warning = std::string("vosker: warning: ") + c.Setting + " is not a number from " +
                              std::to_string(setting->Least) + " to " + std::to_string(setting->Most) +
                              "; the default is used\n";
        // Compares presence with c.Warned, so one check covers both the values that must be warned
        // of and those that must pass in silence.
        EXPECT_EQ(run.Errors.find(warning) != std::string::npos, c.Warned) << shows << ":\n" << run.Errors;
        // Counts each occurrence of the word on standard error: one when warned, so the message is
        // not repeated, and none otherwise, so no other warning slips in.
        size_t warnings = 0;
        for (size_t at = 0; (at = run.Errors.find("warning", at)) != std::string::npos; ++at)
            ++warnings;
        EXPECT_EQ(warnings, c.Warned ? 1u : 0u) << shows << ":\n" << run.Errors;
        EXPECT_NE(run.Output.find("Would erase C:\\PLAN.BAK\r\n"), std::string::npos) << shows;
        ExpectUntouched(shows);
    }
    // install reads the search setting alone.
    ProgramRun install = Run(Programs[1], true, {"DOS_SEARCH_THREADS=x", "DOS_ERASE_THREADS=x"}, {});
    // This run has no --dry-run and may change the drive, so it follows the loop that checks for
    // an untouched one.
    EXPECT_EQ(install.ExitCode, 0);
    EXPECT_NE(install.Errors.find("install: warning: DOS_SEARCH_THREADS=x is not"), std::string::npos)
        << install.Errors;
    EXPECT_EQ(install.Errors.find("DOS_ERASE_THREADS"), std::string::npos) << install.Errors;
    // The help of each program gives every range of the table it reads.
    for (const Program& program : Programs) {
        ProgramRun help = Run(program, false, {}, {"--help"});
        for (const HostSetting* setting : HostSettings) {
            // The line feed and two spaces tie the match to the start of a help line, and "=N"
            // right after the name keeps a longer name from matching.
            size_t at = help.Output.find(std::string("\n  ") + setting->Name + "=N  ");
            // vosker is expected to list every setting in the table, install only the search one,
            // which is recognised by its address.
            bool read = program.Name == std::string("vosker") || setting == &SearchThreadsSetting;
            EXPECT_EQ(at != std::string::npos, read) << program.Name << ": " << setting->Name;
            if (at == std::string::npos)
                continue;
            // `at` is the line feed before the line. With it at 100 and the next one at 160, this
            // takes 59 characters from 101, leaving both line feeds out.
            std::string line = help.Output.substr(at + 1, help.Output.find('\n', at + 1) - at - 1);
            std::string says = std::string(setting->Help) + " (" + std::to_string(setting->Least) + " to " +
                               std::to_string(setting->Most) + ")";
            // Compares only the end of the line, after the option's name. The min keeps the
            // subtraction from wrapping when the line is shorter than `says`; the whole line is
            // then compared and fails.
            EXPECT_EQ(line.substr(line.size() - std::min(line.size(), says.size())), says) << program.Name;
        }
    }
}

// The manual pages give the same ranges as the table.
TEST(ManualPages, GiveTheRangesOfTheSettingsTable) {
    const struct {
        const char* Page;
        std::vector<const HostSetting*> Settings;
    } pages[] = {
        {"man/vosker.1", {&SearchThreadsSetting, &EraseThreadsSetting}},
        {"man/torqin-install.1", {&SearchThreadsSetting}},
    };
    for (const auto& page : pages) {
        std::string text = ReadWholeFile(std::string(PROJECT_ROOT) + "/" + page.Page);
        for (const HostSetting* setting : page.Settings) {
            size_t at = text.find(std::string(".B ") + setting->Name + "\n");
            ASSERT_NE(at, std::string::npos) << page.Page << ": no " << setting->Name;
            // Limits the search to this setting's entry, so that the range of a neighbour does not
            // count. If no further entry follows, `end` is npos and substr stops at the end of the
            // text.
            size_t end = text.find("\n.TP", at);
            std::string range = ", " + std::to_string(setting->Least) + " to " + std::to_string(setting->Most);
            EXPECT_NE(text.substr(at, end - at).find(range), std::string::npos)
                << page.Page << ": " << setting->Name << " without \"" << range << "\"";
        }
    }
}

}  // namespace
