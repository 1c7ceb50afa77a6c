// The crontab line and the systemd units of docs/unattended.md, run as
// written on the sample drive (unattended_fixture.h), and the units checked
// by systemd-analyze where it is installed.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <sstream>
#include <string>
#include <vector>

#include "host_files.h"
#include "program_runs.h"
#include "texts.h"
#include "unattended_fixture.h"

namespace {

// The crontab line of docs/unattended.md, as a user puts it into a
// crontab, with the drive's folder and the log where this test has them.
TEST_F(Unattended, TheDocumentedCrontabLineRunsAsWritten) {
    std::string guide = ReadWholeFile(std::string(PROJECT_ROOT) + "/docs/unattended.md");
    size_t start = guide.find("```crontab\n");
    ASSERT_NE(start, std::string::npos) << "no crontab line";
    start += 11;
    std::string line = guide.substr(start, guide.find('\n', start) - start);
    ASSERT_EQ(guide.compare(start + line.size(), 5, "\n```\n"), 0) << "more than one line";
    // Five times, then the command.
    std::istringstream words(line);
    for (int field = 0; field < 5; ++field) {
        std::string time;
        words >> time;
        EXPECT_EQ(time.find_first_not_of("0123456789*,/-"), std::string::npos) << line;
    }
    std::string command;
    std::getline(words >> std::ws, command);
    std::string log = Outside("vosker.log");
    for (const auto& [written, here] : {std::pair<std::string, std::string>{"/srv/cad", Root},
                                        {"/var/log/vosker.log", log}}) {
        ASSERT_NE(command.find(written), std::string::npos) << command;
        for (size_t at; (at = command.find(written)) != std::string::npos;)
            command.replace(at, written.size(), here);
    }
    auto runCron = [&] {
        ProgramOptions options;
        options.Directory = Outside("");
        options.Wrapper = AsOtherUser();
        options.Arguments = {"-c", command};
        // cron's own PATH, with the program where a package installs it.
        options.Environment = {"PATH=" + ProgramDirectory() + ":/usr/bin:/bin"};
        options.InputFromNullDevice = true;
        return RunProgramOnce("/bin/sh", options);
    };
    // Something left: cron mails the end of the log.
    ProgramRun mailed = runCron();
    EXPECT_EQ(mailed.ExitCode, 0) << mailed.Errors;
    std::string first = ReadWholeFile(log);
    ExpectWholeLines(first, true, Root, NamedLeft(false), SampleCounts, SampleTotals, true);
    EXPECT_EQ(mailed.Output, first);
    EXPECT_EQ(mailed.Errors, "");
    EXPECT_EQ(Tree(), SampleLeft);
    // Only read-only files left: no mail, one more run in the log.
    for (const char* directory : {"locked", "Locked Long", "secret"})
        chmod(Host(directory).c_str(), 0777);
    ProgramRun quiet = runCron();
    EXPECT_EQ(quiet.ExitCode, 0) << quiet.Errors;
    EXPECT_EQ(quiet.Output, "");
    EXPECT_EQ(quiet.Errors, "");
    std::string second = ReadWholeFile(log);
    ASSERT_EQ(second.substr(0, first.size()), first);
    ExpectWholeLines(second.substr(first.size()), true, Root, {}, {"vosker: 2 read-only files kept"},
                     "Erased 3 *.BAK files using 3 bytes of disk drive space", true);
}

struct UnitFiles {
    std::string Service;
    std::string Timer;
};

UnitFiles DocumentedUnits() {
    std::string examples = std::string(PROJECT_ROOT) + "/docs/examples/";
    UnitFiles units = {ReadWholeFile(examples + "vosker-clean.service"), ReadWholeFile(examples + "vosker-clean.timer")};
    // The guide shows them as they ship.
    std::string guide = ReadWholeFile(std::string(PROJECT_ROOT) + "/docs/unattended.md");
    EXPECT_NE(guide.find("```ini\n" + units.Service + "```"), std::string::npos);
    EXPECT_NE(guide.find("```ini\n" + units.Timer + "```"), std::string::npos);
    return units;
}

std::string Replaced(std::string text, const std::string& what, const std::string& with) {
    for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += with.size())
        text.replace(at, what.size(), with);
    return text;
}

// The service's command, as systemd starts it: in its working directory,
// with its environment, standard input /dev/null, both outputs to one
// place (the journal), and as a user whom the mode bits bind.
TEST_F(Unattended, TheDocumentedServiceRunsAsWritten) {
    UnitFiles units = DocumentedUnits();
    std::string directory, program;
    std::vector<std::string> environment, arguments;
    for (const std::string& line : SplitLines(Replaced(units.Service, "/srv/cad", Root))) {
        if (line.rfind("WorkingDirectory=", 0) == 0)
            directory = line.substr(17);
        else if (line.rfind("Environment=", 0) == 0)
            environment.push_back(line.substr(12));
        else if (line.rfind("ExecStart=", 0) == 0) {
            std::istringstream words(line.substr(10));
            words >> program;
            for (std::string word; words >> word;)
                arguments.push_back(word);
        }
    }
    EXPECT_EQ(directory, Root);
    ASSERT_EQ(program, "/usr/bin/vosker") << "where the package installs it";
    ProgramOptions options;
    options.Directory = directory;
    options.Environment = environment;
    options.Arguments = arguments;
    options.Wrapper = AsOtherUser();
    options.InputFromNullDevice = true;
    options.ErrorsToOutput = true;
    ProgramRun run = RunProgramOnce(VOSKER_PROGRAM, options);
    // Something was left: the unit ends as failed.
    EXPECT_EQ(run.ExitCode, 1);
    ExpectWholeLines(run.Output, true, Root, NamedLeft(false), SampleCounts, SampleTotals, true);
    EXPECT_EQ(Tree(), SampleLeft);
}

TEST(UnattendedUnits, PassSystemdAnalyzeVerify) {
    if (system("command -v systemd-analyze >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "systemd-analyze is not installed (package systemd)";
    UnitFiles units = DocumentedUnits();
    std::string folder = MakeTemporaryDirectory();
    // The program where this build has it, and the manual page that the
    // units name for man to find.
    WriteHostFile(folder + "/vosker-clean.service", Replaced(units.Service, "/usr/bin/vosker", VOSKER_PROGRAM));
    WriteHostFile(folder + "/vosker-clean.timer", units.Timer);
    mkdir((folder + "/man").c_str(), 0755);
    mkdir((folder + "/man/man1").c_str(), 0755);
    WriteHostFile(folder + "/man/man1/vosker.1", ReadWholeFile(std::string(PROJECT_ROOT) + "/man/vosker.1"));
    ProgramOptions options;
    options.Directory = folder;
    options.Environment = {"MANPATH=" + folder + "/man", "SYSTEMD_LOG_COLOR=0"};
    options.Arguments = {"verify", folder + "/vosker-clean.service", folder + "/vosker-clean.timer"};
    options.InputFromNullDevice = true;
    ProgramRun run = RunProgramOnce("systemd-analyze", options);
    EXPECT_EQ(run.ExitCode, 0) << run.Output << run.Errors;
    // A key it does not know is only a warning: none at all.
    EXPECT_EQ(run.Output + run.Errors, "");
    RemoveTree(folder);
}

}  // namespace
