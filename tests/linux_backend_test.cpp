// The Linux back end: how host files, links, attributes and errors look to
// a DOS program.
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "dos/linux/drives.h"
#include "dos/linux/errors.h"
#include "dos/linux/capacities.h"
#include "dos/linux/remove.h"
#include "dos/linux/resolve.h"
#include "dos/linux/shortnames.h"
#include "dos_checks.h"
#include "host_files.h"
#include "temporary_drive.h"

namespace {

// One entry a DOS search returned, copied out of its DirEntry so that it outlives the next
// FindNext on that same entry.
struct Found {
    std::string Name;
    uint8_t Attributes;
    uint32_t Size;
};

// Every entry a DOS search returns, in its order.
std::vector<Found> Search(const char* pattern, uint16_t attributes) {
    // The DirEntry carries the search from FindFirst to each FindNext, so the same one must be
    // passed throughout and the name copied out before the next step. Any code but None ends the
    // loop: a search that fails outright and one that matches nothing both give an empty vector,
    // which is why tests of error codes call FindFirst themselves.
    std::vector<Found> found;
    DirEntry entry;
    for (DosErrorCode code = FindFirst(Z(pattern), attributes, entry); code == DosError::None; code = FindNext(entry))
        found.push_back({std::string(entry.Name.Chars, entry.Name.Length), entry.Attributes, entry.Size});
    return found;
}

// Asks the back end for the DOS name of a host name that does not fit DOS rules, so the expected
// lists do not spell out how such names are formed. It takes the candidate for 0, and the tests
// using it expect the listing to show just that one, so no two host names in such a test may
// compete for it.
std::string ShortName(const char* hostName) {
    char dosName[DosNameBytes];
    ShortNameCandidate(hostName, 0, dosName);
    return dosName;
}

// Each file's size by its name.
std::map<std::string, uint32_t> Sizes(const std::vector<Found>& found) {
    // Directories are left out, so a test comparing these maps says nothing about the size
    // reported for a directory. Should a name come twice, the later size wins.
    std::map<std::string, uint32_t> sizes;
    for (const Found& f : found)
        if ((f.Attributes & Attribute::Directory) == 0)
            sizes[f.Name] = f.Size;
    return sizes;
}

// A set forgets order and repeats: an entry returned twice looks the same as one returned once.
// Tests that care about either compare the vector or its size.
std::set<std::string> Names(const std::vector<Found>& found) {
    std::set<std::string> names;
    for (const Found& f : found)
        names.insert(f.Name);
    return names;
}

// Each row feeds one errno to DosErrorFromErrno. The flag matters where a name is missing: ENOENT
// gives FileNotFound when the last part of a path was looked up and PathNotFound when the caller
// says the missing thing is a path. The other rows are checked with the flag off.
TEST(ErrnoMap, HostErrorsBecomeDosCodes) {
    const struct {
        int Error;
        bool MissingIsPath;
        DosErrorCode Code;
    } cases[] = {
        {ENOENT, false, DosError::FileNotFound},   {ENOENT, true, DosError::PathNotFound},
        {ENOTDIR, false, DosError::PathNotFound},  {ELOOP, false, DosError::PathNotFound},
        {ENAMETOOLONG, false, DosError::PathNotFound}, {EMFILE, false, DosError::TooManyOpenFiles},
        {ENFILE, false, DosError::TooManyOpenFiles}, {EACCES, false, DosError::AccessDenied},
        {EPERM, false, DosError::AccessDenied},    {EBUSY, false, DosError::AccessDenied},
        {EISDIR, false, DosError::AccessDenied},   {EEXIST, false, DosError::AccessDenied},
        {EXDEV, false, DosError::NotSameDevice},   {EROFS, false, DosError::WriteProtected},
        {ENXIO, false, DosError::DriveNotReady},   {ENODEV, false, DosError::DriveNotReady},
        {ENOMEDIUM, false, DosError::DriveNotReady}, {EIO, false, DosError::GeneralFailure},
        {EPIPE, false, DosError::WriteFault},      {EBADF, false, DosError::InvalidHandle},
    };
    // strerror names the failing row, since the two codes alone would not tell which errno was
    // being mapped.
    for (const auto& c : cases)
        EXPECT_DOS(DosErrorFromErrno(c.Error, c.MissingIsPath), c.Code) << strerror(c.Error);
}

// The packed value has the date in its high word and the time in its low word. For 29 Feb 2024 the
// date is (2024 - 1980) << 9 | 2 << 5 | 29 = 0x585D, and 13:45:31 is 13 << 11 | 45 << 5 | 15 =
// 0x6DAF. Times outside the range the seven year bits can hold are clamped to its ends.
TEST(DosTime, ModificationTimesPackAsDosLocalTime) {
    const char* previous = getenv("TZ");
    // Copied before setenv runs, because changing TZ may invalidate the string getenv pointed to.
    std::string saved = previous != nullptr ? previous : "";
    // The packing uses local time, so the expected constants hold in one zone only. tzset makes
    // the C library take up the changed variable.
    setenv("TZ", "UTC", 1);
    tzset();
    EXPECT_EQ(PackDosTime(1709214331), 0x585D6DAFu);  // 29 Feb 2024 13:45:31, seconds halved
    EXPECT_EQ(PackDosTime(315532800), 0x00210000u);   // 1 Jan 1980, the first DOS date
    EXPECT_EQ(PackDosTime(0), 0x00210000u);           // before 1980: the first DOS date
    EXPECT_EQ(PackDosTime(4354819198), 0xFF9FBF7Du);  // 31 Dec 2107 23:59:58, the last one
    // 400 days past the last DOS date would need year 128, which does not fit in seven bits and
    // would wrap round to 1980 without the clamp.
    EXPECT_EQ(PackDosTime(4354819198 + 86400 * 400), 0xFF9FBF7Du);
    // An unset TZ has to be unset again rather than set to an empty string: the C library reads an
    // empty TZ as UTC, not as the system's own zone, and later tests in this process would see the
    // difference.
    if (previous != nullptr)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

using Drives = TemporaryDrive;

// Drive 0 means the current drive, and the others count from A: as 1. The path is absolute, in
// upper case, and ends in a backslash only at the root. An unmapped drive still answers with its
// root instead of an error.
TEST_F(Drives, TheCurrentDirectoryIsGivenInDosForm) {
    PathString path;
    GetCurrentDir(0, path);
    EXPECT_EQ(std::string(path.Chars, path.Length), "C:\\");
    MakeDirectory("work");
    MakeDirectory("work/Plans");
    EnterDirectory("work/Plans");
    GetCurrentDir(0, path);
    EXPECT_EQ(std::string(path.Chars, path.Length), "C:\\WORK\\PLANS");
    GetCurrentDir(3, path);  // C: by number
    EXPECT_EQ(std::string(path.Chars, path.Length), "C:\\WORK\\PLANS");
    GetCurrentDir(4, path);  // D: is not mapped
    EXPECT_EQ(std::string(path.Chars, path.Length), "D:\\");
}

// The current directory lies under both C: and E:, so it could be called C:\INNER\SUB or E:\SUB.
// The mapping with the longer host path wins, which gives the shorter DOS path.
TEST_F(Drives, TheDeepestMappedRootHoldingTheCurrentDirectoryIsTheCurrentDrive) {
    MakeDirectory("inner");
    MakeDirectory("inner/sub");
    // Set before EnterDirectory, because the mappings are taken from the environment when a run
    // starts; a later change would not be seen by the run under way.
    setenv("DOS_DRIVE_E", Host("inner").c_str(), 1);
    EnterDirectory("inner/sub");
    PathString path;
    GetCurrentDir(0, path);
    unsetenv("DOS_DRIVE_E");
    EXPECT_EQ(std::string(path.Chars, path.Length), "E:\\SUB");
}

// Each case maps one drive variable, moves to a directory and starts the drives by hand, expecting
// false and a message that contains the given text. The text is matched as a part of the message,
// so the rest of its wording is free to change.
TEST_F(Drives, AStartWithoutAPlaceOnADriveIsRefusedWithTheReason) {
    const struct {
        const char* Shows;
        const char* Variable;
        std::string Value;
        std::string Directory;
        const char* Says;
    } cases[] = {
        {"a mapping that names no directory", "DOS_DRIVE_D", "/nonexistent/torqin", "", "DOS_DRIVE_D=/nonexistent/torqin names no directory"},
        {"a current directory outside every drive", "DOS_DRIVE_C", Outside(""), "", "lies on no DOS drive"},
        {"a current directory deeper than a DOS path reaches", "DOS_DRIVE_C", Root,
         "level1xx/level2xx/level3xx/level4xx/level5xx/level6xx/level7xx/level8xx", "has no DOS path"},
        // The host names the real place of a directory reached through a link.
        {"a current directory reached through a link", "DOS_DRIVE_C", Root, "LINK", "outside lies on no DOS drive"},
    };
    std::string deep;
    for (int level = 1; level <= 8; ++level) {
        deep += (level == 1 ? "" : "/") + std::string("level") + std::to_string(level) + "xx";
        MakeDirectory(deep);
    }
    MakeLink("LINK", Outside(""));
    for (const auto& c : cases) {
        setenv(c.Variable, c.Value.c_str(), 1);
        // An empty Directory stands for the root of the test drive, which is also what puts the
        // second case outside C:, as C: is mapped elsewhere there.
        std::string directory = c.Directory.empty() ? Root : Host(c.Directory);
        ASSERT_EQ(chdir(directory.c_str()), 0);
        char problem[2048] = "";
        EXPECT_FALSE(StartLinuxDrives(problem, sizeof problem)) << c.Shows;
        EXPECT_NE(strstr(problem, c.Says), nullptr) << c.Shows << ": " << problem;
        // Undone after every case, or a bad DOS_DRIVE_D would make the following cases fail for
        // the first one's reason. DOS_DRIVE_C is put back to the root instead of being unset,
        // since the test drive depends on it.
        if (strcmp(c.Variable, "DOS_DRIVE_C") != 0)
            unsetenv(c.Variable);
        setenv("DOS_DRIVE_C", Root.c_str(), 1);
    }
    // The last case leaves the process in the directory behind the link, outside the drive, so it
    // goes back to the root before the test ends.
    ASSERT_EQ(chdir(Host("").c_str()), 0);
}

using Searches = TemporaryDrive;

// Links and the FIFO match the pattern but must not show up, whether they point into the drive or
// out of it. Host names that do not fit eight and three characters do show up, under their short
// names, and a leading dot counts as the hidden attribute.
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
        // Built up as the back end is expected to do it: a directory carries the directory bit
        // alone, a file with nothing stored carries the archive bit, and a dot name adds hidden on
        // top.
        uint8_t expected = f.Name == "SUB" ? Attribute::Directory : Attribute::Archive;
        if (f.Name == ShortName(".hidden.bak"))
            expected |= Attribute::Hidden;
        EXPECT_EQ(f.Attributes, expected) << f.Name;
    }
}

// The dots have to come before everything else, so this checks positions and not just names. The
// root lists SUB alone, as a DOS root has no dots.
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

// Three sources feed the attributes: the mode bits, which can make a file read-only; a stored
// value in hexadecimal text; and a stored Samba record. A readable stored value replaces the
// default archive bit, so 0x0 gives no bits at all and 0x4 gives system without archive.
TEST_F(Searches, AttributesComeFromModeBitsAndStoredDosBits) {
    MakeFile("plain.bak");
    MakeFile("ro.bak");
    MakeReadOnly("ro.bak");
    MakeFile("hidden.bak");
    // 0x22 is archive (0x20) with hidden (0x02).
    SetStoredAttributes("hidden.bak", "0x22");
    MakeFile("system.bak");
    // The explicit length keeps the closing zero byte as part of the stored value, which must be
    // read just like the text without it.
    SetStoredAttributes("system.bak", std::string("0x4\0", 4));
    MakeFile("stored.bak");
    SetStoredAttributes("stored.bak", "0x0");
    MakeFile("junk.bak");
    SetStoredAttributes("junk.bak", "hidden");
    MakeDirectory("hidedir");
    SetStoredAttributes("hidedir", "0x12");
    MakeDirectory("junkdir");
    // The prefix without any digit is no number, so it must count as unreadable and not as zero.
    SetStoredAttributes("junkdir", "0x");
    // Samba's record as smbd writes it for a file marked read-only.
    MakeFile("samba.bak");
    // The length is given because the record holds zero bytes, and a string built from the bare
    // literal would stop at the first one.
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
    // The equal count, together with the search for each expected name below, proves that nothing
    // beyond the table was listed.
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
    // The read-only and archive bits never filter: a search for ReadOnly also returns the plain
    // files. SYSTEM.BAK stays out here because its own bit was not asked for.
    EXPECT_EQ(Names(Search("C:\\*.*", Attribute::Hidden)),
              (std::set<std::string>{"PLAIN.BAK", "RO.BAK", "STORED.BAK", "SAMBA.BAK", "JUNK.BAK", "HIDDEN.BAK"}));
    // An entry needs each of its hidden, system and directory bits in the search. HIDEDIR has
    // directory and hidden and is admitted; JUNKDIR also has system, through its unreadable value,
    // and is not.
    EXPECT_EQ(Names(Search("C:\\*.*", Attribute::Directory | Attribute::Hidden)),
              (std::set<std::string>{"PLAIN.BAK", "RO.BAK", "STORED.BAK", "SAMBA.BAK", "JUNK.BAK", "HIDDEN.BAK", "HIDEDIR"}));
}

// SearchAttributesOnly lets a search skip work on files, so the read-only bit it reports may be
// missing. The test pins down what may differ, and that the shortcut never leaks into a search
// that did not ask for it.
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
    // The four masks differ in which of the directory, hidden and system bits they admit, so the
    // admission rule is compared in both kinds of search and not just with everything let in.
    const uint16_t searched[] = {Attribute::Any, Attribute::Directory | Attribute::Archive, Attribute::ReadOnly,
                                 Attribute::Hidden};
    // The listings for attributes alone first, so that the read-ahead holds
    // the files of the directory by their attributes alone.
    std::vector<Found> alone[4];
    // This order matters: were the whole searches run first, the attribute-only ones could be
    // answered from full data and the test would not reach the case it is for.
    for (unsigned i = 0; i < 4; ++i)
        alone[i] = Search("C:\\*.*", searched[i] | SearchAttributesOnly);
    // A whole search then gets every file whole, also one that starts while
    // a listing of the directory for attributes alone is open.
    DirEntry open;
    ASSERT_DOS(FindFirst(Z("C:\\*.*"), Attribute::Any | SearchAttributesOnly, open), DosError::None);
    // Started while `open` stands on the same directory, and with another pattern. The sizes below
    // show that each file was looked at in full, for instance 5 for RO.QQZ.
    std::vector<Found> matching = Search("C:\\*.QQZ", Attribute::Any);
    // Runs the open search to its end, so that it does not stay behind as an abandoned one.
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
        // Each of the three is read-only for a different reason: its mode, its stored 0x21, and a
        // stored value that cannot be read. A whole search must report the bit in every case.
        if (f.Name == "RO.QQZ" || f.Name == "STORED.QQZ" || f.Name == "JUNK.QQZ") {
            EXPECT_NE(f.Attributes & Attribute::ReadOnly, 0) << f.Name;
        }
    }
    // The same entries as a whole search admits, with the same bits but the
    // read-only one; directories come whole.
    for (unsigned i = 0; i < 4; ++i) {
        std::vector<Found> whole = Search("C:\\*.*", searched[i]);
        // An assertion that stops the test, because the loop below indexes both lists by the size
        // of one of them.
        ASSERT_EQ(alone[i].size(), whole.size()) << searched[i];
        for (size_t k = 0; k < whole.size(); ++k) {
            EXPECT_EQ(alone[i][k].Name, whole[k].Name);
            // The read-only bit is masked from both sides, since the attribute-only listing need
            // not know it. Names are compared position by position, so the order must agree as
            // well.
            EXPECT_EQ(alone[i][k].Attributes & ~Attribute::ReadOnly, whole[k].Attributes & ~Attribute::ReadOnly)
                << whole[k].Name;
            if (whole[k].Attributes & Attribute::Directory) {
                EXPECT_EQ(alone[i][k].Attributes, whole[k].Attributes) << whole[k].Name;
            }
        }
    }
}

// The search may not have reported the read-only bit, so a caller cannot rely on it and the erase
// has to find it out for itself. Both ways of erasing are tried: directly through EraseFile, and
// handed over with the entry and collected through TakeErase.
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
    // The cases share one directory, and RO.QQZ can appear twice because the first refusal leaves
    // it there. A case that expects None uses up its file.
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
            // HandOverErase only accepts the erase; its outcome comes from TakeErase, in
            // taken.Code, so both calls must succeed before the code means anything.
            ASSERT_TRUE(HandOverErase(path, entry));
            TakenErase taken;
            ASSERT_TRUE(TakeErase(taken, true));
            EXPECT_DOS(taken.Code, c.Code) << c.Name;
        } else {
            EXPECT_DOS(EraseFile(path), c.Code) << c.Name;
        }
        (void)TakeIoError();
        // Finishes the search after the erase, which also shows that it still comes to an end once
        // its current entry is gone.
        while (FindNext(entry) == DosError::None) {
        }
    }
    EXPECT_EQ(Tree(), (std::vector<std::string>{"ro.qqz", "stored.qqz"}));
}

// A directory that exists but has no match gives NoMoreFiles. Every way in which the directory
// itself cannot be reached gives PathNotFound: missing, a plain file, a link, above the root, or
// on an unmapped drive.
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

// Removing entries while a host directory is being read may make the host skip or repeat some.
// With 300 files, a skipped one would lower the count and stay in the tree, and a repeated one
// would make EraseFile fail.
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
    // P is the only directory in the root, so the first entry is certain. `top`, `middle` and
    // `inner` all stay open to the end, which is what keeps the nested searches, and the
    // read-ahead with them, in play.
    ASSERT_DOS(FindFirst("C:\\*.*", Attribute::Directory, top), DosError::None);
    ASSERT_EQ(std::string(top.Name.Chars, top.Name.Length), "P");
    ASSERT_DOS(FindFirst("C:\\P\\Q", Attribute::Directory, middle), DosError::None);
    ASSERT_DOS(FindFirst("C:\\P\\Q\\*.*", Attribute::Directory, inner), DosError::None);
    std::set<std::string> below;
    unsigned found = 0;
    DosErrorCode code = DosError::None;
    // The first pass uses the entry FindFirst already delivered, so FindNext is called only after
    // it has been handled.
    for (DosErrorCode next = DosError::None; next == DosError::None; next = FindNext(inner)) {
        std::string name(inner.Name.Chars, inner.Name.Length);
        below.insert(name);
        if (name != "BIG")
            continue;
        // `code` is declared outside the loops to keep the result that ended this search. It
        // starts as None, so the check for NoMoreFiles below also fails if BIG was never entered.
        for (code = FindFirst("C:\\P\\Q\\BIG\\*.*", Attribute::Any, big); code == DosError::None;
             code = FindNext(big))
            ++found;
    }
    alarm(0);
    EXPECT_EQ(below, (std::set<std::string>{".", "..", "BIG", "AFTER"}));
    EXPECT_DOS(code, DosError::NoMoreFiles);
    // The 4000 files and the two dots; one more or less would mean an entry repeated or lost
    // between the listing and the search's own reading.
    EXPECT_EQ(found, 4002u);
}

// With `first`, the 60 in the array and `last`, 62 searches are begun and none is ended by its
// caller. DOS has no call to close a search, so a new one must take over the oldest slot, and the
// old owner must notice instead of reading on in a search that is not its own.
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
    // `last` still has b.txt to give, a.txt having come from FindFirst, so its place was not
    // disturbed by the stale call on `first`.
    EXPECT_DOS(FindNext(last), DosError::None);
    EXPECT_DOS(FindNext(last), DosError::NoMoreFiles);
    // An entry that no FindFirst ever filled must be recognised too, and end like a finished
    // search.
    DirEntry garbage = {};
    EXPECT_DOS(FindNext(garbage), DosError::NoMoreFiles);
}

using Files = TemporaryDrive;

// Only read-only protects: HIDDEN.BAK, stored as hidden and system, is erased. A wildcard is not
// expanded, so *.BAK fails although files match it, and a link is treated as a missing file with
// its target left as it was.
TEST_F(Files, EraseRefusesWhatDosRefuses) {
    MakeFile("ro.bak");
    MakeReadOnly("ro.bak");
    MakeFile("stored.bak");
    SetStoredAttributes("stored.bak", "0x21");
    MakeDirectory("dir.bak");
    MakeFile("hidden.bak");
    SetStoredAttributes("hidden.bak", "0x06");
    MakeFile("samba.bak");
    SetStoredAttributes("samba.bak", std::string("\0\0\5\0\5\0\0\0\x11\0\0\0\1\0\0\0\x73\xfe\xf9\xd7\x82\x92\xdd\1", 24));
    MakeFile("junk.bak");
    // Cut to 15 bytes, this value is expected to be unreadable, and an unreadable value protects
    // its file just as a read-only bit would.
    SetStoredAttributes("junk.bak", std::string("\0\0\5\0\5\0\0\0\x11\0\0\0\0\0\0", 15));
    MakeLink("link.bak", Outside("target.bak"));
    WriteHostFile(Outside("target.bak"), "keep");
    const struct {
        const char* Name;
        DosErrorCode Code;
    } cases[] = {
        {"C:\\RO.BAK", DosError::AccessDenied},     {"C:\\STORED.BAK", DosError::AccessDenied},
        {"C:\\DIR.BAK", DosError::AccessDenied},    {"C:\\MISSING.BAK", DosError::FileNotFound},
        {"C:\\NODIR\\X.BAK", DosError::PathNotFound}, {"C:\\LINK.BAK", DosError::FileNotFound},
        {"C:\\*.BAK", DosError::FileNotFound},      {"C:\\", DosError::PathNotFound},
        {"C:\\HIDDEN.BAK", DosError::None},       {"C:\\SAMBA.BAK", DosError::AccessDenied},
        {"C:\\JUNK.BAK", DosError::AccessDenied},
    };
    for (const auto& c : cases) {
        // A refused erase also leaves its error pending; it is taken after each case so that none
        // is carried into the next.
        EXPECT_DOS(EraseFile(Z(c.Name)), c.Code) << c.Name;
        (void)TakeIoError();
    }
    EXPECT_EQ(Tree(), (std::vector<std::string>{"dir.bak/", "junk.bak", "link.bak", "ro.bak", "samba.bak", "stored.bak"}));
    EXPECT_EQ(ReadWholeFile(Outside("target.bak")), "keep");
}

// The last argument of RemoveCheckedEntry is the inode the caller expects under the name, with 0
// for no expectation. On any refusal, the file must still be there under its own name and be the
// same inode, not a copy.
TEST_F(Files, ACheckedRemovalTakesOnlyAWritableFileThatIsTheOneExpected) {
    struct stat st;
    const struct {
        const char* Shows;
        const char* Name;
        bool ExpectItsInode;
        bool ExpectAnother;
        DosErrorCode Code;
    } cases[] = {
        {"a writable file", "plain.bak", false, false, DosError::None},
        {"the very file expected", "same.bak", true, false, DosError::None},
        {"another file than the one expected", "other.bak", false, true, DosError::FileNotFound},
        {"read-only by its mode", "ro.bak", false, false, DosError::AccessDenied},
        {"read-only by its stored bits", "stored.bak", false, false, DosError::AccessDenied},
        {"a directory", "dir.bak", false, false, DosError::AccessDenied},
        {"a link", "link.bak", false, false, DosError::FileNotFound},
        {"a missing name", "missing.bak", false, false, DosError::FileNotFound},
    };
    for (const char* name : {"plain.bak", "same.bak", "other.bak", "ro.bak", "stored.bak"})
        MakeFile(name, "data");
    MakeReadOnly("ro.bak");
    SetStoredAttributes("stored.bak", "0x21");
    MakeDirectory("dir.bak");
    MakeLink("link.bak", Host("plain.bak"));
    // The leading colons are needed: inside this namespace `Drives` is the alias of the fixture,
    // which hides the global table. C: has index 2.
    Drive& drive = ::Drives['C' - 'A'];
    for (const auto& c : cases) {
        // lstat looks at the link itself, so link.bak has an inode here even though the first case
        // has removed the file it points to. 0 stands for a name that was missing from the start.
        ino_t before = lstat(Host(c.Name).c_str(), &st) == 0 ? st.st_ino : 0;
        // One more than the real inode can never match it, which stands for another file having
        // taken the name.
        uint64_t expected = c.ExpectItsInode ? before : c.ExpectAnother ? before + 1 : 0;
        EXPECT_DOS(RemoveCheckedEntry(drive.RootFd, c.Name, drive, expected), c.Code) << c.Shows;
        bool there = lstat(Host(c.Name).c_str(), &st) == 0;
        // What was refused must remain, except the missing name, which had nothing to leave.
        EXPECT_EQ(there, c.Code != DosError::None && before != 0) << c.Shows;
        if (there) {
            EXPECT_EQ(st.st_ino, before) << c.Shows << ": the same file under its name";
        }
    }
    EXPECT_EQ(Tree(), (std::vector<std::string>{"dir.bak/", "link.bak", "other.bak", "ro.bak", "stored.bak"}));
}

// The search remembers which file it found, not just the name. The rename puts another inode under
// x.bak, so the erase reports the found file as gone and leaves the newcomer alone.
TEST_F(Files, AFileThatTakesTheNameOfTheOneFoundIsNotErased) {
    MakeFile("x.bak", "found");
    MakeFile("newer", "put in its place");
    DirEntry entry;
    ASSERT_DOS(FindFirst("C:\\*.BAK", 0, entry), DosError::None);
    ASSERT_EQ(rename(Host("newer").c_str(), Host("x.bak").c_str()), 0);
    EXPECT_DOS(EraseFile("C:\\X.BAK"), DosError::FileNotFound);
    (void)TakeIoError();
    EXPECT_EQ(ReadHostFile("x.bak"), "put in its place");
    EXPECT_EQ(Tree(), (std::vector<std::string>{"x.bak"}));
}

// The aside name under which process `process` of this boot holds `name`.
std::string AsideName(const char* name, int process) {
    char aside[HostNameCapacity];
    AsideNameOfProcess(name, process, aside);
    return aside;
}

// A process of this boot that has ended.
int EndedProcess() {
    // The child leaves through _exit, which skips the exit handlers and the buffered output it
    // inherited from the test. waitpid is needed as well: until it is reaped, an ended child still
    // occupies its process number and would look alive.
    pid_t child = fork();
    if (child == 0)
        _exit(0);
    int status = 0;
    waitpid(child, &status, 0);
    return child;
}

// An erase renames the file to an aside name first, so a run killed at that point leaves the file
// under it. The next lookup in the directory puts it back, but only when the owner has ended and
// the real name is free, so that a newer file is never overwritten.
TEST_F(Searches, PutBackWhatAKilledEraseLeftAsideWhereItsNameIsFree) {
    int ended = EndedProcess();
    // Left aside by a run killed between the two renames of its erase.
    MakeFile(AsideName("plan.bak", ended), "plan");
    // Its name taken since: it stays aside, and DOS never sees it.
    MakeFile("taken.bak", "new");
    // Kept in a variable because the tree below must still show this very name.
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
    // The open comes with no search before it, so the lookup of a single name has to do the
    // putting back by itself.
    uint16_t handle = 0;
    ASSERT_DOS(OpenRead("C:\\ACAD.PGP", handle), DosError::None);
    EXPECT_DOS(CloseFile(handle), DosError::None);
    EXPECT_EQ(ReadHostFile("ACAD.PGP"), "A\r\n");
}

// Whoever may still hold a file aside keeps it there, however long it takes:
// a search neither sees it nor puts it back, nor does an open of its name.
TEST_F(Searches, AFileThatALiveRunMayHoldAsideIsLeftToIt) {
    // The parent of the test process is surely still running, which makes its number a good live
    // owner. In the last case the owner has ended and the file could be put back, so it is the dry
    // run alone that holds it there.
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
        // The file is left out of the listing even where it cannot be put back, so DOS sees
        // neither the aside name nor the real one.
        EXPECT_EQ(Names(Search("C:\\*.*", Attribute::Any)), std::set<std::string>()) << c.Shows;
        uint16_t handle = 0;
        EXPECT_DOS(OpenRead("C:\\ACAD.PGP", handle), DosError::FileNotFound) << c.Shows;
        (void)TakeIoError();
        EXPECT_EQ(Tree(), std::vector<std::string>{c.Aside}) << c.Shows;
        // Removes the root together with the aside file and creates it anew, so each case starts
        // from an empty drive.
        RemoveTree(Root);
        MakeDirectory("");
    }
    // The loop has just replaced the directory the last run stood in, so a new run is started in
    // the new root.
    EnterDirectory("");
}

// The pending error is a second channel beside the returned code. Taking it clears it, which is
// why the later TakeIoError gives None and not the earlier FileNotFound.
TEST_F(Files, AFailedEraseIsLeftPendingAndASuccessfulOneIsNot) {
    EXPECT_DOS(EraseFile("C:\\MISSING.BAK"), DosError::FileNotFound);
    EXPECT_DOS(TakeIoError(), DosError::FileNotFound);
    MakeFile("x.bak");
    EXPECT_DOS(EraseFile("X.BAK"), DosError::None);
    EXPECT_DOS(TakeIoError(), DosError::None);
}

TEST_F(Files, NamesAreFoundWithoutRegardToCaseAndAnExactMatchWins) {
    MakeFile("acad.pgp", "lower");
    uint16_t handle = 0;
    ASSERT_DOS(OpenRead("acad.PGP", handle), DosError::None);
    char buffer[16];
    uint16_t done = 0;
    EXPECT_DOS(ReadBytes(handle, buffer, sizeof buffer, done), DosError::None);
    EXPECT_EQ(std::string(buffer, done), "lower");
    EXPECT_DOS(CloseFile(handle), DosError::None);
    // Both spellings now exist. DOS names are upper case, so the exact match for acad.pgp as a DOS
    // name is the host file ACAD.PGP, even though the request is spelled like the other one.
    MakeFile("ACAD.PGP", "upper");
    EnterDirectory("");  // a new run, which has bound no name yet
    ASSERT_DOS(OpenRead("acad.pgp", handle), DosError::None);
    EXPECT_DOS(ReadBytes(handle, buffer, sizeof buffer, done), DosError::None);
    EXPECT_EQ(std::string(buffer, done), "upper");
    EXPECT_DOS(CloseFile(handle), DosError::None);
}

// The existing temp.pg$ keeps its lower-case host name and loses its contents, while NEW.TXT is
// made under the upper-case name. Every refusal must come before anything is changed.
TEST_F(Files, CreateMakesAnUpperCaseNameOrEmptiesTheFileThatIsThere) {
    MakeFile("temp.pg$", "stale contents");
    MakeFile("RO.TXT", "kept");
    MakeReadOnly("RO.TXT");
    MakeDirectory("DIR");
    MakeLink("LINK.TXT", Outside("target.txt"));
    uint16_t handle = 0;
    ASSERT_DOS(CreateWrite("TEMP.PG$", handle), DosError::None);
    EXPECT_DOS(CloseFile(handle), DosError::None);
    ASSERT_DOS(CreateWrite("NEW.TXT", handle), DosError::None);
    uint16_t done = 0;
    EXPECT_DOS(WriteBytes(handle, "abc", 3, done), DosError::None);
    EXPECT_EQ(done, 3);
    EXPECT_DOS(CloseFile(handle), DosError::None);
    EXPECT_DOS(CreateWrite("RO.TXT", handle), DosError::AccessDenied);
    EXPECT_DOS(CreateWrite("DIR", handle), DosError::AccessDenied);
    EXPECT_DOS(CreateWrite("LINK.TXT", handle), DosError::AccessDenied);
    EXPECT_DOS(CreateWrite("NODIR\\X.TXT", handle), DosError::PathNotFound);
    EXPECT_EQ(Tree(), (std::vector<std::string>{"DIR/", "LINK.TXT", "NEW.TXT", "RO.TXT", "temp.pg$"}));
    EXPECT_EQ(ReadHostFile("temp.pg$"), "");
    EXPECT_EQ(ReadHostFile("NEW.TXT"), "abc");
    EXPECT_EQ(ReadHostFile("RO.TXT"), "kept");
    // LINK.TXT points to a file that does not exist. A create that followed the link would have
    // made it outside the drive.
    EXPECT_FALSE(Exists("../outside/target.txt"));
}

// OLD.PGP meets old.pgp without regard to case, so the rename is refused, where the host's own
// rename would have made a second file beside it.
TEST_F(Files, RenameNeverReplacesAndStaysOnItsDrive) {
    MakeFile("temp.pg$", "new");
    MakeFile("old.pgp", "old");
    setenv("DOS_DRIVE_D", Outside("").c_str(), 1);
    // Starts a run that knows D:, as the mapping was set after the test's first run had begun.
    EnterDirectory("");
    EXPECT_DOS(RenameFile("TEMP.PG$", "OLD.PGP"), DosError::AccessDenied);
    EXPECT_DOS(RenameFile("TEMP.PG$", "D:\\X.PGP"), DosError::NotSameDevice);
    EXPECT_DOS(RenameFile("MISSING", "X.PGP"), DosError::FileNotFound);
    EXPECT_DOS(RenameFile("TEMP.PG$", "NODIR\\X.PGP"), DosError::PathNotFound);
    // The four refusals above left TEMP.PG$ in place, or this one could not succeed.
    EXPECT_DOS(RenameFile("TEMP.PG$", "ACAD.PGP"), DosError::None);
    (void)TakeIoError();
    unsetenv("DOS_DRIVE_D");
    EXPECT_EQ(Tree(), (std::vector<std::string>{"ACAD.PGP", "old.pgp"}));
    EXPECT_EQ(ReadHostFile("ACAD.PGP"), "new");
}

TEST_F(Files, RelativeNamesStartAtTheCurrentDirectory) {
    MakeDirectory("work");
    MakeDirectory("work/sub");
    MakeFile("work/sub/a.bak");
    MakeFile("work/b.bak");
    MakeFile("c.bak");
    EnterDirectory("work/sub");
    EXPECT_DOS(EraseFile("A.BAK"), DosError::None);
    EXPECT_DOS(EraseFile("..\\B.BAK"), DosError::None);
    // A drive letter without a backslash is still relative, here to the current directory of C:.
    // Two steps up from WORK\SUB is the root.
    EXPECT_DOS(EraseFile("C:..\\..\\C.BAK"), DosError::None);
    // Three steps up leaves the drive. c.bak is gone by now, so a path merely stopped at the root
    // would answer FileNotFound; PathNotFound shows that the climb itself is refused.
    EXPECT_DOS(EraseFile("..\\..\\..\\C.BAK"), DosError::PathNotFound);
    (void)TakeIoError();
    EXPECT_EQ(Tree(), (std::vector<std::string>{"work/", "work/sub/"}));
}

// While a search is open, an erase in its directory works through the directory the search holds,
// not through the path again. That is why the erase reaches old/a.bak although C:\SUB now names a
// link.
TEST_F(Files, ALinkSwappedInAfterTheListingRedirectsNothing) {
    MakeDirectory("sub");
    MakeFile("sub/a.bak", "inside");
    WriteHostFile(Outside("a.bak"), "outside");
    DirEntry entry;
    ASSERT_DOS(FindFirst("C:\\SUB\\*.BAK", 0, entry), DosError::None);
    // The directory that was listed moves away, and a link to outside the
    // drive takes its name: the erase takes the file found from the
    // directory the search holds, and nothing from behind the link.
    ASSERT_EQ(rename(Host("sub").c_str(), Host("old").c_str()), 0);
    MakeLink("sub", Outside(""));
    EXPECT_DOS(EraseFile("C:\\SUB\\A.BAK"), DosError::None);
    EXPECT_EQ(ReadWholeFile(Outside("a.bak")), "outside");
    EXPECT_EQ(Tree(), (std::vector<std::string>{"old/", "sub"}));
    // Once the search has moved on, the name leads nowhere.
    EXPECT_DOS(FindNext(entry), DosError::NoMoreFiles);
    // No search holds the directory any more, so the path is walked afresh and stops at the link.
    EXPECT_DOS(EraseFile("C:\\SUB\\A.BAK"), DosError::PathNotFound);
    (void)TakeIoError();
    EXPECT_EQ(ReadWholeFile(Outside("a.bak")), "outside");
}

// Reads a whole file through the layer.
std::string ReadThrough(uint16_t handle) {
    // Reads on from the handle's position in pieces of 64 bytes until a read gives none. An error
    // ends it the same way, so a short result may mean either. The handle stays open and is the
    // caller's to close.
    std::string bytes;
    char buffer[64];
    uint16_t done = 0;
    while (ReadBytes(handle, buffer, sizeof buffer, done) == DosError::None && done > 0)
        bytes.append(buffer, done);
    return bytes;
}

// The first use of a DOS name binds it to one host name, and to the file found there, for the rest
// of the run. Without this, erasing ACAD.PGP and renaming a new file to it could act on acad.pgp,
// which DOS cannot tell apart.
TEST_F(Files, ADosNameKeepsMeaningTheHostFileItFirstMeant) {
    MakeFile("ACAD.PGP", "upper");
    MakeFile("acad.pgp", "lower");
    MakeFile("TEMP.PG$", "new");
    uint16_t handle = 0;
    ASSERT_DOS(OpenRead("ACAD.PGP", handle), DosError::None);
    EXPECT_EQ(ReadThrough(handle), "upper");
    EXPECT_DOS(CloseFile(handle), DosError::None);
    // Once ACAD.PGP is gone, acad.pgp would take its DOS name; within this
    // run the name still means the host name ACAD.PGP.
    EXPECT_DOS(EraseFile("ACAD.PGP"), DosError::None);
    EXPECT_DOS(OpenRead("ACAD.PGP", handle), DosError::FileNotFound);
    // The rename succeeds although acad.pgp exists, because the bound name ACAD.PGP is free.
    // Without an earlier binding, a file differing only in case blocks a rename.
    EXPECT_DOS(RenameFile("TEMP.PG$", "ACAD.PGP"), DosError::None);
    // The open refused above has left nothing pending by the time the rename is done.
    EXPECT_DOS(TakeIoError(), DosError::None);
    EXPECT_EQ(Tree(), (std::vector<std::string>{"ACAD.PGP", "acad.pgp"}));
    EXPECT_EQ(ReadHostFile("ACAD.PGP"), "new");
    EXPECT_EQ(ReadHostFile("acad.pgp"), "lower");
    // A file put in place of a bound one is not the file the name means.
    MakeFile("OTHER.PGP", "other");
    // The host's rename gives ACAD.PGP another inode behind the layer's back, so the name now
    // leads to a file this run never bound.
    ASSERT_EQ(rename(Host("OTHER.PGP").c_str(), Host("ACAD.PGP").c_str()), 0);
    EXPECT_DOS(EraseFile("ACAD.PGP"), DosError::FileNotFound);
    EXPECT_DOS(OpenRead("ACAD.PGP", handle), DosError::FileNotFound);
    (void)TakeIoError();
    EXPECT_EQ(ReadHostFile("ACAD.PGP"), "other");
}

TEST_F(Files, CreateReplacesAFileWithANewOneAndGivesAwayOnlyWhatItMade) {
    WriteHostFile(Outside("linked.txt"), "keep");
    // A second hard link to a file outside the drive. Emptying TEMP.PG$ in place would empty
    // linked.txt as well, so the create has to put a new file under the name.
    ASSERT_EQ(link(Outside("linked.txt").c_str(), Host("TEMP.PG$").c_str()), 0);
    MakeFile("SOURCE.TXT", "source");
    uint16_t source = 0, created = 0;
    ASSERT_DOS(OpenRead("SOURCE.TXT", source), DosError::None);
    ASSERT_DOS(CreateWrite("TEMP.PG$", created), DosError::None);
    uint16_t done = 0;
    EXPECT_DOS(WriteBytes(created, "new", 3, done), DosError::None);
    // The second argument is the file whose ownership is changed. `source` was only opened for
    // reading, so it is refused; `created` was made by this run and is accepted.
    EXPECT_DOS(MatchOwnership(created, source), DosError::AccessDenied);
    EXPECT_DOS(MatchOwnership(source, created), DosError::None);
    EXPECT_DOS(CloseFile(created), DosError::None);
    EXPECT_DOS(CloseFile(source), DosError::None);
    EXPECT_EQ(ReadHostFile("TEMP.PG$"), "new");
    EXPECT_EQ(ReadWholeFile(Outside("linked.txt")), "keep");
    struct stat st;
    ASSERT_EQ(stat(Outside("linked.txt").c_str(), &st), 0);
    // The count falls from 2 to 1, which proves that TEMP.PG$ was detached from the old file and
    // not rewritten.
    EXPECT_EQ(st.st_nlink, 1u);
}

// An open file description write lock on the whole of `fd`'s file, as a run
// at work holds it on its ACAD.PGP; false when another holds one.
bool LockForWriting(int fd, short type = F_WRLCK) {
    // Such a lock belongs to the open file description and not to the process, so two descriptors
    // within this one test conflict as two separate runs would; ordinary process locks would not.
    // Clearing the struct sets the length to 0, meaning to the end of the file, and the process
    // field to 0, which this kind of lock requires. The call does not wait. F_UNLCK as type
    // releases the lock.
    struct flock whole;
    memset(&whole, 0, sizeof whole);
    whole.l_type = type;
    whole.l_whence = SEEK_SET;
    return fcntl(fd, F_OFD_SETLK, &whole) == 0;
}

// `other` plays a second run. The lock is taken on the first open and outlives CloseFile, so
// another run cannot slip in between two opens of the same run.
TEST_F(Files, OpeningAFileKeepsItsDirectoryFromOtherRunsUntilThisOneEnds) {
    MakeFile("ACAD.PGP", "A");
    // Another run at work holds the file.
    int other = open(Host("ACAD.PGP").c_str(), O_WRONLY);
    ASSERT_GE(other, 0);
    ASSERT_TRUE(LockForWriting(other));
    uint16_t handle = 0;
    EXPECT_DOS(OpenRead("ACAD.PGP", handle), DosError::SharingViolation);
    ASSERT_TRUE(LockForWriting(other, F_UNLCK));
    ASSERT_DOS(OpenRead("ACAD.PGP", handle), DosError::None);
    EXPECT_DOS(CloseFile(handle), DosError::None);
    // Closed, the file still keeps the directory for the rest of the run.
    EXPECT_FALSE(LockForWriting(other));
    // The run's own lock does not stand in its way when it opens the file again, here in another
    // spelling.
    ASSERT_DOS(OpenRead("acad.pgp", handle), DosError::None);
    EXPECT_DOS(CloseFile(handle), DosError::None);
    // Starting a new run ends the former one, and its lock goes with it, as the next line shows.
    EnterDirectory("");
    EXPECT_TRUE(LockForWriting(other));
    close(other);
}

TEST_F(Files, ALockThatAnyReaderCanTakeKeepsNoRunOut) {
    MakeFile("ACAD.PGP", "A");
    // An flock on the directory, or a read lock on the file, needs no right
    // to change anything.
    int directory = open(Root.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(directory, 0);
    // flock and fcntl locks do not see each other on a local Linux file system, and a read-only
    // descriptor is enough for an exclusive flock. If a run respected these, anyone able to read
    // the directory could block it.
    ASSERT_EQ(flock(directory, LOCK_EX | LOCK_NB), 0);
    int reader = open(Host("ACAD.PGP").c_str(), O_RDONLY);
    ASSERT_GE(reader, 0);
    ASSERT_EQ(flock(reader, LOCK_EX | LOCK_NB), 0);
    uint16_t handle = 0;
    EXPECT_DOS(OpenRead("ACAD.PGP", handle), DosError::None);
    EXPECT_DOS(CloseFile(handle), DosError::None);
    close(reader);
    close(directory);
}

// Opening a FIFO for reading normally waits for a writer, so the open must refuse it without
// hanging. Create answers AccessDenied for all three, as the name is taken by something it may not
// replace.
TEST_F(Files, OpenAndCreateRefuseWhatIsNoRegularFile) {
    ASSERT_EQ(mkfifo(Host("PIPE.TXT").c_str(), 0644), 0);
    MakeDirectory("DIR.TXT");
    MakeLink("LINK.TXT", Outside("target.txt"));
    WriteHostFile(Outside("target.txt"), "target");
    const struct {
        const char* Name;
        DosErrorCode Open;
        DosErrorCode Create;
    } cases[] = {
        {"PIPE.TXT", DosError::FileNotFound, DosError::AccessDenied},
        {"DIR.TXT", DosError::AccessDenied, DosError::AccessDenied},
        {"LINK.TXT", DosError::FileNotFound, DosError::AccessDenied},
    };
    for (const auto& c : cases) {
        uint16_t handle = 0;
        EXPECT_DOS(OpenRead(Z(c.Name), handle), c.Open) << c.Name;
        EXPECT_DOS(CreateWrite(Z(c.Name), handle), c.Create) << c.Name;
    }
    // Nothing was replaced or removed by the refused creates, and the target of the link was not
    // written through it.
    EXPECT_EQ(Tree(), (std::vector<std::string>{"DIR.TXT/", "LINK.TXT", "PIPE.TXT"}));
    EXPECT_EQ(ReadWholeFile(Outside("target.txt")), "target");
}

}  // namespace
