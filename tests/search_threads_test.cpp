// vosker with its directory searches and its erases on one thread and on
// pools of worker threads: on copies of the same generated trees, every run
// must print the same bytes and leave the same files.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "dos/linux/capacities.h"
#include "dos/linux/pool.h"
#include "dos/linux/remove.h"
#include "host_files.h"
#include "program_runs.h"
#include "temporary_drive.h"

namespace {

// A small deterministic generator, so that a failing tree can be made again.
struct Generator {
    uint64_t State;
    unsigned Next(unsigned below) {
        State = State * 6364136223846793005u + 1442695040888963407u;
        return static_cast<unsigned>((State >> 33) % below);
    }
};

const char* const StoredValues[] = {"0x01", "0x02", "0x04", "0x06", "0x20", "0x21", "0x22", "0x27", "junk", "0x"};

std::string FileName(Generator& random, unsigned number) {
    std::string digits = std::to_string(number);
    switch (random.Next(9)) {
    case 0:
        return "F" + digits + ".BAK";
    case 1:
        return "f" + digits + ".bak";
    case 2:
        return "Drawing " + digits + " final.bak";
    case 3:
        return ".hidden" + digits + ".bak";
    case 4:
        return "r" + digits + ".bakup";
    case 5:
        return "PLAN" + digits + ".DWG";
    case 6:
        return "x" + digits + ".bak.old";
    case 7:
        return "Look" + digits + ".Bak";
    default:
        return "n" + digits;
    }
}

// Attributes for a new entry: stored DOS bits, or no write permission.
void Mark(Generator& random, const std::string& path, bool directory) {
    unsigned pick = random.Next(12);
    if (pick < 2) {
        const char* value = directory ? (pick == 0 ? "0x12" : "0x14") : StoredValues[random.Next(10)];
        if (lsetxattr(path.c_str(), "user.DOSATTRIB", value, strlen(value), 0) != 0)
            GTEST_SKIP() << "no user extended attributes here";
    } else if (pick == 2 && !directory) {
        chmod(path.c_str(), 0444);
    }
}

// Directories down to `depth` levels, a few files each, with some of every
// kind of entry that a DOS search treats specially.
void MakeTree(Generator& random, const std::string& directory, unsigned depth, unsigned& number) {
    unsigned files = random.Next(14);
    for (unsigned i = 0; i < files; ++i) {
        std::string path = directory + "/" + FileName(random, number++);
        WriteHostFile(path, std::string(random.Next(40), 'x'));
        Mark(random, path, false);
        if (random.Next(8) == 0) {
            // The same name in another case.
            std::string other = directory + "/LOOK" + std::to_string(number - 1) + ".BAK";
            WriteHostFile(other, "twin");
        }
    }
    if (random.Next(10) == 0 && symlink("elsewhere.bak", (directory + "/link.bak").c_str()) != 0)
        ADD_FAILURE() << "symlink";
    if (random.Next(20) == 0)
        mkfifo((directory + "/pipe.bak").c_str(), 0644);
    if (depth == 0)
        return;
    unsigned directories = random.Next(5);
    for (unsigned i = 0; i < directories; ++i) {
        std::string name = random.Next(6) == 0 ? "Long folder " + std::to_string(number++)
                                               : "D" + std::to_string(number++);
        if (random.Next(10) == 0)
            name = ".h" + std::to_string(number++);
        std::string path = directory + "/" + name;
        mkdir(path.c_str(), 0755);
        MakeTree(random, path, depth - 1, number);
        Mark(random, path, true);
    }
}

class SearchThreads : public TemporaryDrive {
protected:
    // Runs vosker on a copy of the drive with `threads` search workers and
    // `erasers` erase workers; the copy's files are left in `copy`. Search
    // workers "grown" are the machine's own choice on a drive that seems to
    // wait on the disk at every call, where the pool grows as it runs.
    ProgramRun RunOnCopy(const std::string& threads, const std::string& erasers, const std::string& copy,
                         const std::vector<std::string>& wrapper = {}) {
        std::string command = "cp -a '" + Root + "' '" + copy + "'";
        if (system(command.c_str()) != 0)
            ADD_FAILURE() << command;
        ProgramOptions options;
        options.Directory = copy;
        options.Input = "\r\n";
        options.Environment = {"DOS_DRIVE_C=" + copy, "DOS_ERASE_THREADS=" + erasers};
        if (threads == "grown")
            options.Environment.insert(options.Environment.end(),
                                       {"LD_PRELOAD=" FAULT_SHIM, "TORQIN_SHIM_DISK_READS=1",
                                        // The shim is loaded before the address sanitizer's library.
                                        "ASAN_OPTIONS=verify_asan_link_order=0"});
        else
            options.Environment.push_back("DOS_SEARCH_THREADS=" + threads);
        options.Wrapper = wrapper;
        return RunProgramOnce(VOSKER_PROGRAM, options);
    }

    // Search workers and erase workers, each pool alone and both together.
    static constexpr const char* Pools[][2] = {{"1", "0"}, {"2", "0"}, {"8", "0"},  {"0", "1"},     {"1", "1"},
                                               {"2", "4"}, {"8", "8"}, {"4", "2"}, {"16", "4"}, {"grown", "4"}};

    // The copies of the runs and the drive's tree gone, for the next case.
    void StartAfresh() {
        RemoveTree(Base + "/serial");
        for (const auto& pool : Pools)
            RemoveTree(Base + "/pool" + pool[0] + "-" + pool[1]);
        RemoveTree(Root);
        mkdir(Root.c_str(), 0755);
    }

    // The runs on one thread and on pools of every size must agree.
    void ExpectTheSameOnEveryPool(const char* shows) {
        ProgramRun serial = RunOnCopy("0", "0", Base + "/serial");
        ASSERT_EQ(serial.ExitCode, 0) << shows << serial.Errors;
        std::vector<std::string> left = TreeWithContents(Base + "/serial");
        // A tree where nothing is erased or nothing kept shows nothing.
        EXPECT_NE(serial.Output.find("Erasing C:\\"), std::string::npos) << shows;
        EXPECT_NE(left.size(), 0u) << shows;
        for (const auto& pool : Pools) {
            std::string copy = Base + "/pool" + pool[0] + "-" + pool[1];
            std::string with = std::string(shows) + ", " + pool[0] + " search and " + pool[1] + " erase threads";
            ProgramRun pooled = RunOnCopy(pool[0], pool[1], copy);
            EXPECT_EQ(pooled.ExitCode, 0) << with;
            EXPECT_EQ(pooled.Output, serial.Output) << with;
            EXPECT_EQ(TreeWithContents(copy), left) << with;
        }
    }
};

TEST_F(SearchThreads, WalkGeneratedTreesExactlyAsOneThreadDoes) {
    const struct {
        const char* Shows;
        uint64_t Seed;
        unsigned Depth;
    } cases[] = {
        {"a shallow, wide tree", 1, 2},
        {"a deep tree", 2, 6},
        {"another deep tree", 3, 6},
        {"a tree of middle depth", 4, 4},
    };
    for (const auto& c : cases) {
        Generator random = {c.Seed};
        unsigned number = 0;
        MakeTree(random, Root, c.Depth, number);
        if (HasFatalFailure() || IsSkipped())
            return;
        ExpectTheSameOnEveryPool(c.Shows);
        StartAfresh();
    }
}

TEST_F(SearchThreads, WalkDirectoriesLargerThanOneReadAndDeeperThanDosPaths) {
    // More names than one 64 KiB read holds, in the root and below it.
    MakeDirectory("wide");
    for (int i = 0; i < 3000; ++i) {
        MakeFile("wide/W" + std::to_string(i) + (i % 7 == 0 ? ".BAK" : ".DWG"), std::to_string(i));
        MakeFile("R" + std::to_string(i) + (i % 11 == 0 ? ".bak" : ".dwg"));
    }
    MakeDirectory("wide/inner");
    MakeFile("wide/inner/in.bak", "1");
    std::string path = "deep";
    MakeDirectory(path);
    for (int level = 0; level < 9; ++level) {
        MakeFile(path + "/a.bak", "1");
        path += "/level" + std::to_string(level);
        MakeDirectory(path);
    }
    ExpectTheSameOnEveryPool("wide and deep directories");
}

// One directory that holds most of the drive's backups, erased by four and
// eight erase workers: every erase is listed once, in the walk's order,
// the files left are the serial walk's, and the erases of that one
// directory are not all one worker's: under strace, the renames aside of
// its files come from more than one thread, each of several carrying a
// fair share of them.
TEST_F(SearchThreads, OneDirectoryOfManyBackupsIsErasedBySeveralWorkersInWalkOrder) {
    MakeFile("FIRST.BAK", "first");
    // Read-only backups, kept, in a directory of their own before it.
    MakeDirectory("KEPT");
    for (int i = 0; i < 20; ++i) {
        MakeFile("KEPT/K" + std::to_string(i) + ".BAK", "kept");
        if (i % 3 == 1)
            MakeReadOnly("KEPT/K" + std::to_string(i) + ".BAK");
    }
    MakeDirectory("BIG");
    for (int i = 0; i < 3000; ++i)
        MakeFile("BIG/E" + std::to_string(10000 + i) + (i % 3 == 0 ? ".DWG" : ".BAK"), std::to_string(i));
    MakeDirectory("BIG/AFTER");
    MakeFile("BIG/AFTER/LAST.BAK", "last");
    ProgramRun serial = RunOnCopy("0", "0", Base + "/serial");
    ASSERT_EQ(serial.ExitCode, 0) << serial.Errors;
    ASSERT_NE(serial.Output.find("Erasing C:\\BIG\\E12999.BAK"), std::string::npos) << serial.Output;
    std::vector<std::string> left = TreeWithContents(Base + "/serial");
    for (const char* erasers : {"4", "8"}) {
        for (const char* searchers : {"0", "4"}) {
            std::string copy = Base + "/pool" + searchers + "-" + erasers;
            std::string with = std::string(searchers) + " search and " + erasers + " erase threads";
            ProgramRun pooled = RunOnCopy(searchers, erasers, copy);
            EXPECT_EQ(pooled.ExitCode, 0) << with << pooled.Errors;
            EXPECT_EQ(pooled.Output, serial.Output) << with;
            EXPECT_EQ(TreeWithContents(copy), left) << with;
            RemoveTree(copy);
        }
    }
    if (CoresToRunOn() < 2)
        GTEST_SKIP() << "no erase worker starts on one core";
    if (system("strace -f --seccomp-bpf -e trace=none true >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "needs strace with --seccomp-bpf";
    std::string copy = Base + "/traced";
    std::string trace = Base + "/renames";
    // Only the renames stop under strace (seccomp-bpf), so that the other
    // calls keep their pace.
    ProgramRun traced =
        RunOnCopy("4", "4", copy, {"strace", "-f", "-qq", "--seccomp-bpf", "-e", "trace=renameat2", "-o", trace});
    ASSERT_EQ(traced.ExitCode, 0) << traced.Errors;
    EXPECT_EQ(traced.Output, serial.Output);
    EXPECT_EQ(TreeWithContents(copy), left);
    // "1234  renameat2(5, "E10001.BAK", 5, "E10001.BAK.dos-erase-...", ...) = 0"
    std::map<std::string, unsigned> byThread;
    unsigned renames = 0;
    std::istringstream lines(ReadWholeFile(trace));
    for (std::string line; std::getline(lines, line);) {
        size_t call = line.find(" renameat2(");
        if (call == std::string::npos || line.find(", \"E1", call) == std::string::npos)
            continue;
        ++byThread[line.substr(0, line.find(' '))];
        ++renames;
    }
    ASSERT_GE(renames, 1900u) << "a rename aside for each backup of BIG";
    unsigned fairShares = 0;
    for (const auto& thread : byThread)
        if (thread.second >= renames / 10)
            ++fairShares;
    EXPECT_GE(fairShares, 2u) << renames << " renames of BIG's backups by " << byThread.size()
                              << " threads, fewer than two of them with a tenth or more";
}

// The directories that the workers name as they read them must be named as
// the serial walk names them: long names that collide on their DOS names,
// entries erased between a directory's two searches (rivals among them, so
// that names are retired), and names that a killed run left aside, put back
// before the directory is named. The DOS names show in the paths that the
// run prints: of the backups, and of the backups inside sub-directories
// that have short names of their own.
TEST_F(SearchThreads, NameTheDirectoriesTheyReadAsTheSerialWalkDoes) {
    pid_t child = fork();
    if (child == 0)
        _exit(0);
    int status = 0;
    waitpid(child, &status, 0);
    auto aside = [child](const std::string& name) {
        char held[HostNameCapacity];
        AsideNameOfProcess(name.c_str(), child, held);
        return std::string(held);
    };
    enum class Names { Colliding, RivalsErased, LeftAside };
    const struct {
        const char* Shows;
        Names Tree;
    } cases[] = {
        {"long names colliding on their DOS names", Names::Colliding},
        {"rivals erased, then the directory named again", Names::RivalsErased},
        {"names left aside by a killed run", Names::LeftAside},
    };
    for (const auto& c : cases) {
        switch (c.Tree) {
        case Names::Colliding:
            // One stem for all: their short names part by the hash alone,
            // and those that meet go on to later rounds.
            MakeDirectory("Backup copies");
            for (int i = 0; i < 1200; ++i)
                MakeFile("Backup copies/Backup copy " + std::to_string(i) + (i % 3 == 0 ? ".bak" : ".dwg"));
            for (int i = 0; i < 60; ++i) {
                std::string folder = "Backup copies/Backup folder " + std::to_string(i) + ".bak";
                MakeDirectory(folder);
                MakeFile(folder + "/inner.bak");
            }
            break;
        case Names::RivalsErased:
            // A name in upper case keeps its spelling and its look-alike
            // in lower case is named short: the winners are erased by the
            // *.BAK search, their names retired, and the listing after it
            // names the folders beside them.
            for (int i = 0; i < 300; ++i) {
                MakeFile("LOOK" + std::to_string(i) + ".BAK");
                MakeFile("look" + std::to_string(i) + ".bak");
                MakeFile("look" + std::to_string(i) + ".BAK file.bak");
                std::string folder = "look" + std::to_string(i) + ".BAK folder.bak";
                MakeDirectory(folder);
                MakeFile(folder + "/in.bak");
            }
            MakeReadOnly("look7.bak");
            break;
        case Names::LeftAside:
            MakeDirectory("Left aside");
            for (int i = 0; i < 100; ++i) {
                std::string plan = "Left aside/Plan " + std::to_string(i);
                MakeFile("Left aside/" + aside("Plan " + std::to_string(i) + ".bak"), "plan");
                MakeFile(plan + " copy.bak");
                MakeDirectory(plan + " folder.bak");
                MakeFile(plan + " folder.bak/x.bak");
            }
            break;
        }
        ExpectTheSameOnEveryPool(c.Shows);
        StartAfresh();
    }
}

}  // namespace
