// Short names for host names that are not valid 8.3 names: their form, the
// whole-name match that keeps them from making new matches, and how they
// behave in a directory.
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "dos/names.h"
#include "dos/linux/shortnames.h"
#include "support.h"
#include "vosker/remover.h"
#include "vosker/walker.h"

namespace {

std::string ShortName(const std::string& hostName, unsigned round = 0) {
    char dosName[DosNameBytes];
    ShortNameCandidate(hostName.c_str(), round, dosName);
    return dosName;
}

TEST(ShortNames, TakeAStemATildeAHashAndAShortLastExtension) {
    const struct {
        const char* Host;
        const char* Stem;
        const char* Extension;
    } cases[] = {
        {"Drawing Final.bak", "DRAW~", ".BAK"}, {"plan.2024.bak", "PLAN~", ".BAK"},
        {"report.bakup", "REPO~", ""},          {"x.bak.old", "XBAK~", ".OLD"},
        {".profile", "PROF~", ""},              {".hidden.bak", "HIDD~", ".BAK"},
        {"a b.bak", "A_B~", ".BAK"},            {"a\\b:c.txt", "A_B_~", ".TXT"},
        {"\x01" "ctl", "_CTL~", ""},            {"ab+c.d=f", "AB_C~", ".D_F"},
        {"...", "_~", ""},                      {"ninechars", "NINE~", ""},
        {"\xE9t\xE9 long.dwg", "\xE9T\xE9_~", ".DWG"},
    };
    for (const auto& c : cases) {
        std::string name = ShortName(c.Host);
        std::string stem = c.Stem;
        std::string extension = c.Extension;
        ASSERT_EQ(name.size(), stem.size() + 3 + extension.size()) << c.Host << " gave " << name;
        EXPECT_EQ(name.substr(0, stem.size()), stem) << c.Host;
        EXPECT_EQ(name.substr(name.size() - extension.size()), extension) << c.Host;
        for (char ch : name.substr(stem.size(), 3))
            EXPECT_TRUE((ch >= '0' && ch <= '9') || (ch >= 'A' && ch <= 'Z')) << c.Host << " gave " << name;
        EXPECT_TRUE(IsValidShortName(name.c_str(), static_cast<unsigned>(name.size()))) << name;
    }
}

TEST(ShortNames, DependOnTheWholeHostNameAndTheRoundAlone) {
    EXPECT_EQ(ShortName("Drawing Final.bak"), ShortName("Drawing Final.bak"));
    EXPECT_NE(ShortName("Drawing Final.bak"), ShortName("Drawing First.bak"));
    EXPECT_NE(ShortName("Drawing Final.bak", 0), ShortName("Drawing Final.bak", 1));
}

TEST(WholeNameMatch, ReadsTheDosPatternAsAPatternOfTheWholeName) {
    const struct {
        const char* Pattern;
        const char* Host;
        bool Matches;
    } cases[] = {
        {"*.BAK", "Drawing Final.bak", true}, {"*.BAK", "report.bakup", false}, {"*.BAK", "x.bak.old", false},
        {"*.BAK", "plan.2024.bak", true},     {"*.*", "no extension", true},   {"*.*", ".profile", true},
        {"PLAN*.BAK", "plan.2024.bak", true}, {"?.BAK", "ab.bak", false},      {"??.BAK", "ab.bak", true},
        {"*", "a.b", true},                   {"A*B*C", "axxbyyc", true},      {"A*B*C", "axxbyy", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WholeNameMatches(c.Pattern, c.Host), c.Matches) << c.Pattern << " against " << c.Host;
}

struct Listed {
    std::string Name;
    uint32_t Size;
};

std::vector<Listed> List(const char* pattern) {
    std::vector<Listed> found;
    DirEntry entry;
    for (DosErrorCode code = FindFirst(Z(pattern), Attribute::Any, entry); code == DosError::None;
         code = FindNext(entry))
        found.push_back({std::string(entry.Name.Chars, entry.Name.Length), entry.Size});
    return found;
}

std::map<std::string, uint32_t> Sizes(const std::vector<Listed>& listed) {
    std::map<std::string, uint32_t> sizes;
    for (const Listed& l : listed)
        sizes[l.Name] = l.Size;
    return sizes;
}

using ShortNamedFiles = TemporaryDrive;

TEST_F(ShortNamedFiles, AreListedUnderTheirShortNamesAndMatchOnlyAsTheirHostNamesDo) {
    MakeFile("Drawing Final.bak", "1");
    MakeFile("plan.2024.bak", "22");
    MakeFile("report.bakup", "333");
    MakeFile("x.bak.old", "4444");
    MakeFile("a b.bak", "55555");
    EXPECT_EQ(Sizes(List("C:\\*.BAK")),
              (std::map<std::string, uint32_t>{{ShortName("Drawing Final.bak"), 1}, {ShortName("plan.2024.bak"), 2},
                                               {ShortName("a b.bak"), 5}}));
    EXPECT_EQ(Sizes(List("C:\\*.*")).size(), 5u);
    // The short name REPO~XYZ has no extension, so "*" finds it; "*.OLD" finds
    // X.BAK.OLD's.
    EXPECT_EQ(Sizes(List("C:\\*")), (std::map<std::string, uint32_t>{{ShortName("report.bakup"), 3}}));
    EXPECT_EQ(Sizes(List("C:\\*.OLD")), (std::map<std::string, uint32_t>{{ShortName("x.bak.old"), 4}}));
}

TEST_F(ShortNamedFiles, LeadExactlyBackToTheirOwnHostFile) {
    MakeFile("Drawing Final.bak", "final");
    MakeFile("Drawing First.bak", "first");
    MakeFile("a\\b:c.bak", "odd");
    uint16_t handle = 0;
    ASSERT_DOS(OpenRead(Z(("C:\\" + ShortName("Drawing First.bak")).c_str()), handle), DosError::None);
    char buffer[16];
    uint16_t done = 0;
    EXPECT_DOS(ReadBytes(handle, buffer, sizeof buffer, done), DosError::None);
    EXPECT_EQ(std::string(buffer, done), "first");
    EXPECT_DOS(CloseFile(handle), DosError::None);
    EXPECT_DOS(EraseFile(Z(ShortName("a\\b:c.bak").c_str())), DosError::None);
    EXPECT_DOS(EraseFile(Z(ShortName("Drawing Final.bak", 1).c_str())), DosError::FileNotFound);
    (void)TakeIoError();
    EXPECT_EQ(Tree(), (std::vector<std::string>{"Drawing Final.bak", "Drawing First.bak"}));
}

TEST_F(ShortNamedFiles, CaseTwinsAreTwoEntriesAndTheUpperCaseOneKeepsThePlainName) {
    MakeFile("PLAN.BAK", "upper");
    MakeFile("plan.bak", "lower");
    MakeFile("Plot.bak", "first in byte order");
    MakeFile("plot.bak", "second");
    std::map<std::string, uint32_t> listed = Sizes(List("C:\\*.BAK"));
    EXPECT_EQ(listed, (std::map<std::string, uint32_t>{{"PLAN.BAK", 5},
                                                       {ShortName("plan.bak"), 5},
                                                       {"PLOT.BAK", 19},
                                                       {ShortName("plot.bak"), 6}}));
    EXPECT_DOS(EraseFile("C:\\PLAN.BAK"), DosError::None);
    EXPECT_DOS(EraseFile("C:\\PLOT.BAK"), DosError::None);
    EXPECT_EQ(Tree(), (std::vector<std::string>{"plan.bak", "plot.bak"}));
}

TEST_F(ShortNamedFiles, TwoNamesOnOneShortNameAreSettledBetweenThemAlone) {
    // Find two host names whose first short names meet.
    std::map<std::string, std::string> seen;
    std::string first, second;
    for (int i = 0; second.empty() && i < 100000; ++i) {
        std::string host = "Drawing " + std::to_string(i) + ".bak";
        auto [at, added] = seen.emplace(ShortName(host), host);
        if (!added) {
            first = std::min(at->second, host);
            second = std::max(at->second, host);
        }
    }
    ASSERT_FALSE(second.empty());
    MakeFile(first, "1");
    MakeFile(second, "22");
    // A valid 8.3 host name always keeps its own name, even against a short name.
    std::string plain = ShortName("Sheet set.bak");
    MakeFile("Sheet set.bak", "333");
    MakeFile(plain, "4444");
    EXPECT_EQ(Sizes(List("C:\\*.BAK")), (std::map<std::string, uint32_t>{{ShortName(first), 1},
                                                                        {ShortName(second, 1), 2},
                                                                        {ShortName("Sheet set.bak", 1), 3},
                                                                        {plain, 4}}));
}

std::vector<std::string> ErasedByWalk() {
    ErasedCount = 0;
    std::vector<std::string> erased;
    static std::vector<std::string>* record;
    record = &erased;
    struct Recorder {
        static void Action(const DirEntry& entry, PathString prefix) {
            int32_t before = ErasedCount;
            EraseFound(entry, prefix);
            if (ErasedCount != before)
                record->push_back(std::string(prefix.Chars, prefix.Length) + std::string(entry.Name.Chars, entry.Name.Length));
        }
    };
    uint8_t status = 0;
    WalkTree(MakeText<PathCapacity>("C:\\"), MakeText<12>("*.bak"), Attribute::Any, Recorder::Action, status);
    return erased;
}

TEST_F(ShortNamedFiles, StayPutWhileTheWalkErasesTheirNeighbours) {
    MakeDirectory("many");
    std::set<std::string> expected;
    for (int i = 0; i < 400; ++i) {
        std::string host = "Drawing " + std::to_string(i) + ".bak";
        MakeFile("many/" + host, "x");
        expected.insert("C:\\MANY\\" + ShortName(host));
    }
    std::vector<std::string> erased = ErasedByWalk();
    EXPECT_EQ(erased.size(), 400u);
    EXPECT_EQ(Tree(), (std::vector<std::string>{"many/"}));
    // Names that met another are settled; all others are their first short names.
    size_t unsettled = 0;
    for (const std::string& path : erased)
        unsettled += expected.count(path);
    EXPECT_GE(unsettled, 390u);
    EXPECT_EQ(std::set<std::string>(erased.begin(), erased.end()).size(), 400u) << "a name was listed twice";
}

TEST_F(ShortNamedFiles, NameDirectoriesForTheWalkAndTheCurrentDirectory) {
    MakeDirectory("My Drawings");
    MakeFile("My Drawings/old plan.bak", "12");
    MakeDirectory("My Drawings/Sub Folder");
    MakeFile("My Drawings/Sub Folder/x.bak", "3");
    std::string top = ShortName("My Drawings");
    std::string sub = ShortName("Sub Folder");
    std::vector<std::string> erased = ErasedByWalk();
    EXPECT_EQ(erased, (std::vector<std::string>{"C:\\" + top + "\\" + ShortName("old plan.bak"),
                                                "C:\\" + top + "\\" + sub + "\\X.BAK"}));
    EnterDirectory("My Drawings/Sub Folder");
    PathString current;
    GetCurrentDir(0, current);
    EXPECT_EQ(std::string(current.Chars, current.Length), "C:\\" + top + "\\" + sub);
    MakeFile("My Drawings/Sub Folder/acad.pgp", "here");
    uint16_t handle = 0;
    EXPECT_DOS(OpenRead("ACAD.PGP", handle), DosError::None);
    EXPECT_DOS(CloseFile(handle), DosError::None);
}

}  // namespace
