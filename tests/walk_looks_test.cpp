// What the walk looks at: a file is looked at only where a DOS rule needs
// it. The listings of the walk use only the sub-directories they return, so
// on a drive of many plain files and few backups a run reads the stored
// attributes (getxattrat, or fgetxattr where the kernel lacks it) of the
// directories and the backups, not of every file; on a filesystem whose
// directories keep no types it looks at each entry, and erases and prints
// the same. Counted by strace, which follows the workers too.
//
// Each directory is read once a visit: the walker's two searches of it, the
// *.BAK search and the listing, share one read of its records, the serial
// walk too, where the program changed nothing in it between them but erase
// the entries the first search returned.
//
// Heavy (strace): built in the plain build only, with the ctest label
// "heavy".
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "host_files.h"
#include "program_runs.h"
#include "temporary_drive.h"

namespace {

constexpr int PlainFilesEach = 40;
constexpr int BackupsEach = 2;

struct LookCase {
    const char* Shows;
    const char* Threads;  // DOS_SEARCH_THREADS and DOS_ERASE_THREADS
    bool UnknownTypes;    // getdents64 answers DT_UNKNOWN for every record
};

const LookCase LookCases[] = {
    {"serial", "0", false},
    {"four workers", "4", false},
    {"serial, records of unknown type", "0", true},
    {"four workers, records of unknown type", "4", true},
};

class WalkLooks : public TemporaryDrive {
protected:
    int Directories = 0;
    int Backups = 0;
    int PlainFiles = 0;  // in the directories that the walk enters

    void Fill(const std::string& directory) {
        std::string prefix = directory.empty() ? "" : directory + "/";
        for (int i = 0; i < PlainFilesEach; ++i)
            MakeFile(prefix + "DRAWING" + std::to_string(i) + (i % 3 == 0 ? ".DWG" : ".TXT"), "x");
        for (int i = 0; i < BackupsEach; ++i)
            MakeFile(prefix + "OLD" + std::to_string(i) + ".BAK", "backup");
        PlainFiles += PlainFilesEach;
        Backups += BackupsEach;
    }

    void AddDirectory(const std::string& directory) {
        MakeDirectory(directory);
        ++Directories;
        Fill(directory);
    }

    // Three directories at the top with two each below them, every one of
    // them mostly plain files; a hidden directory at the top, which the
    // walk enters, and a hidden and a system one deeper, which it does not;
    // a read-only backup, which DOS keeps.
    void MakeTree() {
        Fill("");
        for (int top = 0; top < 3; ++top) {
            std::string name = "PROJ" + std::to_string(top);
            AddDirectory(name);
            for (int below = 0; below < 2; ++below)
                AddDirectory(name + "/PART" + std::to_string(below));
        }
        AddDirectory("HIDTOP");
        SetStoredAttributes("HIDTOP", "0x12");
        AddDirectory("PROJ0/PART0/HIDDEN");
        SetStoredAttributes("PROJ0/PART0/HIDDEN", "0x12");
        AddDirectory("PROJ1/SYSTEM");
        SetStoredAttributes("PROJ1/SYSTEM", "0x14");
        PlainFiles -= 2 * PlainFilesEach;
        MakeFile("PROJ2/KEPT.BAK", "kept");
        MakeReadOnly("PROJ2/KEPT.BAK");
        ++Backups;
    }

    // A run under strace, which writes the calls named by `traced` (all
    // where none is named) to Outside("trace").
    ProgramRun RunTraced(const char* searchThreads, const char* eraseThreads, bool unknownTypes,
                         std::vector<std::string> traced) {
        ProgramOptions options;
        options.Directory = Root;
        options.Input = "\r\n";
        options.Environment = {std::string("DOS_SEARCH_THREADS=") + searchThreads,
                               std::string("DOS_ERASE_THREADS=") + eraseThreads};
        options.Wrapper = {"strace", "-f", "-qq"};
        options.Wrapper.insert(options.Wrapper.end(), traced.begin(), traced.end());
        options.Wrapper.insert(options.Wrapper.end(), {"-o", Outside("trace")});
        // The shim for the program alone, not for strace.
        if (unknownTypes)
            options.Wrapper.insert(options.Wrapper.end(),
                                   {"-E", "LD_PRELOAD=" FAULT_SHIM, "-E", "TORQIN_SHIM_UNKNOWN_TYPES=1"});
        options.Wrapper.push_back("--");
        return RunProgramOnce(VOSKER_PROGRAM, options);
    }

    // The output and tree of a run as those of the first run of a test.
    void ExpectAsTheFirstRun(const ProgramRun& run, const char* shows, std::string& firstOutput,
                             std::vector<std::string>& firstTree) {
        if (firstTree.empty()) {
            firstOutput = run.Output;
            firstTree = Tree();
        } else {
            EXPECT_EQ(run.Output, firstOutput) << shows;
            EXPECT_EQ(Tree(), firstTree) << shows;
        }
    }

    // What a case made on the drive gone, for the next.
    void ClearTheDrive() {
        for (const std::string& path : Tree()) {
            size_t slash = path.find('/');
            if (slash == std::string::npos || slash + 1 == path.size())
                RemoveTree(Host(path));
        }
    }

    // The run, and how many stored attributes it read.
    ProgramRun Run(const LookCase& look, int& attributeReads) {
        ProgramRun run = RunTraced(look.Threads, look.Threads, look.UnknownTypes, {});
        attributeReads = 0;
        std::istringstream trace(ReadWholeFile(Outside("trace")));
        // strace 6.1 knows getxattrat by its number alone.
        for (std::string line; std::getline(trace, line);)
            if (line.find("getxattr(") != std::string::npos || line.find("getxattrat(") != std::string::npos ||
                line.find("syscall_0x1d0(") != std::string::npos)
                ++attributeReads;
        return run;
    }
};

TEST_F(WalkLooks, AFileIsLookedAtOnlyWhereADosRuleNeedsIt) {
    if (!OnPath("strace"))
        GTEST_SKIP() << "strace is not installed";
    std::string serialOutput;
    std::vector<std::string> serialTree;
    for (const LookCase& look : LookCases) {
        Directories = Backups = PlainFiles = 0;
        MakeTree();
        int reads = 0;
        ProgramRun run = Run(look, reads);
        ASSERT_EQ(run.ExitCode, 0) << look.Shows << ": " << run.Errors;
        // What DOS's rules keep: the backups of the hidden and the system
        // directory below the top, and the read-only one.
        EXPECT_TRUE(Exists("PROJ0/PART0/HIDDEN/OLD0.BAK")) << look.Shows;
        EXPECT_TRUE(Exists("PROJ1/SYSTEM/OLD1.BAK")) << look.Shows;
        EXPECT_TRUE(Exists("PROJ2/KEPT.BAK")) << look.Shows;
        EXPECT_FALSE(Exists("HIDTOP/OLD0.BAK")) << look.Shows;
        EXPECT_FALSE(Exists("PROJ2/PART1/OLD1.BAK")) << look.Shows;
        EXPECT_TRUE(Exists("PROJ2/PART1/DRAWING0.DWG")) << look.Shows;
        ExpectAsTheFirstRun(run, look.Shows, serialOutput, serialTree);
        int needed = Directories + Backups;
        RecordProperty(std::string(look.Shows), std::to_string(reads) + " attributes read");
        if (look.UnknownTypes)
            // Nothing tells a file from a directory without a look at it.
            EXPECT_GE(reads, PlainFiles) << look.Shows;
        else
            EXPECT_LE(reads, 3 * needed) << look.Shows << ": " << reads << " attributes read for " << Directories
                                         << " directories and " << Backups << " backups among " << PlainFiles
                                         << " plain files";
        ClearTheDrive();
    }
}

// One directory larger than a listing of the workers holds, of many plain
// files and a few backups: with workers as without, the walk reads the
// stored attributes of each entry at most once, however the directory is
// cut into listings and searched twice (the *.BAK search, then the
// listing, which passes the files over by their records' types). The
// erased backups are read once more each, by the checked removal.
TEST_F(WalkLooks, ABigDirectoryIsLookedAtOnceAnEntry) {
    if (!OnPath("strace"))
        GTEST_SKIP() << "strace is not installed";
    constexpr int Files = 6000;
    constexpr int BackupEvery = 30;
    const LookCase flatCases[] = {
        {"serial, one big directory", "0", false},
        {"one worker, one big directory", "1", false},
        {"four workers, one big directory", "4", false},
    };
    std::string serialOutput;
    for (const LookCase& look : flatCases) {
        MakeDirectory("FLAT");
        int backups = 0;
        for (int i = 0; i < Files; ++i) {
            bool backup = i % BackupEvery == 0;
            // Lower case, so that the directory needs names of its own.
            MakeFile("FLAT/drawing" + std::to_string(i) + (backup ? ".bak" : ".dwg"), "x");
            backups += backup;
        }
        int reads = 0;
        ProgramRun run = Run(look, reads);
        ASSERT_EQ(run.ExitCode, 0) << look.Shows << ": " << run.Errors;
        EXPECT_FALSE(Exists("FLAT/drawing0.bak")) << look.Shows;
        EXPECT_TRUE(Exists("FLAT/drawing1.dwg")) << look.Shows;
        if (serialOutput.empty())
            serialOutput = run.Output;
        else
            EXPECT_EQ(run.Output, serialOutput) << look.Shows;
        RecordProperty(std::string(look.Shows), std::to_string(reads) + " attributes read");
        // Each backup by the search and by its removal, and the directory.
        EXPECT_LE(reads, 2 * backups + 2) << look.Shows << ": " << reads << " attributes read for " << Files
                                          << " entries, " << backups << " of them backups";
        RemoveTree(Host("FLAT"));
    }
}

// Walks without the read-ahead, on a tree of directories of plain files,
// most of them with backups: one under a long name, one whose name a
// directory beside it wants too (so that the directory keeps its short name
// only as long as the erased file's name stays retired), and one that DOS
// keeps. The reads of a directory, each ended by a getdents64 call that
// answers 0, are one a directory visited, the erases between its two
// searches notwithstanding, whether the erases are done at once or handed
// to workers, and on a filesystem whose directories keep no types. Every
// run erases and prints what a run with workers does.
struct ReadCase {
    const char* Shows;
    const char* SearchThreads;
    const char* EraseThreads;
    bool UnknownTypes;
    bool Counted;  // each directory read once a visit
};

const ReadCase ReadCases[] = {
    {"four workers", "4", "4", false, false},
    {"serial", "0", "0", false, true},
    {"serial, records of unknown type", "0", "0", true, true},
    {"serial searches, four erase workers", "0", "4", false, true},
    {"serial searches, four erase workers, records of unknown type", "0", "4", true, true},
};

TEST_F(WalkLooks, EachDirectoryIsReadOncePerVisit) {
    if (!OnPath("strace"))
        GTEST_SKIP() << "strace is not installed";
    std::string firstOutput;
    std::vector<std::string> firstTree;
    for (const ReadCase& look : ReadCases) {
        for (int top = 0; top < 3; ++top) {
            std::string name = "PROJ" + std::to_string(top);
            MakeDirectory(name);
            for (int below = 0; below < 2; ++below)
                MakeDirectory(name + "/PART" + std::to_string(below));
        }
        MakeDirectory("PROJ1/Long Named Part");
        MakeDirectory("PROJ1/old.bak");
        int index = 0;
        for (const std::string& path : Tree()) {
            if (path.back() != '/')
                continue;
            for (int i = 0; i < PlainFilesEach; ++i)
                MakeFile(path + "drawing" + std::to_string(i) + ".dwg", "x");
            // Every second directory holds backups.
            if (index++ % 2 == 0)
                continue;
            for (int i = 0; i < BackupsEach; ++i)
                MakeFile(path + "OLD" + std::to_string(i) + ".BAK", "backup");
            MakeFile(path + "Old drawing.bak", "long");
        }
        for (int i = 0; i < PlainFilesEach; ++i)
            MakeFile("DRAWING" + std::to_string(i) + ".DWG", "x");
        MakeFile("PROJ2/PART1/OLD.BAK", "backup");
        MakeFile("PROJ1/OLD.BAK", "rival");
        MakeFile("PROJ1/old.bak/INSIDE.BAK", "inside");
        MakeFile("PROJ0/KEPT.BAK", "kept");
        MakeReadOnly("PROJ0/KEPT.BAK");
        int visits = 0;
        for (const std::string& path : Tree())
            visits += path.back() == '/';
        ++visits;  // the root

        ProgramRun done =
            RunTraced(look.SearchThreads, look.EraseThreads, look.UnknownTypes, {"-e", "trace=getdents64"});
        ASSERT_EQ(done.ExitCode, 0) << look.Shows << ": " << done.Errors;
        EXPECT_FALSE(Exists("PROJ2/PART1/OLD.BAK")) << look.Shows;
        EXPECT_FALSE(Exists("PROJ1/OLD.BAK")) << look.Shows;
        EXPECT_FALSE(Exists("PROJ1/old.bak/INSIDE.BAK")) << look.Shows;
        EXPECT_TRUE(Exists("PROJ0/KEPT.BAK")) << look.Shows;
        ExpectAsTheFirstRun(done, look.Shows, firstOutput, firstTree);
        if (look.Counted) {
            int reads = 0;
            std::istringstream trace(ReadWholeFile(Outside("trace")));
            for (std::string line; std::getline(trace, line);)
                if (line.find("getdents64(") != std::string::npos && line.size() > 4 &&
                    line.compare(line.size() - 4, 4, " = 0") == 0)
                    ++reads;
            RecordProperty(look.Shows, std::to_string(reads) + " reads of " + std::to_string(visits) + " directories");
            EXPECT_LE(reads, visits) << look.Shows << ": " << reads << " reads for " << visits
                                     << " directories visited";
        }
        ClearTheDrive();
    }
}

}  // namespace
