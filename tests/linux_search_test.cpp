// The Linux back end's directory searches: which host entries a DOS search
// shows and with what attributes, dot entries, listings after the erases of
// the search before them, listings too large for the read-ahead, nested and
// abandoned searches, and the files a killed erase left aside, put back only
// where nobody may still hold them.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "dos/linux/capacities.h"
#include "dos/linux/remove.h"
#include "dos/linux/shortnames.h"
#include "dos/names.h"
#include "dos_checks.h"
#include "host_files.h"
#include "temporary_drive.h"

namespace {

struct Found {
    std::string Name;
    uint8_t Attributes;
    uint32_t Size;
    uint32_t TimeDate = 0;
};

// Every entry a DOS search returns, in its order.
std::vector<Found> Search(const char* pattern, uint16_t attributes) {
    std::vector<Found> found;
    DirEntry entry;
    for (DosErrorCode code = FindFirst(Z(pattern), attributes, entry); code == DosError::None; code = FindNext(entry))
        found.push_back({std::string(entry.Name.Chars, entry.Name.Length), entry.Attributes, entry.Size, entry.TimeDate});
    return found;
}

std::string ShortName(const char* hostName) {
    char dosName[DosNameBytes];
    ShortNameCandidate(hostName, 0, dosName);
    return dosName;
}

// Each file's size by its name.
std::map<std::string, uint32_t> Sizes(const std::vector<Found>& found) {
    std::map<std::string, uint32_t> sizes;
    for (const Found& f : found)
        if ((f.Attributes & Attribute::Directory) == 0)
            sizes[f.Name] = f.Size;
    return sizes;
}

std::set<std::string> Names(const std::vector<Found>& found) {
    std::set<std::string> names;
    for (const Found& f : found)
        names.insert(f.Name);
    return names;
}

using Searches = TemporaryDrive;

TEST_F(Searches, ShowOnlyRegularFilesAndDirectoriesOfTheDrive) {
    MakeFile("plan.bak", "12345");
    MakeFile("Draw.Bak", "1");
    MakeFile("Drawing Final.bak");
    MakeFile("report.bakup");
    MakeFile(".hidden.bak");
    MakeDirectory("sub");
    MakeLink("link.bak", Host("plan.bak"));
    MakeLink("dirlink", Outside(""));
    ASSERT_EQ(mkfifo(Host("pipe.bak").c_str(), 0644), 0);
    std::vector<Found> found = Search("C:\\*.*", Attribute::Any);
    EXPECT_EQ(Names(found), (std::set<std::string>{"PLAN.BAK", "DRAW.BAK", "SUB", ShortName("Drawing Final.bak"),
                                                    ShortName("report.bakup"), ShortName(".hidden.bak")}));
    for (const Found& f : found) {
        if (f.Name == "PLAN.BAK") {
            EXPECT_EQ(f.Size, 5u);
        }
        uint8_t expected = f.Name == "SUB" ? Attribute::Directory : Attribute::Archive;
        if (f.Name == ShortName(".hidden.bak"))
            expected |= Attribute::Hidden;
        EXPECT_EQ(f.Attributes, expected) << f.Name;
    }
}

// A pattern of any name and some extension (the walk's *.BAK) is matched on
// the extension alone: the same entries as the whole match of every DOS
// name, in a directory whose names are their own and in one that needs
// names of its own (a name in lower case).
TEST_F(Searches, APatternOfAnyNameMatchesByTheExtensionAsTheWholeMatchDoes) {
    const char* const names[] = {"A.BAK", "B", "C.BA", "D.B", "E.B_K", "F.BAC", "G.XBK", "H.BA_", "I.BK"};
    const char* const patterns[] = {"*.BAK", "*.bak", "*.B?K", "*.", "*", "*.B*", "*.?", "*.???",
                                    "????????.BAK", "*.BA", "*.*K", "*.?A?"};
    for (const char* directory : {"PLAIN", "NAMED"}) {
        MakeDirectory(directory);
        for (const char* name : names)
            MakeFile(std::string(directory) + "/" + name);
        if (std::string(directory) == "NAMED")
            MakeFile("NAMED/j.bak");
        std::set<std::string> all = Names(Search((std::string("C:\\") + directory + "\\*.*").c_str(), Attribute::Any));
        for (const char* pattern : patterns) {
            std::set<std::string> expected;
            for (const std::string& name : all)
                if (name != "." && name != ".." &&
                    WildcardMatches(pattern, static_cast<unsigned>(strlen(pattern)), name.c_str(),
                                    static_cast<unsigned>(name.size())))
                    expected.insert(name);
            std::string path = std::string("C:\\") + directory + "\\" + pattern;
            std::set<std::string> found = Names(Search(path.c_str(), Attribute::Any));
            found.erase(".");
            found.erase("..");
            EXPECT_EQ(found, expected) << path;
        }
    }
}

TEST_F(Searches, EveryDirectoryButTheRootListsDotAndDotDotFirst) {
    MakeDirectory("sub");
    MakeFile("sub/a.txt");
    std::vector<Found> found = Search("C:\\SUB\\*.*", Attribute::Directory);
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0].Name, ".");
    EXPECT_EQ(found[1].Name, "..");
    EXPECT_EQ(found[2].Name, "A.TXT");
    EXPECT_EQ(Names(Search("C:\\*.*", Attribute::Directory)), (std::set<std::string>{"SUB"}));
    // Without the directory bit neither dots nor directories are returned.
    EXPECT_EQ(Names(Search("C:\\SUB\\*.*", 0)), (std::set<std::string>{"A.TXT"}));
}

TEST_F(Searches, AttributesComeFromModeBitsAndStoredDosBits) {
    MakeFile("plain.bak");
    MakeFile("ro.bak");
    MakeReadOnly("ro.bak");
    MakeFile("hidden.bak");
    SetStoredAttributes("hidden.bak", "0x22");
    MakeFile("system.bak");
    SetStoredAttributes("system.bak", std::string("0x4\0", 4));
    MakeFile("stored.bak");
    SetStoredAttributes("stored.bak", "0x0");
    MakeFile("junk.bak");
    SetStoredAttributes("junk.bak", "hidden");
    MakeDirectory("hidedir");
    SetStoredAttributes("hidedir", "0x12");
    MakeDirectory("junkdir");
    SetStoredAttributes("junkdir", "0x");
    // Samba's record as smbd writes it for a file marked read-only.
    MakeFile("samba.bak");
    SetStoredAttributes("samba.bak", std::string("\0\0\5\0\5\0\0\0\x11\0\0\0\1\0\0\0\x73\xfe\xf9\xd7\x82\x92\xdd\1", 24));
    const struct {
        const char* Name;
        uint8_t Attributes;
    } expected[] = {
        {"PLAIN.BAK", Attribute::Archive}, {"RO.BAK", Attribute::Archive | Attribute::ReadOnly},
        {"HIDDEN.BAK", Attribute::Archive | Attribute::Hidden}, {"SYSTEM.BAK", Attribute::System},
        {"STORED.BAK", 0}, {"SAMBA.BAK", Attribute::ReadOnly},
        {"HIDEDIR", Attribute::Directory | Attribute::Hidden},
        // A value that cannot be read protects the entry.
        {"JUNK.BAK", Attribute::ReadOnly | Attribute::Archive},
        {"JUNKDIR", Attribute::Directory | Attribute::Hidden | Attribute::System},
    };
    std::vector<Found> found = Search("C:\\*.*", Attribute::Any);
    ASSERT_EQ(found.size(), sizeof expected / sizeof expected[0]);
    for (const auto& e : expected) {
        bool seen = false;
        for (const Found& f : found)
            if (f.Name == e.Name) {
                EXPECT_EQ(f.Attributes, e.Attributes) << e.Name;
                seen = true;
            }
        EXPECT_TRUE(seen) << e.Name;
    }
    // Hidden, system and directory entries need their bits in the search.
    EXPECT_EQ(Names(Search("C:\\*.*", Attribute::ReadOnly)),
              (std::set<std::string>{"PLAIN.BAK", "RO.BAK", "STORED.BAK", "SAMBA.BAK", "JUNK.BAK"}));
    EXPECT_EQ(Names(Search("C:\\*.*", Attribute::Hidden)),
              (std::set<std::string>{"PLAIN.BAK", "RO.BAK", "STORED.BAK", "SAMBA.BAK", "JUNK.BAK", "HIDDEN.BAK"}));
    EXPECT_EQ(Names(Search("C:\\*.*", Attribute::Directory | Attribute::Hidden)),
              (std::set<std::string>{"PLAIN.BAK", "RO.BAK", "STORED.BAK", "SAMBA.BAK", "JUNK.BAK", "HIDDEN.BAK", "HIDEDIR"}));
}

TEST_F(Searches, AListingForAttributesAloneAdmitsTheSameEntriesAndLeavesWholeSearchesWhole) {
    MakeFile("plain.qqz", "1234");
    MakeFile("ro.qqz", "12345");
    MakeReadOnly("ro.qqz");
    MakeFile("stored.qqz", "12");
    SetStoredAttributes("stored.qqz", "0x21");
    MakeFile("hidden.qqz");
    SetStoredAttributes("hidden.qqz", "0x22");
    MakeFile("system.qqz");
    SetStoredAttributes("system.qqz", "0x24");
    MakeFile("junk.qqz");
    SetStoredAttributes("junk.qqz", "hidden");
    MakeFile(".dot.qqz");
    MakeFile("Long drawing name.qqz", "123");
    MakeLink("link.qqz", Host("plain.qqz"));
    ASSERT_EQ(mkfifo(Host("pipe.qqz").c_str(), 0644), 0);
    MakeDirectory("sub.qqz");
    MakeDirectory("hidedir");
    SetStoredAttributes("hidedir", "0x12");
    const uint16_t searched[] = {Attribute::Any, Attribute::Directory | Attribute::Archive, Attribute::ReadOnly,
                                 Attribute::Hidden};
    // The listings for attributes alone first, so that the read-ahead holds
    // the files of the directory by their attributes alone.
    std::vector<Found> alone[4];
    for (unsigned i = 0; i < 4; ++i)
        alone[i] = Search("C:\\*.*", searched[i] | SearchAttributesOnly);
    // A whole search then gets every file whole, also one that starts while
    // a listing of the directory for attributes alone is open.
    DirEntry open;
    ASSERT_DOS(FindFirst(Z("C:\\*.*"), Attribute::Any | SearchAttributesOnly, open), DosError::None);
    std::vector<Found> matching = Search("C:\\*.QQZ", Attribute::Any);
    while (FindNext(open) == DosError::None) {
    }
    EXPECT_EQ(Sizes(matching), (std::map<std::string, uint32_t>{{"PLAIN.QQZ", 4},
                                                                 {"RO.QQZ", 5},
                                                                 {"STORED.QQZ", 2},
                                                                 {"HIDDEN.QQZ", 0},
                                                                 {"SYSTEM.QQZ", 0},
                                                                 {"JUNK.QQZ", 0},
                                                                 {ShortName(".dot.qqz"), 0},
                                                                 {ShortName("Long drawing name.qqz"), 3}}));
    for (const Found& f : matching) {
        if (f.Name == "RO.QQZ" || f.Name == "STORED.QQZ" || f.Name == "JUNK.QQZ") {
            EXPECT_NE(f.Attributes & Attribute::ReadOnly, 0) << f.Name;
        }
    }
    // The same entries as a whole search admits, with the same bits but the
    // read-only one; directories come whole.
    for (unsigned i = 0; i < 4; ++i) {
        std::vector<Found> whole = Search("C:\\*.*", searched[i]);
        ASSERT_EQ(alone[i].size(), whole.size()) << searched[i];
        for (size_t k = 0; k < whole.size(); ++k) {
            EXPECT_EQ(alone[i][k].Name, whole[k].Name);
            EXPECT_EQ(alone[i][k].Attributes & ~Attribute::ReadOnly, whole[k].Attributes & ~Attribute::ReadOnly)
                << whole[k].Name;
            if (whole[k].Attributes & Attribute::Directory) {
                EXPECT_EQ(alone[i][k].Attributes, whole[k].Attributes) << whole[k].Name;
            }
        }
    }
}

// A listing of sub-directories alone, as a walk makes it, before and after
// whole searches and searches for attributes alone of the same directory:
// it returns the directories that the search without the bit returns, as
// whole and in the same order, and counts the regular files it passed;
// the other searches still get what they got before.
TEST_F(Searches, AListingOfDirectoriesAloneReturnsTheSameDirectoriesAndCountsTheFiles) {
    MakeFile("plain.qqz", "1234");
    MakeFile("ro.qqz", "12345");
    MakeReadOnly("ro.qqz");
    MakeFile("hidden.qqz");
    SetStoredAttributes("hidden.qqz", "0x22");
    MakeFile("system.qqz");
    SetStoredAttributes("system.qqz", "0x24");
    MakeFile(".dot.qqz");
    MakeFile("Long drawing name.qqz", "123");
    MakeLink("link.qqz", Host("plain.qqz"));
    ASSERT_EQ(mkfifo(Host("pipe.qqz").c_str(), 0644), 0);
    MakeDirectory("sub.qqz");
    MakeDirectory("second");
    MakeDirectory("hidedir");
    SetStoredAttributes("hidedir", "0x12");
    MakeDirectory("sysdir");
    SetStoredAttributes("sysdir", "0x14");
    MakeDirectory(".dotdir");
    constexpr unsigned RegularFiles = 6;
    const uint16_t searched[] = {Attribute::Any, Attribute::Directory | Attribute::Archive,
                                 Attribute::Directory | Attribute::Hidden, Attribute::ReadOnly};
    const uint16_t flags[] = {SearchDirectoriesOnly, SearchDirectoriesOnly | SearchAttributesOnly};
    auto directoriesOf = [](const std::vector<Found>& found) {
        std::vector<Found> directories;
        for (const Found& f : found)
            if (f.Attributes & Attribute::Directory)
                directories.push_back(f);
        return directories;
    };
    (void)PassedEntries();
    for (int round = 0; round < 2; ++round) {
        std::vector<Found> whole[4], alone[4];
        for (unsigned i = 0; i < 4; ++i) {
            for (uint16_t flag : flags) {
                // The second round has the whole searches first.
                if (round == 1)
                    whole[i] = Search("C:\\*.*", searched[i]);
                std::vector<Found> directories = Search("C:\\*.*", searched[i] | flag);
                EXPECT_EQ(PassedEntries(), RegularFiles) << searched[i] << " " << flag;
                alone[i] = Search("C:\\*.*", searched[i] | SearchAttributesOnly);
                if (round == 0)
                    whole[i] = Search("C:\\*.*", searched[i]);
                std::vector<Found> expected = directoriesOf(whole[i]);
                ASSERT_EQ(directories.size(), expected.size()) << searched[i] << " " << flag;
                for (size_t k = 0; k < expected.size(); ++k) {
                    EXPECT_EQ(directories[k].Name, expected[k].Name);
                    EXPECT_EQ(directories[k].Attributes, expected[k].Attributes) << expected[k].Name;
                    EXPECT_EQ(directories[k].TimeDate, expected[k].TimeDate) << expected[k].Name;
                }
                // Nothing changed for the others: the files whole, or by
                // their attributes but the read-only bit.
                std::vector<Found> matching = Search("C:\\*.QQZ", Attribute::Any);
                EXPECT_EQ(Sizes(matching), (std::map<std::string, uint32_t>{{"PLAIN.QQZ", 4},
                                                                             {"RO.QQZ", 5},
                                                                             {"HIDDEN.QQZ", 0},
                                                                             {"SYSTEM.QQZ", 0},
                                                                             {ShortName(".dot.qqz"), 0},
                                                                             {ShortName("Long drawing name.qqz"), 3}}));
                ASSERT_EQ(alone[i].size(), whole[i].size()) << searched[i];
                for (size_t k = 0; k < whole[i].size(); ++k) {
                    EXPECT_EQ(alone[i][k].Name, whole[i][k].Name);
                    EXPECT_EQ(alone[i][k].Attributes & ~Attribute::ReadOnly,
                              whole[i][k].Attributes & ~Attribute::ReadOnly)
                        << whole[i][k].Name;
                }
            }
        }
    }
    // The searches without the bit count nothing.
    EXPECT_EQ(PassedEntries(), 0u);
}

TEST_F(Searches, AFileFoundByItsAttributesAloneIsErasedOnlyAsItsNameWouldBe) {
    MakeFile("ro.qqz", "12345");
    MakeReadOnly("ro.qqz");
    MakeFile("stored.qqz", "12");
    SetStoredAttributes("stored.qqz", "0x21");
    MakeFile("plain.qqz", "1");
    MakeFile("handed.qqz", "1");
    const struct {
        const char* Name;
        bool HandedOver;
        DosErrorCode Code;
    } cases[] = {
        {"RO.QQZ", false, DosError::AccessDenied},      {"RO.QQZ", true, DosError::AccessDenied},
        {"STORED.QQZ", true, DosError::AccessDenied},   {"PLAIN.QQZ", false, DosError::None},
        {"HANDED.QQZ", true, DosError::None},
    };
    for (const auto& c : cases) {
        // Erased while the search that found it is open, as a walk's action would.
        DirEntry entry;
        DosErrorCode code = FindFirst(Z("C:\\*.*"), Attribute::Any | SearchAttributesOnly, entry);
        while (code == DosError::None && std::string(entry.Name.Chars, entry.Name.Length) != c.Name)
            code = FindNext(entry);
        ASSERT_DOS(code, DosError::None) << c.Name;
        PathString path;
        ASSERT_TRUE(JoinPath(path, "C:\\", entry.Name));
        if (c.HandedOver) {
            ASSERT_TRUE(HandOverErase(path, entry));
            TakenErase taken;
            ASSERT_TRUE(TakeErase(taken, true));
            EXPECT_DOS(taken.Code, c.Code) << c.Name;
        } else {
            EXPECT_DOS(EraseFile(path), c.Code) << c.Name;
        }
        (void)TakeIoError();
        while (FindNext(entry) == DosError::None) {
        }
    }
    EXPECT_EQ(Tree(), (std::vector<std::string>{"ro.qqz", "stored.qqz"}));
}

TEST_F(Searches, FailWithDosCodes) {
    DirEntry entry;
    EXPECT_DOS(FindFirst("C:\\*.BAK", Attribute::Any, entry), DosError::NoMoreFiles);
    EXPECT_DOS(FindFirst("C:\\NOSUCH\\*.*", Attribute::Any, entry), DosError::PathNotFound);
    MakeFile("file.txt");
    EXPECT_DOS(FindFirst("C:\\FILE.TXT\\*.*", Attribute::Any, entry), DosError::PathNotFound);
    MakeLink("link", Outside(""));
    EXPECT_DOS(FindFirst("C:\\LINK\\*.*", Attribute::Any, entry), DosError::PathNotFound);
    EXPECT_DOS(FindFirst("C:\\..\\*.*", Attribute::Any, entry), DosError::PathNotFound);
    EXPECT_DOS(FindFirst("Q:\\*.*", Attribute::Any, entry), DosError::PathNotFound);
}

TEST_F(Searches, ErasingTheEntryJustFoundDoesNotDisturbTheSearch) {
    MakeDirectory("many");
    for (int i = 0; i < 300; ++i)
        MakeFile("many/f" + std::to_string(i) + ".bak");
    DirEntry entry;
    int erased = 0;
    for (DosErrorCode code = FindFirst("C:\\MANY\\*.BAK", 0, entry); code == DosError::None; code = FindNext(entry)) {
        PathString path;
        ASSERT_TRUE(JoinPath(path, "C:\\MANY\\", entry.Name));
        EXPECT_DOS(EraseFile(path), DosError::None);
        ++erased;
    }
    EXPECT_EQ(erased, 300);
    EXPECT_EQ(Tree(), (std::vector<std::string>{"many/"}));
}

// Two host names of one directory that want the same first short name; the
// first of them in byte order takes it.
std::pair<std::string, std::string> RivalsForAShortName() {
    std::map<std::string, std::string> byShortName;
    for (int i = 0;; ++i) {
        std::string name = "drawing number " + std::to_string(i) + ".bak";
        auto [at, added] = byShortName.emplace(ShortName(name.c_str()), name);
        if (!added)
            return std::minmax(at->second, name);
    }
}

enum class EraseWay { AtOnce, HandedOver, TakenAfterTheSearch };

// The walk's two searches of a directory in a row, the *.BAK search that
// erases the files it returns and the listing of sub-directories after it,
// against the same listing read afresh: the same directories under the
// same DOS names (those the first search returned them by) in the same
// order, and the same files passed, whether the erases are done at once,
// handed over and taken back at once, or taken back only once the search
// has ended. A name that an erased file held and an entry beside it wanted
// stays retired, so the entry keeps its short name.
TEST_F(Searches, AListingAfterTheErasesOfTheSearchBeforeItReturnsWhatAFreshReadDoes) {
    auto [winner, loser] = RivalsForAShortName();
    const struct {
        const char* Shows;
        std::vector<std::string> Entries;  // a directory ends with "/"
        std::vector<std::string> ReadOnly;
    } cases[] = {
        {"valid names in upper case alone",
         {"OLD1.BAK", "SUB1/", "NOTE.TXT", "OLD2.BAK", "SUB2/", "RO.BAK", "SUB3.BAK/", "OLD3.BAK"},
         {"RO.BAK"}},
        {"long names", {"old drawing.bak", "Sub Dir/", "plan.dwg", "second/", "Other Drawing.BAK", "x.bak.txt"}, {}},
        {"an erased file's own name wanted by a directory", {"OLD.BAK", "old.bak/", "Old.Bak", "inner/"}, {}},
        {"an erased file's short name wanted by a directory", {winner, "sub/", loser + "/", "plan.dwg"}, {}},
    };
    const EraseWay ways[] = {EraseWay::AtOnce, EraseWay::HandedOver, EraseWay::TakenAfterTheSearch};
    constexpr uint16_t Listing =
        Attribute::Directory | Attribute::Archive | SearchDirectoriesOnly | SearchAttributesOnly;
    int made = 0;
    for (const auto& c : cases) {
        for (EraseWay way : ways) {
            std::string shows = std::string(c.Shows) + ", way " + std::to_string(static_cast<int>(way));
            std::string directory = "L" + std::to_string(made++);
            MakeDirectory(directory);
            unsigned files = 0, backups = 0;
            for (const std::string& entry : c.Entries) {
                if (entry.back() == '/') {
                    MakeDirectory(directory + "/" + entry);
                } else {
                    MakeFile(directory + "/" + entry, "data");
                    ++files;
                    backups += WholeNameMatches("*.BAK", entry.c_str());
                }
            }
            for (const std::string& kept : c.ReadOnly)
                MakeReadOnly(directory + "/" + kept);
            std::string dos = "C:\\" + directory + "\\";
            PathString prefix;
            ASSERT_TRUE(JoinPath(prefix, Z(dos.c_str()), TextRef()));
            std::set<std::string> firstDirectories;
            unsigned erased = 0, pending = 0;
            DirEntry entry;
            (void)PassedEntries();
            for (DosErrorCode code = FindFirst(Z((dos + "*.BAK").c_str()), Attribute::Any, entry);
                 code == DosError::None; code = FindNext(entry)) {
                if (entry.Attributes & Attribute::Directory) {
                    firstDirectories.insert(std::string(entry.Name.Chars, entry.Name.Length));
                    continue;
                }
                PathString path;
                ASSERT_TRUE(JoinPath(path, prefix, entry.Name));
                if (way == EraseWay::AtOnce) {
                    erased += EraseFile(path) == DosError::None;
                    (void)TakeIoError();
                    continue;
                }
                ASSERT_TRUE(HandOverErase(path, entry)) << shows;
                TakenErase taken;
                if (way == EraseWay::TakenAfterTheSearch)
                    ++pending;
                else if (TakeErase(taken, true))
                    erased += taken.Code == DosError::None;
            }
            for (; pending > 0; --pending) {
                TakenErase taken;
                ASSERT_TRUE(TakeErase(taken, true)) << shows;
                erased += taken.Code == DosError::None;
            }
            EXPECT_EQ(erased, backups - c.ReadOnly.size()) << shows;
            std::vector<Found> listed = Search((dos + "*.*").c_str(), Listing);
            uint32_t passed = PassedEntries();
            // Another search between them: the listing reads its directory afresh.
            (void)Search("C:\\*.*", Attribute::Any);
            std::vector<Found> fresh = Search((dos + "*.*").c_str(), Listing);
            EXPECT_EQ(PassedEntries(), passed) << shows;
            EXPECT_EQ(passed, files - erased) << shows;
            ASSERT_EQ(listed.size(), fresh.size()) << shows;
            for (size_t k = 0; k < fresh.size(); ++k) {
                EXPECT_EQ(listed[k].Name, fresh[k].Name) << shows;
                EXPECT_EQ(listed[k].Attributes, fresh[k].Attributes) << shows << " " << fresh[k].Name;
                EXPECT_EQ(listed[k].TimeDate, fresh[k].TimeDate) << shows << " " << fresh[k].Name;
                // A directory the first search returned keeps its name.
                bool dots = fresh[k].Name == "." || fresh[k].Name == "..";
                if (!dots && WholeNameMatches("*.BAK", fresh[k].Name.c_str())) {
                    EXPECT_EQ(firstDirectories.count(fresh[k].Name), 1u) << shows << " " << fresh[k].Name;
                }
            }
            EXPECT_EQ(listed.size(), 2 + c.Entries.size() - files) << shows;
        }
    }
}

// The walk enters P, Q and BIG in turn, each search of the one above left
// open, so that the read-ahead reads BIG while the walk comes to it: a
// directory too large for one listing, which the search then reads itself.
TEST_F(Searches, ADirectoryTooLargeForAListingIsSearchedWhenTheWalkEntersItWhileItIsReadAhead) {
    MakeDirectory("P");
    MakeDirectory("P/Q");
    MakeDirectory("P/Q/BIG");
    for (int i = 0; i < 4000; ++i)
        MakeFile("P/Q/BIG/E" + std::to_string(10000 + i));
    MakeDirectory("P/Q/AFTER");
    // A search that never answers ends the test rather than holding it.
    alarm(60);
    DirEntry top, middle, inner, big;
    ASSERT_DOS(FindFirst("C:\\*.*", Attribute::Directory, top), DosError::None);
    ASSERT_EQ(std::string(top.Name.Chars, top.Name.Length), "P");
    ASSERT_DOS(FindFirst("C:\\P\\Q", Attribute::Directory, middle), DosError::None);
    ASSERT_DOS(FindFirst("C:\\P\\Q\\*.*", Attribute::Directory, inner), DosError::None);
    std::set<std::string> below;
    unsigned found = 0;
    DosErrorCode code = DosError::None;
    for (DosErrorCode next = DosError::None; next == DosError::None; next = FindNext(inner)) {
        std::string name(inner.Name.Chars, inner.Name.Length);
        below.insert(name);
        if (name != "BIG")
            continue;
        for (code = FindFirst("C:\\P\\Q\\BIG\\*.*", Attribute::Any, big); code == DosError::None;
             code = FindNext(big))
            ++found;
    }
    alarm(0);
    EXPECT_EQ(below, (std::set<std::string>{".", "..", "BIG", "AFTER"}));
    EXPECT_DOS(code, DosError::NoMoreFiles);
    EXPECT_EQ(found, 4002u);
}

TEST_F(Searches, NestIndependentlyAndTheOldestAbandonedOneIsReclaimed) {
    MakeFile("a.txt");
    MakeFile("b.txt");
    DirEntry first, abandoned[60], last;
    ASSERT_DOS(FindFirst("C:\\*.TXT", 0, first), DosError::None);
    for (DirEntry& entry : abandoned)
        EXPECT_DOS(FindFirst("C:\\*.TXT", 0, entry), DosError::None);
    ASSERT_DOS(FindFirst("C:\\*.TXT", 0, last), DosError::None);
    // The first search's slot went to a later one: it simply ends.
    EXPECT_DOS(FindNext(first), DosError::NoMoreFiles);
    EXPECT_DOS(FindNext(last), DosError::None);
    EXPECT_DOS(FindNext(last), DosError::NoMoreFiles);
    DirEntry garbage = {};
    EXPECT_DOS(FindNext(garbage), DosError::NoMoreFiles);
}

// The aside name under which process `process` of this boot holds `name`.
std::string AsideName(const char* name, int process) {
    char aside[HostNameCapacity];
    AsideNameOfProcess(name, process, aside);
    return aside;
}

// A process of this boot that has ended.
int EndedProcess() {
    pid_t child = fork();
    if (child == 0)
        _exit(0);
    int status = 0;
    waitpid(child, &status, 0);
    return child;
}

TEST_F(Searches, PutBackWhatAKilledEraseLeftAsideWhereItsNameIsFree) {
    int ended = EndedProcess();
    // Left aside by a run killed between the two renames of its erase.
    MakeFile(AsideName("plan.bak", ended), "plan");
    // Its name taken since: it stays aside, and DOS never sees it.
    MakeFile("taken.bak", "new");
    std::string takenAside = AsideName("taken.bak", ended);
    MakeFile(takenAside, "old");
    // Names of that look that no erase makes are ordinary files.
    MakeFile("plan.bak.dos-erase-09AF12CD");
    MakeFile("plan.bak.dos-erase-09af12c");
    EXPECT_EQ(Names(Search("C:\\*.*", Attribute::Any)),
              (std::set<std::string>{"PLAN.BAK", "TAKEN.BAK", ShortName("plan.bak.dos-erase-09AF12CD"),
                                     ShortName("plan.bak.dos-erase-09af12c")}));
    EXPECT_EQ(ReadHostFile("plan.bak"), "plan");
    EXPECT_EQ(ReadHostFile("taken.bak"), "new");
    EXPECT_EQ(Tree(), (std::vector<std::string>{"plan.bak", "plan.bak.dos-erase-09AF12CD", "plan.bak.dos-erase-09af12c",
                                                "taken.bak", takenAside}));
    // A name looked up outside a search is found the same way.
    MakeFile(AsideName("ACAD.PGP", ended), "A\r\n");
    uint16_t handle = 0;
    ASSERT_DOS(OpenRead("C:\\ACAD.PGP", handle), DosError::None);
    EXPECT_DOS(CloseFile(handle), DosError::None);
    EXPECT_EQ(ReadHostFile("ACAD.PGP"), "A\r\n");
}

// Whoever may still hold a file aside keeps it there, however long it takes:
// a search neither sees it nor puts it back, nor does an open of its name.
TEST_F(Searches, AFileThatALiveRunMayHoldAsideIsLeftToIt) {
    const struct {
        const char* Shows;
        std::string Aside;
        bool ChangesNothing;
    } cases[] = {
        {"a run of this boot still running", AsideName("ACAD.PGP", getppid()), false},
        {"a name of the older form, just made (another machine's live run, say)", "ACAD.PGP.dos-erase-76543210",
         false},
        {"a run that has ended, seen by a dry run, which changes nothing", AsideName("ACAD.PGP", EndedProcess()),
         true},
    };
    for (const auto& c : cases) {
        MakeFile(c.Aside, "A\r\n");
        EnterDirectory("");  // a new run
        if (c.ChangesNothing)
            ChangeNothing();
        EXPECT_EQ(Names(Search("C:\\*.*", Attribute::Any)), std::set<std::string>()) << c.Shows;
        uint16_t handle = 0;
        EXPECT_DOS(OpenRead("C:\\ACAD.PGP", handle), DosError::FileNotFound) << c.Shows;
        (void)TakeIoError();
        EXPECT_EQ(Tree(), std::vector<std::string>{c.Aside}) << c.Shows;
        RemoveTree(Root);
        MakeDirectory("");
    }
    EnterDirectory("");
}

}  // namespace
