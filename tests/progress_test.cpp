// vosker's progress line: on a terminal only (a pseudo-terminal that
// `script` provides), only once a walk has gone on for a second (strace
// holds up each directory read), rewritten in place and cleared before any
// other output; never in a file.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>

#include "host_files.h"
#include "program_runs.h"
#include "temporary_drive.h"

namespace {

using Progress = TemporaryDrive;

TEST_F(Progress, ShowsOnATerminalOnlyAfterASecondAndIsClearedBeforeOtherOutput) {
    if (!OnPath("strace") || !OnPath("script"))
        GTEST_SKIP() << "strace or script (util-linux) is not installed";
    for (int i = 0; i < 30; ++i) {
        std::string directory = "d" + std::to_string(i);
        MakeDirectory(directory);
        MakeFile(directory + "/x.bak", "1");
    }
    const std::string slow = "strace -f -qq -o /dev/null -e trace=getdents64 -e inject=getdents64:delay_exit=30000 ";
    const std::string errors = Outside("errors");
    const struct {
        const char* Shows;
        std::string Command;
        bool Shown;
    } cases[] = {
        {"a slow walk, standard error a terminal", slow + "'" VOSKER_PROGRAM "' -n", true},
        {"a fast walk", "'" VOSKER_PROGRAM "' -n", false},
        {"a slow walk, standard error a file", slow + "'" VOSKER_PROGRAM "' -n 2>'" + errors + "'", false},
    };
    const std::string clear = "\r\033[K";
    for (const auto& c : cases) {
        ProgramOptions options;
        options.Directory = Root;
        options.Environment = {"DOS_SEARCH_THREADS=0"};
        options.Wrapper = {"script", "-qefc"};
        options.Arguments = {"/dev/null"};
        ProgramRun run = RunProgramOnce(c.Command, options);
        const std::string& screen = run.Output;
        EXPECT_EQ(run.ExitCode, 0) << c.Shows << ": " << run.Errors;
        ASSERT_NE(screen.find("30 *.BAK files using 30 bytes of disk drive space would be erased"), std::string::npos)
            << c.Shows << ": " << screen;
        size_t at = screen.find("\rvosker: ");
        EXPECT_EQ(at != std::string::npos, c.Shown) << c.Shows << ": " << screen;
        // Each drawing of the line is followed by another drawing, or by
        // the clearing of the line before anything else.
        while (at != std::string::npos) {
            size_t end = screen.find("\033[K", at + 1);
            ASSERT_NE(end, std::string::npos) << c.Shows;
            std::string line = screen.substr(at + 1, end - at - 1);
            EXPECT_NE(line.find(" directories searched, "), std::string::npos) << c.Shows << ": " << line;
            EXPECT_NE(line.find(" entries seen, "), std::string::npos) << c.Shows << ": " << line;
            EXPECT_EQ(line.substr(line.size() - 15), " files to erase") << c.Shows << ": " << line;
            end += 3;
            bool redrawn = screen.compare(end, 9, "\rvosker: ") == 0;
            EXPECT_TRUE(redrawn || screen.compare(end, clear.size(), clear) == 0)
                << c.Shows << ": after a progress line comes " << screen.substr(end, 20);
            at = redrawn ? end : screen.find("\rvosker: ", end);
        }
        if (c.Command.find(errors) != std::string::npos) {
            std::string written = ReadWholeFile(errors);
            EXPECT_EQ(written.find("directories searched"), std::string::npos) << written;
            EXPECT_EQ(written.find('\r'), std::string::npos) << written;
        }
    }
}

}  // namespace
