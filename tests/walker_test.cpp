/*
 * Checks how a path is split and how a tree walk searches directories, hands matches to an action
 * and reports its status. The walk tests build a small tree on a temporary drive, run the walk
 * over it and compare the recorded DOS paths with a list. The record is one shared vector that the
 * action appends to, so it has to be emptied before each run whose result is compared.
 * Sub-directories come in the host's order, so a test with several of them either takes that order
 * from a listing or sorts before it compares. The last test uses an action that changes the tree
 * in the middle of the walk and really erases.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "dos_checks.h"
#include "host_files.h"
#include "temporary_drive.h"
#include "vosker/remover.h"
#include "vosker/walker.h"

namespace {

// What the actions were called with, in order: prefix + name.
std::vector<std::string> Visited;

// Only records and erases nothing, so one tree can be walked several times within a test.
void RecordEntry(const DirEntry& entry, PathString prefix) {
    Visited.push_back(Str(prefix) + Str(entry.Name));
}

// Clears the record first and returns a copy of it, so a later walk does not change a result that
// a test still holds. Whatever the walk reports comes back through `status`.
std::vector<std::string> Walk(const char* start, const char* mask, uint8_t attributes, uint8_t& status) {
    Visited.clear();
    WalkTree(MakeText<PathCapacity>(Z(start)), MakeText<12>(Z(mask)), attributes, RecordEntry, status);
    return Visited;
}

std::vector<std::string> Walk(const char* start, const char* mask, uint8_t attributes) {
    uint8_t status = 0;
    return Walk(start, mask, attributes, status);
}

// The sub-directories of a DOS directory in the order the host lists them.
std::vector<std::string> ListingOrder(const char* pattern) {
    std::vector<std::string> names;
    DirEntry entry;
    // The search carries on from `entry`, so the same object must go back to FindNext. The first
    // code other than None ends the loop, and a pattern that matches nothing gives an empty list.
    for (DosErrorCode code = FindFirst(Z(pattern), Attribute::Directory, entry); code == DosError::None;
         code = FindNext(entry))
        if (IsRealSubdirectory(entry))
            names.push_back(Str(entry.Name));
    return names;
}

// The directory part ends at the last backslash or at the drive's colon, and a forward slash does
// not divide. The extension starts at the first dot after that: A.B.C gives A and .B.C. A name
// keeps 8 characters and an extension 4 with its dot, so LONGNAMEXX.BAKUP becomes LONGNAME and
// .BAK without DirectoryCut being set.
TEST(SplitPath, FindsDirectoryNameAndExtension) {
    const struct {
        const char* Path;
        const char* Directory;
        const char* Name;
        const char* Extension;
        bool Cut;
    } cases[] = {
        {"C:\\WORK\\*.bak", "C:\\WORK\\", "*", ".bak", false},
        {"C:NAME.EXT", "C:", "NAME", ".EXT", false},
        {"NAME", "", "NAME", "", false},
        {"\\", "\\", "", "", false},
        {"C:\\SUB.DIR\\FILE", "C:\\SUB.DIR\\", "FILE", "", false},
        {"A.B.C", "", "A", ".B.C", false},
        {"C:\\LONGNAMEXX.BAKUP", "C:\\", "LONGNAME", ".BAK", false},
        {"A/B.C", "", "A/B", ".C", false},
    };
    for (const auto& c : cases) {
        SplitParts parts = SplitPath(MakeText<PathCapacity>(Z(c.Path)));
        EXPECT_EQ(Str(parts.Directory), c.Directory) << c.Path;
        EXPECT_EQ(Str(parts.Name), c.Name) << c.Path;
        EXPECT_EQ(Str(parts.Extension), c.Extension) << c.Path;
        EXPECT_EQ(parts.DirectoryCut, c.Cut) << c.Path;
    }
    // 67 characters of directory fit; a 68th is cut, never shifted into the name.
    std::string fits = "C:\\" + std::string(63, 'D') + "\\";
    // 3 + 64 + 1 makes 68 characters. The first 67 are kept, so what is lost is the closing
    // backslash, while the name behind it is still found as "*".
    std::string over = "C:\\" + std::string(64, 'D') + "\\";
    SplitParts parts = SplitPath(MakeText<PathCapacity>(Z((fits + "*.*").c_str())));
    EXPECT_EQ(Str(parts.Directory), fits);
    EXPECT_FALSE(parts.DirectoryCut);
    parts = SplitPath(MakeText<PathCapacity>(Z((over + "*.*").c_str())));
    EXPECT_EQ(Str(parts.Directory), over.substr(0, 67));
    EXPECT_EQ(Str(parts.Name), "*");
    EXPECT_TRUE(parts.DirectoryCut);
}

using Walks = TemporaryDrive;

TEST_F(Walks, GoDepthFirstWithEveryMatchBeforeTheSubdirectories) {
    MakeFile("a.bak");
    MakeDirectory("sub1");
    MakeFile("sub1/b.bak");
    MakeDirectory("sub1/deep");
    MakeFile("sub1/deep/c.bak");
    MakeDirectory("sub2");
    MakeFile("sub2/d.bak");
    MakeFile("sub2/keep.txt");
    std::vector<std::string> expected = {"C:\\A.BAK"};
    // SUB1 adds its own match and then that of DEEP before SUB2 may follow, or the other way round
    // if the host lists SUB2 first.
    for (const std::string& sub : ListingOrder("C:\\*.*")) {
        if (sub == "SUB1") {
            expected.push_back("C:\\SUB1\\B.BAK");
            expected.push_back("C:\\SUB1\\DEEP\\C.BAK");
        } else {
            expected.push_back("C:\\SUB2\\D.BAK");
        }
    }
    // 99 is not the expected result, so the check below passes only if the walk writes the status.
    uint8_t status = 99;
    EXPECT_EQ(Walk("C:\\", "*.bak", Attribute::Any, status), expected);
    EXPECT_DOS(status, DosError::None);
}

TEST_F(Walks, ReportWhatTheLastScanBelowTheStartLeft) {
    MakeFile("a.bak");
    uint8_t status = 0;
    // WalkStatus outlives a walk. With no sub-directory to scan nothing overwrites the 77, and the
    // walk hands it back in place of the 0 in `status`.
    WalkStatus = 77;
    EXPECT_EQ(Walk("C:\\", "*.bak", Attribute::Any, status), (std::vector<std::string>{"C:\\A.BAK"}));
    EXPECT_EQ(status, 77) << "no scan below the start directory ran";
    MakeDirectory("empty");
    EXPECT_EQ(Walk("C:\\", "*.bak", Attribute::Any, status), (std::vector<std::string>{"C:\\A.BAK"}));
    EXPECT_DOS(status, DosError::None);  // the listing found "." and ".."
    Visited.clear();
    // Called directly, a scan tells an existing directory without a match from a directory that
    // does not exist.
    ScanDirectory(MakeText<PathCapacity>("C:\\EMPTY\\*.bak"), Attribute::Any, RecordEntry, status);
    EXPECT_DOS(status, DosError::NoMoreFiles);
    ScanDirectory(MakeText<PathCapacity>("C:\\NOSUCH\\*.bak"), Attribute::Any, RecordEntry, status);
    EXPECT_DOS(status, DosError::PathNotFound);
}

TEST_F(Walks, HandTheActionWhatTheSearchReturnsAndEnterOnlyRealDirectories) {
    MakeDirectory("plans.bak");
    MakeFile("plans.bak/x.bak");
    MakeFile("notadir");
    // With the directory bit, directories named like the mask are matches,
    // and so are "." and "..", which are never entered.
    std::vector<std::string> visited = Walk("C:\\", "*.*", Attribute::Directory);
    // The root's two entries come in the host's order.
    std::sort(visited.begin(), visited.begin() + 2);
    EXPECT_EQ(visited,
              (std::vector<std::string>{"C:\\NOTADIR", "C:\\PLANS.BAK", "C:\\PLANS.BAK\\.", "C:\\PLANS.BAK\\..",
                                        "C:\\PLANS.BAK\\X.BAK"}));
    // The directory itself matches *.bak here and is returned before its contents. With attributes
    // 0, in the next check, the search no longer returns it, yet the walk still enters it and
    // finds X.BAK.
    EXPECT_EQ(Walk("C:\\", "*.bak", Attribute::Any), (std::vector<std::string>{"C:\\PLANS.BAK", "C:\\PLANS.BAK\\X.BAK"}));
    EXPECT_EQ(Walk("C:\\", "*.bak", 0), (std::vector<std::string>{"C:\\PLANS.BAK\\X.BAK"}));
}

// In the stored values 0x02 is hidden, 0x04 system, 0x10 directory and 0x20 archive, so 0x12 is a
// hidden directory and 0x22 a hidden file. HID and SYS lie directly below the start and are
// entered. HID\DEEPER and SUB\HID2 are one level further down, so B.BAK and D.BAK are missing even
// though the search asks for any attribute.
TEST_F(Walks, EnterHiddenDirectoriesOnlyDirectlyBelowTheStart) {
    MakeDirectory("hid");
    SetStoredAttributes("hid", "0x12");
    MakeFile("hid/a.bak");
    SetStoredAttributes("hid/a.bak", "0x22");
    MakeDirectory("hid/deeper");
    SetStoredAttributes("hid/deeper", "0x12");
    MakeFile("hid/deeper/b.bak");
    MakeDirectory("sys");
    SetStoredAttributes("sys", "0x14");
    MakeFile("sys/c.bak");
    MakeDirectory("sub");
    MakeDirectory("sub/hid2");
    SetStoredAttributes("sub/hid2", "0x02");
    MakeFile("sub/hid2/d.bak");
    std::vector<std::string> visited = Walk("C:\\", "*.bak", Attribute::Any);
    std::sort(visited.begin(), visited.end());
    EXPECT_EQ(visited, (std::vector<std::string>{"C:\\HID\\A.BAK", "C:\\SYS\\C.BAK"}));
    // Without the hidden bit the search passes hidden directories over.
    EXPECT_EQ(Walk("C:\\", "*.bak", Attribute::System), (std::vector<std::string>{"C:\\SYS\\C.BAK"}));
}

// The prefix is the start as given, with no backslash put after a bare "C:", since C:\A.BAK would
// name a file in the root. Both walks begin in WORK, the current directory, so TOP.BAK is not
// found.
TEST_F(Walks, StartFromABareDriveOrTheCurrentDirectoryWithRelativePrefixes) {
    MakeDirectory("work");
    MakeFile("work/a.bak");
    MakeDirectory("work/sub1");
    MakeFile("work/sub1/b.bak");
    MakeFile("top.bak");
    EnterDirectory("work");
    EXPECT_EQ(Walk("C:", "*.bak", Attribute::Any), (std::vector<std::string>{"C:A.BAK", "C:SUB1\\B.BAK"}));
    EXPECT_EQ(Walk("", "*.bak", Attribute::Any), (std::vector<std::string>{"A.BAK", "SUB1\\B.BAK"}));
}

TEST_F(Walks, PassOverADirectoryWhosePathWouldNotFit) {
    // C:\ and seven levels of eight-letter names make a 66-character
    // directory part with its backslash, the most a split path holds; one
    // level more would have to be shortened.
    std::string path;
    std::vector<std::string> expected;
    std::string dosPath = "C:\\";
    for (int level = 0; level < 9; ++level) {
        path += (level == 0 ? "" : "/") + std::string("level") + std::to_string(level) + "xx";
        dosPath += "LEVEL" + std::to_string(level) + "XX\\";
        MakeDirectory(path);
        MakeFile(path + "/a.bak");
        // Levels 0 to 6 fit, as 3 + 7 * 9 = 66. Level 7 would need 75 characters and is passed
        // over, and level 8 is not reached because it lies below it.
        if (level < 7)
            expected.push_back(dosPath + "A.BAK");
    }
    EXPECT_EQ(Walk("C:\\", "*.bak", Attribute::Any), expected);
}

TEST_F(Walks, ALinkSwappedInWhileTheDirectoryIsSearchedErasesNothingOutside) {
    MakeDirectory("sub");
    MakeFile("sub/a.bak", "inside a");
    MakeFile("sub/b.bak", "inside b");
    MakeDirectory("files");
    MakeFile("files/y.bak", "inside y");
    for (const char* name : {"a.bak", "b.bak", "y.bak"})
        WriteHostFile(Outside(name), std::string("outside ") + name[0]);
    // The walk takes a plain function, which cannot see the fixture, so the action finds the
    // drive's host directory through the environment and the outside directory relative to it.
    struct Swap {
        // Just before the erase, the directory being searched moves away and
        // a link to outside the drive takes its name: the files found go
        // from the directory they were found in, and nothing behind the
        // link. A file found is replaced by a link to a file outside, which
        // stays.
        static void Action(const DirEntry& entry, PathString prefix) {
            std::string root = getenv("DOS_DRIVE_C");
            std::string outside = root + "/../outside";
            std::string where = Str(prefix);
            // SUB holds two matches, so the action runs twice for it. The swap is done on the
            // first call only; on the second "moved away" already exists.
            if (where == "C:\\SUB\\" && access((root + "/moved away").c_str(), F_OK) != 0) {
                EXPECT_EQ(rename((root + "/sub").c_str(), (root + "/moved away").c_str()), 0);
                EXPECT_EQ(symlink(outside.c_str(), (root + "/sub").c_str()), 0);
            }
            if (where == "C:\\FILES\\") {
                EXPECT_EQ(unlink((root + "/files/y.bak").c_str()), 0);
                EXPECT_EQ(symlink((outside + "/y.bak").c_str(), (root + "/files/y.bak").c_str()), 0);
            }
            Visited.push_back(where + Str(entry.Name));
            // The erase must come after the swap, or it would meet the tree unchanged and the test
            // would prove nothing.
            EraseFound(entry, prefix);
        }
    };
    ErasedCount = 0;
    // This walk does not go through the helper that empties the record, so it is done here.
    Visited.clear();
    uint8_t status = 0;
    WalkTree(MakeText<PathCapacity>("C:\\"), MakeText<12>("*.bak"), Attribute::Any, Swap::Action, status);
    ReportErasesLeft();
    std::sort(Visited.begin(), Visited.end());
    EXPECT_EQ(Visited, (std::vector<std::string>{"C:\\FILES\\Y.BAK", "C:\\SUB\\A.BAK", "C:\\SUB\\B.BAK"}));
    // A.BAK and B.BAK are erased from the moved directory. The link that replaced Y.BAK is neither
    // erased nor counted.
    EXPECT_EQ(ErasedCount, 2);
    for (const char* name : {"a.bak", "b.bak", "y.bak"})
        EXPECT_EQ(ReadWholeFile(Outside(name)), std::string("outside ") + name[0]);
    // "sub" has no closing slash because it is now a link, and "moved away/" is left empty.
    EXPECT_EQ(Tree(), (std::vector<std::string>{"files/", "files/y.bak", "moved away/", "sub"}));
}

}  // namespace
