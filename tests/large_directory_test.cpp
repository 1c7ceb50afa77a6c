// vosker on one directory of tens of thousands of names that meet on DOS
// names: long names that share their first characters, and case look-alikes
// of valid and of long names. Run as a user would, on a real drive, with
// byte-exact output. Built in the plain build only (tests/CMakeLists.txt).
#include <gtest/gtest.h>

#include <stdio.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "dos/names.h"
#include "dos_checks.h"
#include "program_runs.h"
#include "temporary_drive.h"
#include "texts.h"
#include "vosker_dialogue.h"

namespace {

using LargeDirectory = TemporaryDrive;

TEST_F(LargeDirectory, VoskerErasesEverySharedStemAndLookAlikeBackupOnceAndKeepsTheRest) {
    MakeDirectory("backups");
    std::map<std::string, int> backups;  // host name to size
    std::set<std::string> kept;
    for (int i = 0; i < 20000; ++i)
        backups[Numbered("backup_file_%06u.bak", i)] = i % 3;
    for (int i = 0; i < 1000; ++i) {
        for (const char* format : {"A%04u.BAK", "a%04u.bak", "A%04u.bak"})
            backups[Numbered(format, i)] = 1;
        kept.insert(Numbered("PLAN%04u.DWG", i));
        kept.insert(Numbered("plan%04u.dwg", i));
    }
    for (int i = 0; i < 500; ++i) {
        backups[Numbered("Drawing %u.bak", i)] = 2;
        backups[Numbered("drawing %u.BAK", i)] = 2;
        kept.insert(Numbered("backup_file_%06u.dwg", i));
        kept.insert(Numbered("report %u.bakup", i));
        kept.insert(Numbered("x%u.bak.old", i));
    }
    long bytes = 0;
    for (const auto& [name, size] : backups) {
        MakeFile("backups/" + name, std::string(static_cast<size_t>(size), 'b'));
        bytes += size;
    }
    for (const std::string& name : kept)
        MakeFile("backups/" + name, "keep");
    // What a search shows now is what the run must erase.
    std::set<std::string> listed;
    DirEntry entry;
    for (DosErrorCode code = FindFirst(Z("C:\\BACKUPS\\*.BAK"), Attribute::Any, entry); code == DosError::None;
         code = FindNext(entry))
        listed.insert("C:\\BACKUPS\\" + std::string(entry.Name.Chars, entry.Name.Length));
    ASSERT_EQ(listed.size(), backups.size()) << "two backups shared a name, or one had none";

    ProgramOptions options;
    options.Directory = Root;
    options.Input = "\r\n";
    ProgramRun run = RunProgramOnce(VOSKER_PROGRAM, options);
    EXPECT_EQ(run.ExitCode, 0);
    std::vector<std::string> lines = VoskerBanner();
    lines.insert(lines.end(), {"", "Searching for BAK files", ""});
    std::set<std::string> erased;
    size_t at = Crlf(lines).size();
    for (size_t end; (end = run.Output.find("\r\n", at)) != std::string::npos && run.Output.compare(at, 8, "Erasing ") == 0;
         at = end + 2) {
        std::string path = run.Output.substr(at + 8, end - at - 8);
        EXPECT_TRUE(erased.insert(path).second) << path << " listed twice";
        lines.push_back("Erasing " + path);
    }
    EXPECT_EQ(erased, listed);
    lines.push_back("");
    lines.push_back("Erased " + std::to_string(backups.size()) + " *.BAK files using " + std::to_string(bytes) +
                    " bytes of disk drive space");
    EXPECT_EQ(run.Output, Crlf(lines));
    std::vector<std::string> left = {"backups/"};
    for (const std::string& name : kept)
        left.push_back("backups/" + name);
    std::vector<std::string> tree = Tree();
    EXPECT_EQ(std::set<std::string>(tree.begin(), tree.end()), std::set<std::string>(left.begin(), left.end()));
    EXPECT_EQ(tree.size(), left.size());
}

}  // namespace
