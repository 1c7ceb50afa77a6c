// vosker --dry-run against a real run on the same trees: the files it lists
// are exactly those the real run then erases, it changes nothing, and both
// tell on standard error what they had to leave and why.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "host_files.h"
#include "program_runs.h"
#include "temporary_drive.h"

namespace {

// Every path below the root with its mode, owner and bytes: what a dry run
// must leave as it was.
using Snapshot = std::map<std::string, std::string>;

std::set<std::string> ListedAfter(const std::string& output, const std::string& word) {
    std::set<std::string> paths;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(word, 0) == 0)
            paths.insert(line.substr(word.size(), line.size() - word.size() - 1));  // without the CR
    return paths;
}

// "C:\X.BAK is /host/x.bak" lines, as DOS path to host path.
std::map<std::string, std::string> HostPaths(const std::string& errors) {
    std::map<std::string, std::string> paths;
    std::istringstream in(errors);
    for (std::string line; std::getline(in, line);) {
        size_t is = line.find(" is /");
        if (line.rfind("C:\\", 0) == 0 && is != std::string::npos)
            paths[line.substr(0, is)] = line.substr(is + 4);
    }
    return paths;
}

std::vector<std::string> LinesStartingWith(const std::string& text, const std::string& start) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(start, 0) == 0)
            lines.push_back(line);
    return lines;
}

class DryRun : public TemporaryDrive {
public:
    // For the cases' own tree makers.
    using TemporaryDrive::Host;
    using TemporaryDrive::MakeDirectory;
    using TemporaryDrive::MakeFile;
    using TemporaryDrive::MakeReadOnly;
    using TemporaryDrive::SetStoredAttributes;

    Snapshot Take() const {
        Snapshot snapshot;
        for (const std::string& path : Tree()) {
            struct stat st;
            lstat(Host(path).c_str(), &st);
            snapshot[path] = std::to_string(st.st_mode) + " " + std::to_string(st.st_uid) + " " +
                             (path.back() == '/' || (st.st_mode & 0444) == 0 ? "" : ReadHostFile(path));
        }
        return snapshot;
    }

    // Runs vosker in the root with Enter typed; `otherUser` runs it as
    // nobody where the test runs as root (a user whom the mode bits bind).
    ProgramRun Run(const std::vector<std::string>& arguments, bool otherUser) {
        ProgramOptions options;
        options.Directory = Root;
        options.Input = "\r\n";
        options.Arguments = arguments;
        if (otherUser && geteuid() == 0)
            options.Wrapper = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
        return RunProgramOnce(VOSKER_PROGRAM, options);
    }

    // The tree open to another user: the way to the root, and the root
    // itself for the files there.
    void OpenToOthers() {
        chmod(Base.c_str(), 0755);
        chmod(Root.c_str(), 0777);
    }

    void GiveToOthers(const std::string& relative) {
        if (geteuid() == 0 && lchown(Host(relative).c_str(), 65534, 65534) != 0)
            ADD_FAILURE() << "chown " << relative;
    }
};

struct TreeCase {
    const char* Shows;
    bool OtherUser;  // run as a user whom the mode bits bind
    bool RootOnly;   // needs a second user to own files
    std::function<void(DryRun&)> Make;
    std::vector<std::string> Left;  // the summary lines, without "vosker: "
    // The lines that name each file or directory left, without "vosker: ",
    // sorted: the host's order of a directory decides theirs.
    std::vector<std::string> Named = {};
};

// What each case's dry run says was left; the real run says the same with
// "kept" for "would be kept" and "not erased" for "would not be erased".
std::vector<TreeCase> TreeCases() {
    return {
        {"depth first, every match before the sub-directories", false, false,
         [](DryRun& t) {
             t.MakeFile("a.bak", "1");
             t.MakeDirectory("sub1");
             t.MakeFile("sub1/b.bak", "22");
             t.MakeDirectory("sub1/deep");
             t.MakeFile("sub1/deep/c.bak", "333");
             t.MakeDirectory("sub2");
             t.MakeFile("sub2/d.bak");
             t.MakeFile("sub2/keep.txt");
         },
         {}},
        {"read-only by mode and by stored attributes, hidden and system files", false, false,
         [](DryRun& t) {
             t.MakeFile("plan.bak", "read-only");
             t.MakeReadOnly("plan.bak");
             t.MakeFile("marked.bak", "marked");
             t.SetStoredAttributes("marked.bak", "0x21");
             t.MakeDirectory("h");
             t.MakeFile("h/hidden.bak", "123");
             t.SetStoredAttributes("h/hidden.bak", "0x22");
             t.MakeFile("system.bak", "4");
             t.SetStoredAttributes("system.bak", "0x04");
         },
         {"2 read-only files would be kept"}},
        {"hidden directories entered only directly below the root, one named like a backup", false, false,
         [](DryRun& t) {
             t.MakeDirectory("hid");
             t.SetStoredAttributes("hid", "0x12");
             t.MakeFile("hid/one.bak", "1");
             t.MakeDirectory("sub");
             t.MakeDirectory("sub/hid2");
             t.SetStoredAttributes("sub/hid2", "0x12");
             t.MakeFile("sub/hid2/two.bak", "22");
             t.MakeDirectory("plans.bak");
             t.MakeFile("plans.bak/inner.bak", "3");
         },
         {}},
        {"a directory too deep for a DOS path", false, false,
         [](DryRun& t) {
             std::string path;
             for (int level = 0; level < 8; ++level) {
                 path += (level == 0 ? "" : "/") + std::string("abcdefg") + std::to_string(level);
                 t.MakeDirectory(path);
                 t.MakeFile(path + "/a.bak", "1");
             }
         },
         {"1 directory not searched: too deep for a DOS path"},
         {"C:\\ABCDEFG0\\ABCDEFG1\\ABCDEFG2\\ABCDEFG3\\ABCDEFG4\\ABCDEFG5\\ABCDEFG6\\ABCDEFG7 not searched: too deep for "
          "a DOS path"}},
        {"short names and look-alikes", false, false,
         [](DryRun& t) {
             t.MakeDirectory("My Drawings");
             t.MakeFile("My Drawings/Drawing Final.bak", "123");
             t.MakeFile("My Drawings/report.bakup", "keep");
             t.MakeFile("My Drawings/x.bak.old", "keep");
             t.MakeFile("My Drawings/.hidden.bak", "12");
             t.MakeFile("Plan.Bak", "1");
             t.MakeFile("PLAN.BAK", "2");
         },
         {}},
        // Its directories are the test user's own where it is not root, and
        // an owner may read a directory of mode 0700.
        {"directories another user may not write or read", true, true,
         [](DryRun& t) {
             t.OpenToOthers();
             t.MakeFile("top.bak", "1");
             t.MakeDirectory("locked");
             t.MakeFile("locked/x.bak", "22");
             chmod(t.Host("locked").c_str(), 0555);
             t.MakeDirectory("secret");
             t.MakeFile("secret/y.bak", "333");
             chmod(t.Host("secret").c_str(), 0700);
             t.MakeDirectory("open");
             chmod(t.Host("open").c_str(), 0777);
             t.MakeFile("open/z.bak", "4444");
         },
         {"1 file would not be erased: access denied", "1 directory not searched: access denied"},
         {"C:\\LOCKED\\X.BAK would not be erased: access denied", "C:\\SECRET not searched: access denied"}},
        {"a sticky directory: only one's own files go", true, true,
         [](DryRun& t) {
             t.OpenToOthers();
             t.MakeDirectory("shared");
             chmod(t.Host("shared").c_str(), 01777);
             t.MakeFile("shared/theirs.bak", "1");
             t.MakeFile("shared/mine.bak", "22");
             t.GiveToOthers("shared/mine.bak");
         },
         {"1 file would not be erased: access denied"},
         {"C:\\SHARED\\THEIRS.BAK would not be erased: access denied"}},
    };
}

TEST_F(DryRun, ListsExactlyWhatARealRunThenErasesAndChangesNothing) {
    for (const TreeCase& c : TreeCases()) {
        SCOPED_TRACE(c.Shows);
        if (c.RootOnly && geteuid() != 0)
            continue;
        c.Make(*this);
        Snapshot before = Take();
        ProgramRun dry = Run({"--dry-run"}, c.OtherUser);
        EXPECT_EQ(dry.ExitCode, 0);
        EXPECT_EQ(Take(), before);
        // Nothing asked: the dialogue has no prompt, and reads nothing.
        EXPECT_EQ(dry.Output.find("Press <ENTER>"), std::string::npos);
        std::set<std::string> listed = ListedAfter(dry.Output, "Would erase ");
        std::map<std::string, std::string> hostPaths = HostPaths(dry.Errors);
        // The totals count what was listed.
        EXPECT_NE(dry.Output.find("\r\n\r\n" + std::to_string(listed.size()) + " *.BAK files using "),
                  std::string::npos)
            << dry.Output;
        EXPECT_NE(dry.Output.find(" bytes of disk drive space would be erased\r\n"), std::string::npos);
        // A dry run names the host file of every file it lists.
        std::set<std::string> named;
        for (const auto& [dos, host] : hostPaths)
            named.insert(dos);
        EXPECT_EQ(named, listed);

        ProgramRun real = Run({}, c.OtherUser);
        EXPECT_EQ(real.ExitCode, 0);
        EXPECT_EQ(ListedAfter(real.Output, "Erasing "), listed);
        // Exactly the host files named are gone; everything else is as it was.
        Snapshot expected = before;
        for (const auto& [dos, host] : hostPaths) {
            ASSERT_EQ(host.rfind(Root + "/", 0), 0u) << host;
            EXPECT_EQ(expected.erase(host.substr(Root.size() + 1)), 1u) << host;
        }
        EXPECT_EQ(Take(), expected);

        auto done = [](std::string line) {
            for (const auto& [would, did] : {std::pair<std::string, std::string>{"would be kept", "kept"},
                                             {"would not be erased", "not erased"}})
                if (size_t at = line.find(would); at != std::string::npos)
                    line.replace(at, would.size(), did);
            return line;
        };
        std::vector<std::string> dryLeft, realLeft, dryNamed, realNamed;
        for (const std::string& line : c.Left) {
            dryLeft.push_back("vosker: " + line);
            realLeft.push_back("vosker: " + done(line));
        }
        for (const std::string& line : c.Named) {
            dryNamed.push_back("vosker: " + line);
            realNamed.push_back("vosker: " + done(line));
        }
        auto sorted = [](std::vector<std::string> lines) {
            std::sort(lines.begin(), lines.end());
            return lines;
        };
        EXPECT_EQ(sorted(LinesStartingWith(dry.Errors, "vosker: C:\\")), sorted(dryNamed)) << dry.Errors;
        EXPECT_EQ(sorted(LinesStartingWith(real.Errors, "vosker: C:\\")), sorted(realNamed)) << real.Errors;
        std::vector<std::string> dryCounts, realCounts;
        for (const std::string& line : LinesStartingWith(dry.Errors, "vosker: "))
            if (line.rfind("vosker: C:\\", 0) != 0)
                dryCounts.push_back(line);
        for (const std::string& line : LinesStartingWith(real.Errors, "vosker: "))
            if (line.rfind("vosker: C:\\", 0) != 0)
                realCounts.push_back(line);
        EXPECT_EQ(dryCounts, dryLeft) << dry.Errors;
        EXPECT_EQ(realCounts, realLeft) << real.Errors;
        // The notes come last, after the drive line and the host paths.
        if (!c.Left.empty()) {
            EXPECT_EQ(real.Errors.substr(real.Errors.size() - realLeft.back().size() - 1), realLeft.back() + "\n");
        }

        RemoveTree(Root);
        mkdir(Root.c_str(), 0755);
    }
}

TEST_F(DryRun, ARealRunNamesTheHostFileOnlyWhereTheDosNameSpellsItOtherwise) {
    MakeDirectory("My Drawings");
    MakeFile("My Drawings/Drawing Final.bak", "123");
    MakeDirectory("work");
    MakeFile("work/Plan.bak", "1");
    MakeFile("work/PLAN.BAK", "2");
    MakeFile("Top.Bak", "3");
    ProgramRun run = Run({}, false);
    EXPECT_EQ(run.ExitCode, 0);
    std::set<std::string> erased = ListedAfter(run.Output, "Erasing ");
    ASSERT_EQ(erased.size(), 4u) << run.Output;
    std::map<std::string, std::string> named = HostPaths(run.Errors);
    // A case of its own is a plain spelling; a short name is not.
    std::map<std::string, std::string> expected;
    for (const std::string& dos : erased) {
        if (dos == "C:\\TOP.BAK" || dos == "C:\\WORK\\PLAN.BAK")
            continue;
        expected[dos] = dos.find("~") != std::string::npos && dos.rfind("C:\\WORK\\", 0) == 0
                            ? Host("work/Plan.bak")
                            : Host("My Drawings/Drawing Final.bak");
    }
    EXPECT_EQ(named, expected) << run.Errors;
    EXPECT_EQ(run.Errors.find("vosker: "), std::string::npos) << "nothing was left: " << run.Errors;
}

}  // namespace
