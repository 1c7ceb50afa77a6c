// Short names for host names that are not valid 8.3 names: their form, the
// whole-name match that keeps them from making new matches, and how they
// behave in a directory.
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "dos/linux/shortnames.h"
#include "dos/names.h"
#include "dos_checks.h"
#include "host_files.h"
#include "temporary_drive.h"
#include "vosker/remover.h"
#include "vosker/walker.h"

namespace {

// Asks ShortNameCandidate for the name of one round, without looking at a directory. The tests
// compare the names a directory really shows against this value. Round 0 is the first choice of a
// host name; a later round stands for a name that had to give way.
std::string ShortName(const std::string& hostName, unsigned round = 0) {
    char dosName[DosNameBytes];
    ShortNameCandidate(hostName.c_str(), round, dosName);
    return dosName;
}

// The expected names leave out the hash. For "x.bak.old" the dots of the stem are dropped and the
// name must be XBAK~, three hash characters and .OLD, 12 characters in total. The "bakup" of
// "report.bakup" is longer than three characters, so that name gets no extension. "..." leaves
// nothing for a stem and gets one underscore. The byte E9 is kept as it is, while a space, a plus
// sign, a backslash and a colon turn into underscores.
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
        // This has to stop the test on failure: with a name that is too short, the subtraction
        // below would wrap round and substr would throw.
        ASSERT_EQ(name.size(), stem.size() + 3 + extension.size()) << c.Host << " gave " << name;
        EXPECT_EQ(name.substr(0, stem.size()), stem) << c.Host;
        EXPECT_EQ(name.substr(name.size() - extension.size()), extension) << c.Host;
        // Just the alphabet of the hash is checked, digits and upper-case letters, so a different
        // hash function would still pass here.
        for (char ch : name.substr(stem.size(), 3))
            EXPECT_TRUE((ch >= '0' && ch <= '9') || (ch >= 'A' && ch <= 'Z')) << c.Host << " gave " << name;
        EXPECT_TRUE(IsValidShortName(name.c_str(), static_cast<unsigned>(name.size()))) << name;
    }
}

// The first two host names share the stem DRAW~ and the extension, so the inequality can come from
// nothing but the hash.
TEST(ShortNames, DependOnTheWholeHostNameAndTheRoundAlone) {
    EXPECT_EQ(ShortName("Drawing Final.bak"), ShortName("Drawing Final.bak"));
    EXPECT_NE(ShortName("Drawing Final.bak"), ShortName("Drawing First.bak"));
    EXPECT_NE(ShortName("Drawing Final.bak", 0), ShortName("Drawing Final.bak", 1));
}

// Each row adds up to eight characters before the extension: "BACK~" with 3 in round 0, "B~" with
// 6 in round 3, "~" with 7 from round 4 on. The last row takes the highest round to show that the
// form no longer changes once the stem is used up.
TEST(ShortNames, LaterRoundsTradeStemForHashUpToSevenCharacters) {
    const struct {
        unsigned Round;
        const char* Stem;
        unsigned HashChars;
    } cases[] = {
        {0, "BACK~", 3}, {1, "BAC~", 4}, {2, "BA~", 5}, {3, "B~", 6}, {4, "~", 7}, {ShortNameRounds - 1, "~", 7},
    };
    for (const auto& c : cases) {
        std::string name = ShortName("backup_file_000001.bak", c.Round);
        std::string stem = c.Stem;
        // The hash is copied out of the name under test, so the comparison fixes what stands
        // before and after it and leaves the hash itself open.
        EXPECT_EQ(name, stem + name.substr(stem.size(), c.HashChars) + ".BAK") << "round " << c.Round;
        EXPECT_EQ(name.size(), stem.size() + c.HashChars + 4) << name;
        EXPECT_TRUE(IsValidShortName(name.c_str(), static_cast<unsigned>(name.size()))) << name;
    }
}

// A match has to use up the whole host name, which is why "*.BAK" refuses "x.bak.old". Letter case
// is ignored, "?" stands for exactly one character here, and "*.*" also takes a name without a
// dot. "A*B*C" fails on "axxbyy" because nothing is left for the C.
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

// Collects what one search finds. The same entry goes back into FindNext, so it must live through
// the whole loop. Any code other than None ends the list, which means a failing search looks like
// a short or empty one to the caller.
std::vector<Listed> List(const char* pattern) {
    std::vector<Listed> found;
    DirEntry entry;
    for (DosErrorCode code = FindFirst(Z(pattern), Attribute::Any, entry); code == DosError::None;
         code = FindNext(entry))
        found.push_back({std::string(entry.Name.Chars, entry.Name.Length), entry.Size});
    return found;
}

// Two entries of the same name would fold into one here, with the later size winning. Tests that
// look for duplicates therefore insert the names into a set themselves.
std::map<std::string, uint32_t> Sizes(const std::vector<Listed>& listed) {
    std::map<std::string, uint32_t> sizes;
    for (const Listed& l : listed)
        sizes[l.Name] = l.Size;
    return sizes;
}

using ShortNamedFiles = TemporaryDrive;

// The files are 1 to 5 bytes long, so the size found beside a short name tells which host file it
// stands for.
TEST_F(ShortNamedFiles, AreListedUnderTheirShortNamesAndMatchOnlyAsTheirHostNamesDo) {
    MakeFile("Drawing Final.bak", "1");
    MakeFile("plan.2024.bak", "22");
    MakeFile("report.bakup", "333");
    MakeFile("x.bak.old", "4444");
    MakeFile("a b.bak", "55555");
    // "report.bakup" and "x.bak.old" must stay out: the pattern is held against the host name, and
    // neither ends in ".bak".
    EXPECT_EQ(Sizes(List("C:\\*.BAK")),
              (std::map<std::string, uint32_t>{{ShortName("Drawing Final.bak"), 1}, {ShortName("plan.2024.bak"), 2},
                                               {ShortName("a b.bak"), 5}}));
    EXPECT_EQ(Sizes(List("C:\\*.*")).size(), 5u);
    // The short name REPO~XYZ has no extension, so "*" finds it; "*.OLD" finds
    // X.BAK.OLD's.
    EXPECT_EQ(Sizes(List("C:\\*")), (std::map<std::string, uint32_t>{{ShortName("report.bakup"), 3}}));
    EXPECT_EQ(Sizes(List("C:\\*.OLD")), (std::map<std::string, uint32_t>{{ShortName("x.bak.old"), 4}}));
}

// Both drawings get the stem DRAW~ and the extension .BAK, so opening or erasing the right one
// depends on the hash.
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
    // The file answers to its round 0 name, which nobody contests. Its round 1 name must not work
    // as a second way in, and the tree below shows that the file is still there.
    EXPECT_DOS(EraseFile(Z(ShortName("Drawing Final.bak", 1).c_str())), DosError::FileNotFound);
    (void)TakeIoError();
    EXPECT_EQ(Tree(), (std::vector<std::string>{"Drawing Final.bak", "Drawing First.bak"}));
}

// Host names that differ in letter case want the same DOS name. PLAN.BAK is spelled like the DOS
// name and keeps it. Neither Plot.bak nor plot.bak is, so the first in byte order gets PLOT.BAK:
// "P" is 0x50 and "p" is 0x70.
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
    // The two plan files are both 5 bytes long, so the listing above can't tell them apart. The
    // erases do, by which host files they leave behind.
    EXPECT_DOS(EraseFile("C:\\PLAN.BAK"), DosError::None);
    EXPECT_DOS(EraseFile("C:\\PLOT.BAK"), DosError::None);
    EXPECT_EQ(Tree(), (std::vector<std::string>{"plan.bak", "plot.bak"}));
}

TEST_F(ShortNamedFiles, TwoNamesOnOneShortNameAreSettledBetweenThemAlone) {
    // Find two host names whose first short names meet.
    std::map<std::string, std::string> seen;
    std::string first, second;
    // These hosts share stem and extension and differ in three hash characters out of 36, which
    // allows 36 * 36 * 36 = 46656 names. Two hosts must therefore meet by the 46657th at the
    // latest, well within the limit of the loop.
    for (int i = 0; second.empty() && i < 100000; ++i) {
        std::string host = "Drawing " + std::to_string(i) + ".bak";
        // When the short name is already there, emplace keeps the old entry, so at->second is the
        // earlier host that this one meets.
        auto [at, added] = seen.emplace(ShortName(host), host);
        if (!added) {
            // Byte order decides the contest, not the order in which the files are made: the
            // smaller host name is expected to keep round 0 and the larger one to move to round 1.
            first = std::min(at->second, host);
            second = std::max(at->second, host);
        }
    }
    ASSERT_FALSE(second.empty());
    MakeFile(first, "1");
    MakeFile(second, "22");
    // A valid 8.3 host name always keeps its own name, even against a short name.
    std::string plain = ShortName("Sheet set.bak");
    // The next file is spelled exactly like the first short name of this one, so this one must
    // fall back to round 1, which begins with SHE~ and has four hash characters.
    MakeFile("Sheet set.bak", "333");
    MakeFile(plain, "4444");
    EXPECT_EQ(Sizes(List("C:\\*.BAK")), (std::map<std::string, uint32_t>{{ShortName(first), 1},
                                                                        {ShortName(second, 1), 2},
                                                                        {ShortName("Sheet set.bak", 1), 3},
                                                                        {plain, 4}}));
}

// The paths erased by a walk that hands each match's erase over, as the
// remover does, in the order their results come back.
std::vector<std::string> ErasedByWalk() {
    std::vector<std::string> erased;
    // The members of a local struct can't reach the automatic variables of the function around it,
    // but they can reach a static one. It is set again on each call, since the vector of the last
    // call is gone by then.
    static std::vector<std::string>* record;
    record = &erased;
    struct Recorder {
        // Takes one result back and returns false when there is none to take. A failed erase is
        // taken but not recorded, so it shows up in the tests as a missing path.
        static bool Take(bool wait) {
            TakenErase taken;
            if (!TakeErase(taken, wait))
                return false;
            if (taken.Code == DosError::None)
                record->push_back(std::string(taken.Name.Chars, taken.Name.Length));
            return true;
        }
        static void Action(const DirEntry& entry, PathString prefix) {
            PathString path;
            ASSERT_TRUE(JoinPath(path, prefix, entry.Name));
            // A refused erase is tried again after one finished result has been taken to make
            // room. The assertion leaves the function if there is nothing to take, so the loop
            // can't spin for ever.
            while (!HandOverErase(path, entry))
                ASSERT_TRUE(Take(true));
            // Picks up the results that are ready without waiting for more, so that the walk goes
            // on while other erases are still under way.
            while (Take(false)) {
            }
        }
    };
    uint8_t status = 0;
    WalkTree(MakeText<PathCapacity>("C:\\"), MakeText<12>("*.bak"), Attribute::Any, Recorder::Action, status);
    // The walk can end before its last erases do. Without this loop the caller could look at the
    // tree too early and get an incomplete list.
    while (Recorder::Take(true)) {
    }
    return erased;
}

// Erasing one file must not change the short names of those still to be visited. If it did, the
// walk could miss a file or come upon a name a second time.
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
    // With evenly spread hashes, 400 names make 79800 pairs over 46656 values, so fewer than two
    // meetings are to be expected. The limit leaves room for ten names that are not the first
    // short name of a host.
    EXPECT_GE(unsettled, 390u);
    EXPECT_EQ(std::set<std::string>(erased.begin(), erased.end()).size(), 400u) << "a name was listed twice";
}

// Directories get short names by the same scheme, and these must hold as parts of longer paths.
// The expected list is a vector, so it also fixes the order: the file in a folder comes before the
// one in its subfolder.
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
    // The directory is entered by its host path, yet the current directory must be reported in DOS
    // names.
    EnterDirectory("My Drawings/Sub Folder");
    PathString current;
    GetCurrentDir(0, current);
    EXPECT_EQ(std::string(current.Chars, current.Length), "C:\\" + top + "\\" + sub);
    MakeFile("My Drawings/Sub Folder/acad.pgp", "here");
    uint16_t handle = 0;
    // A name without a path has to be found in the current directory although the host names of
    // that directory are not valid DOS names.
    EXPECT_DOS(OpenRead("ACAD.PGP", handle), DosError::None);
    EXPECT_DOS(CloseFile(handle), DosError::None);
}

}  // namespace

namespace {

// Leaves out the two dot entries but keeps duplicates, so that callers can detect them.
std::vector<std::string> ListNames(const std::string& pattern) {
    std::vector<std::string> names;
    for (const Listed& l : List(pattern.c_str()))
        if (l.Name != "." && l.Name != "..")
            names.push_back(l.Name);
    return names;
}

// Opens a DOS path and returns what is in the file, which tells the tests which host file the name
// leads to. A failed open gives an empty string, so look at code to tell it from an empty file.
// Only the open sets code; a failing read or close is reported as a test failure.
std::string ContentBehind(const std::string& dosPath, DosErrorCode& code) {
    uint16_t handle = 0;
    code = OpenRead(Z(dosPath.c_str()), handle);
    (void)TakeIoError();
    if (code != DosError::None)
        return "";
    // One read of at most 300 bytes: longer content would come back cut off. The tests store short
    // texts or host names.
    char buffer[300];
    uint16_t done = 0;
    EXPECT_DOS(ReadBytes(handle, buffer, sizeof buffer, done), DosError::None);
    EXPECT_DOS(CloseFile(handle), DosError::None);
    return std::string(buffer, done);
}

// The names of every round of `hostName`, in upper case: valid 8.3 host
// names that take each of its short names from it.
std::vector<std::string> EveryRoundOf(const std::string& hostName) {
    std::vector<std::string> names;
    for (unsigned round = 0; round < ShortNameRounds; ++round)
        names.push_back(ShortName(hostName, round));
    return names;
}

// The DOS name of each host file of a directory (each holds its host name),
// each resolved while the search that listed it is still open.
std::map<std::string, std::string> NamesOfHosts(const std::string& dosDirectory) {
    std::map<std::string, std::string> named;
    DirEntry entry;
    // The pattern is put right behind the directory, so dosDirectory must end in a backslash.
    for (DosErrorCode found = FindFirst(Z((dosDirectory + "*.*").c_str()), Attribute::Any, entry);
         found == DosError::None; found = FindNext(entry)) {
        std::string name(entry.Name.Chars, entry.Name.Length);
        if (name == "." || name == "..")
            continue;
        DosErrorCode code;
        std::string host = ContentBehind(dosDirectory + name, code);
        EXPECT_DOS(code, DosError::None) << name;
        // The map is keyed by host name, so a file listed under two names fails here. So does one
        // name listed twice, since it opens the same file both times.
        EXPECT_TRUE(named.emplace(host, name).second) << host << " listed twice";
    }
    return named;
}

}  // namespace

// Each case is built twice, with the files made in opposite orders, and must give the same names.
// A.BAK, a.bak and A.bak all want A.BAK; the one spelled that way keeps it and the other two take
// their hashed names.
TEST_F(ShortNamedFiles, ContestsAreSettledOneWayWhateverOrderTheHostListsThem) {
    const struct {
        const char* Shows;
        std::vector<std::string> Hosts;
        std::map<std::string, std::string> Expected;  // host name to DOS name; "" for its first short name
    } cases[] = {
        {"the upper-case twin keeps the plain name, else the first in byte order",
         {"A.BAK", "a.bak", "A.bak", "b.Bak", "B.bak"},
         {{"A.BAK", "A.BAK"}, {"a.bak", ""}, {"A.bak", ""}, {"B.bak", "B.BAK"}, {"b.Bak", ""}}},
        {"a valid 8.3 name beats a short name that wants its spelling",
         {"Sheet set.bak", ShortName("Sheet set.bak")},
         {{ShortName("Sheet set.bak"), ShortName("Sheet set.bak")}, {"Sheet set.bak", ShortName("Sheet set.bak", 1)}}},
    };
    for (const auto& c : cases) {
        for (bool reversed : {false, true}) {
            // The distance from the start of the array is the index of the case, which gives the
            // directories f0, r0, f1 and r1, so no case sees the files of another.
            std::string directory = std::string(reversed ? "r" : "f") + std::to_string(&c - cases);
            MakeDirectory(directory);
            std::vector<std::string> hosts = c.Hosts;
            if (reversed)
                std::reverse(hosts.begin(), hosts.end());
            for (const std::string& host : hosts)
                MakeFile(directory + "/" + host, host);
            std::map<std::string, std::string> named = NamesOfHosts("C:\\" + directory + "\\");
            // The cases are const, so the empty entries are filled in on a copy.
            std::map<std::string, std::string> expected = c.Expected;
            for (auto& [host, name] : expected)
                if (name.empty())
                    name = ShortName(host);
            EXPECT_EQ(named, expected) << c.Shows << (reversed ? ", made in reverse" : "");
        }
    }
}

// Files that really bear the names of all rounds leave the long name nothing but a numbered one.
// ~0000000.BAK is taken as well, so it must become ~0000001.BAK.
TEST_F(ShortNamedFiles, ANameThatEveryRoundFailsIsNumberedPastTheNamesTaken) {
    std::string host = "Drawing Final.bak";
    MakeFile(host, "long");
    for (const std::string& taken : EveryRoundOf(host))
        MakeFile(taken, taken);
    MakeFile("~0000000.BAK", "first number taken");
    std::set<std::string> listed;
    for (const std::string& name : ListNames("C:\\*.BAK"))
        EXPECT_TRUE(listed.insert(name).second) << name << " listed twice";
    // One name for each round, the file holding the first number, and the long name itself.
    EXPECT_EQ(listed.size(), ShortNameRounds + 2);
    DosErrorCode code;
    EXPECT_EQ(ContentBehind("C:\\~0000001.BAK", code), "long");
    EXPECT_EQ(ContentBehind("C:\\~0000000.BAK", code), "first number taken");
    // Erasing the name that held the number in front changes no number.
    EXPECT_DOS(EraseFile("C:\\~0000000.BAK"), DosError::None);
    EXPECT_EQ(ContentBehind("C:\\~0000001.BAK", code), "long");
    EXPECT_EQ(ContentBehind("C:\\~0000000.BAK", code), "");
    EXPECT_DOS(code, DosError::FileNotFound);
}

// A name that held a contest keeps meaning its own entry, however the entry
// goes: the rival that lost it never takes it during the run, and takes it
// only in a fresh run that finds the rival alone.
TEST_F(ShortNamedFiles, ANameNeverPassesToItsRivalWhileTheProgramRuns) {
    // The three ways in which an entry can lose its name. The lambdas capture nothing, so they
    // convert to plain function pointers.
    const struct {
        const char* Removal;
        DosErrorCode (*Remove)(const char* dosName);
    } removals[] = {
        {"erased by name", [](const char* dosName) { return EraseFile(Z(dosName)); }},
        {"erased as a search returned it",
         [](const char* dosName) {
             DirEntry entry;
             DosErrorCode code = FindFirst(Z(dosName), Attribute::Any, entry);
             return code != DosError::None ? code : EraseFile(Z(dosName));
         }},
        {"renamed away",
         [](const char* dosName) {
             // The character at index 3 follows "C:\", so A.BAK moves to MOVEDA.TXT and PLAN.BAK
             // to MOVEDP.TXT. The two don't collide, and the extension keeps them out of the *.BAK
             // listing further down.
             std::string moved = std::string("C:\\MOVED") + dosName[3] + ".TXT";
             return RenameFile(Z(dosName), Z(moved.c_str()));
         }},
    };
    for (const auto& removal : removals) {
        // No host file is spelled A.BAK or PLAN.BAK, so byte order gives these names to A.bak and
        // Plan.bak. The second rival is a directory, which shows that the rule also holds for the
        // paths that lead through it.
        MakeFile("A.bak", "winner");
        MakeFile("a.bak", "rival");
        MakeDirectory("plan.bak");
        MakeFile("plan.bak/inside.bak", "in the directory");
        MakeFile("Plan.bak", "winner over the directory");
        std::string rival = "C:\\" + ShortName("a.bak");
        std::string directory = "C:\\" + ShortName("plan.bak");
        DosErrorCode code;
        // The names are resolved before anything is removed, to make sure that the contests stand
        // as described. Otherwise the checks after the removal would prove nothing.
        ASSERT_EQ(ContentBehind("C:\\A.BAK", code), "winner") << removal.Removal;
        ASSERT_EQ(ContentBehind(rival, code), "rival") << removal.Removal;
        EXPECT_DOS(removal.Remove("C:\\A.BAK"), DosError::None);
        EXPECT_DOS(removal.Remove("C:\\PLAN.BAK"), DosError::None);
        (void)TakeIoError();
        // The plain name must lead nowhere now. Leading to the rival would let a command meant for
        // the old file hit another one.
        EXPECT_EQ(ContentBehind("C:\\A.BAK", code), "") << removal.Removal;
        EXPECT_DOS(code, DosError::FileNotFound);
        EXPECT_EQ(ContentBehind(rival, code), "rival") << removal.Removal;
        EXPECT_EQ(ContentBehind(directory + "\\INSIDE.BAK", code), "in the directory") << removal.Removal;
        std::set<std::string> listed;
        for (const std::string& name : ListNames("C:\\*.BAK"))
            listed.insert(name);
        EXPECT_EQ(listed, (std::set<std::string>{ShortName("a.bak"), ShortName("plan.bak")})) << removal.Removal;
        // A fresh run names the set it finds.
        EnterDirectory("");
        EXPECT_EQ(ContentBehind("C:\\A.BAK", code), "rival") << removal.Removal;
        EXPECT_EQ(ContentBehind("C:\\PLAN.BAK\\INSIDE.BAK", code), "in the directory") << removal.Removal;
        // The next way of removal needs an empty root and a fresh start; names kept from this
        // round would otherwise change the outcome.
        RemoveTree(Root);
        mkdir(Root.c_str(), 0755);
        EnterDirectory("");
    }
}

// Host names of every kind that meet on DOS names: long names that share
// their first characters, case look-alikes of valid and of long names,
// valid names in either case, names that spell another's short name, and
// names with characters DOS does not allow.
std::vector<std::string> GeneratedDirectory(unsigned seed, unsigned count) {
    std::mt19937 random(seed);
    auto pick = [&](unsigned n) { return static_cast<unsigned>(random() % n); };
    // Flips the case of each letter with an even chance. "plan7.bak" has seven letters and so 128
    // spellings, which all want PLAN7.BAK.
    auto recase = [&](std::string name) {
        for (char& c : name)
            if (isalpha(static_cast<unsigned char>(c)) && pick(2) == 0)
                c = static_cast<char>(isupper(static_cast<unsigned char>(c)) ? tolower(c) : toupper(c));
        return name;
    };
    std::set<std::string> names;
    // A name that is already in the set adds nothing, so the loop runs until there are count
    // different names rather than count times.
    while (names.size() < count) {
        unsigned number = pick(count * 4);
        std::string name;
        switch (pick(8)) {
        case 0:
        case 1:
            name = "backup_file_" + std::to_string(number) + ".bak";
            break;
        case 2:
            name = recase("plan" + std::to_string(number % 50) + ".bak");
            break;
        case 3:
            name = recase("Drawing Final " + std::to_string(number % 40) + ".bak");
            break;
        case 4:
            // Makes a file that bears a short name of rounds 0 to 2 of some backup_file name. If
            // that long name is generated as well, the two compete for the same spelling.
            name = ShortName("backup_file_" + std::to_string(number) + ".bak", pick(3));
            if (pick(2) == 0)
                name = recase(name);
            break;
        case 5:
            name = (pick(2) == 0 ? "." : "") + std::string("a+b ") + std::to_string(number) + (pick(2) ? ".txt" : ".tx");
            break;
        case 6:
            name = "F" + std::to_string(number) + (pick(2) ? ".DWG" : ".BAK");
            break;
        default:
            name = "report " + std::to_string(number) + ".bakup";
        }
        names.insert(name);
    }
    return {names.begin(), names.end()};
}

// Reads and erases files in the middle of a search, then searches again. Each file holds its own
// host name, so the content shows at once when a name leads to the wrong file.
TEST_F(ShortNamedFiles, EveryEntryKeepsOneUniqueNameThatLeadsBackToItThroughErasesOfAnySubset) {
    for (unsigned seed : {1u, 2u, 3u}) {
        std::string directory = "gen" + std::to_string(seed);
        std::string dos = "C:\\GEN" + std::to_string(seed) + "\\";
        MakeDirectory(directory);
        std::vector<std::string> hosts = GeneratedDirectory(seed, 2000);
        for (const std::string& host : hosts)
            MakeFile(directory + "/" + host, host);
        std::mt19937 random(seed * 7919);
        std::map<std::string, std::string> hostOf;  // DOS name to host name
        std::set<std::string> erased;
        // Every name the search lists is resolved at once, and erased with a
        // third of the chance, or an earlier one erased instead.
        DirEntry entry;
        for (DosErrorCode found = FindFirst(Z((dos + "*.*").c_str()), Attribute::Any, entry); found == DosError::None;
             found = FindNext(entry)) {
            std::string name(entry.Name.Chars, entry.Name.Length);
            if (name == "." || name == "..")
                continue;
            ASSERT_TRUE(IsValidShortName(name.c_str(), static_cast<unsigned>(name.size()))) << name;
            DosErrorCode code;
            std::string host = ContentBehind(dos + name, code);
            ASSERT_DOS(code, DosError::None) << name;
            ASSERT_TRUE(hostOf.emplace(name, host).second) << name << " listed twice, for " << hostOf[name] << " and " << host;
            // The victim comes from the names listed so far, so each file has been read before it
            // can go. It may have been erased already, which the insert below finds out.
            std::string victim = random() % 3 == 0 ? name : std::next(hostOf.begin(), random() % hostOf.size())->first;
            // The order of the two conditions matters: were the insert first, a name could be
            // noted as erased without its file being erased.
            if (random() % 2 == 0 && erased.insert(victim).second) {
                EXPECT_DOS(EraseFile(Z((dos + victim).c_str())), DosError::None) << victim;
                // Looks at the host file itself, since a failed lookup of the DOS name would not
                // show which file had gone.
                EXPECT_FALSE(Exists(directory + "/" + hostOf[victim])) << victim << " erased another file";
            }
        }
        std::set<std::string> listedHosts;
        for (const auto& [name, host] : hostOf)
            listedHosts.insert(host);
        EXPECT_EQ(listedHosts, std::set<std::string>(hosts.begin(), hosts.end())) << "an entry was passed over";
        // Two DOS names for one host file would make the set of hosts smaller than the map.
        EXPECT_EQ(listedHosts.size(), hostOf.size());
        // While a second search runs, every name still means what it meant,
        // or nothing once erased, and the search lists the rest under the
        // same names.
        std::set<std::string> again;
        for (DosErrorCode found = FindFirst(Z((dos + "*.*").c_str()), Attribute::Any, entry); found == DosError::None;
             found = FindNext(entry)) {
            std::string name(entry.Name.Chars, entry.Name.Length);
            EXPECT_TRUE(again.insert(name).second) << name << " listed twice";
            // The set has one member just at the first entry, so the full check below runs once,
            // with the search still open. Later entries are tested for duplicates alone.
            if (again.size() > 1)
                continue;
            for (const auto& [listed, host] : hostOf) {
                DosErrorCode code;
                std::string content = ContentBehind(dos + listed, code);
                if (erased.count(listed) != 0) {
                    EXPECT_DOS(code, DosError::FileNotFound) << listed << " passed to " << content;
                } else {
                    EXPECT_EQ(content, host) << listed;
                }
            }
        }
        // The dot entries were counted along with the others above and have to go before the
        // comparison with the files that were kept.
        again.erase(".");
        again.erase("..");
        std::set<std::string> kept;
        for (const auto& [name, host] : hostOf)
            if (erased.count(name) == 0)
                kept.insert(name);
        EXPECT_EQ(again, kept);
    }
}

TEST_F(ShortNamedFiles, NamesDependOnTheSetOfHostNamesAloneFromOneRunToTheNext) {
    std::vector<std::string> hosts = GeneratedDirectory(4, 2000);
    MakeDirectory("forward");
    MakeDirectory("backward");
    for (const std::string& host : hosts)
        MakeFile("forward/" + host, host);
    // The hosts are sorted, so this makes the same files in exactly the opposite order.
    for (auto host = hosts.rbegin(); host != hosts.rend(); ++host)
        MakeFile("backward/" + *host, *host);
    auto named = [](const std::string& directory) { return NamesOfHosts("C:\\" + directory + "\\"); };
    std::map<std::string, std::string> first = named("FORWARD");
    // Makes sure that no file is missing, so that the comparisons below can't succeed on two maps
    // with the same gaps.
    EXPECT_EQ(first.size(), hosts.size());
    EXPECT_EQ(named("BACKWARD"), first);
    // Starts afresh, so the names below are worked out anew from the directory and not remembered
    // from the first listing.
    EnterDirectory("");
    EXPECT_EQ(named("FORWARD"), first);
}
