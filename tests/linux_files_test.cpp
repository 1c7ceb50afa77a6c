// The Linux back end's files by name and by handle: the erase and what DOS
// refuses of it, case-blind names, create, rename, links swapped in after a
// listing, the host file a DOS name keeps meaning, and the locks that keep
// other runs out of a directory.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "dos/dos.h"
#include "dos/linux/remove.h"
#include "dos_checks.h"
#include "host_files.h"
#include "temporary_drive.h"

namespace {

using Files = TemporaryDrive;

// The drive is filled with one entry for each reason to refuse, plus hidden.bak, which must go.
// Both the code returned and the files left on the host are checked, so a refusal that still
// removed something would show.
TEST_F(Files, EraseRefusesWhatDosRefuses) {
    MakeFile("ro.bak");
    MakeReadOnly("ro.bak");
    MakeFile("stored.bak");
    // 0x21 has the DOS read-only bit 0x01 set, so this file is refused although its host mode
    // allows writing. The 0x06 given to hidden.bak lacks that bit, and hidden files can be erased
    // by name.
    SetStoredAttributes("stored.bak", "0x21");
    MakeDirectory("dir.bak");
    MakeFile("hidden.bak");
    SetStoredAttributes("hidden.bak", "0x06");
    MakeFile("samba.bak");
    // The length is passed because the value holds zero bytes; built from the bare literal, the
    // string would end at the first one and be empty.
    SetStoredAttributes("samba.bak", std::string("\0\0\5\0\5\0\0\0\x11\0\0\0\1\0\0\0\x73\xfe\xf9\xd7\x82\x92\xdd\1", 24));
    MakeFile("junk.bak");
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
        // A failed erase leaves its code pending, so it is taken after each case and cannot carry
        // over into the next.
        EXPECT_DOS(EraseFile(Z(c.Name)), c.Code) << c.Name;
        (void)TakeIoError();
    }
    EXPECT_EQ(Tree(), (std::vector<std::string>{"dir.bak/", "junk.bak", "link.bak", "ro.bak", "samba.bak", "stored.bak"}));
    // The link was refused as a missing file, and the file it points to must be untouched as well.
    EXPECT_EQ(ReadWholeFile(Outside("target.bak")), "keep");
}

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
    // The link points inside the drive, so it is refused for being a link and not for where it
    // leads. By the time its case runs, plain.bak has been removed; lstat still finds the link
    // itself.
    MakeLink("link.bak", Host("plain.bak"));
    Drive& drive = ::Drives['C' - 'A'];
    for (const auto& c : cases) {
        ino_t before = lstat(Host(c.Name).c_str(), &st) == 0 ? st.st_ino : 0;
        // Zero means that no particular file is expected. Otherwise the inode number must match,
        // and before + 1 stands for a file other than the one there.
        uint64_t expected = c.ExpectItsInode ? before : c.ExpectAnother ? before + 1 : 0;
        EXPECT_DOS(RemoveCheckedEntry(drive.RootFd, c.Name, drive, expected), c.Code) << c.Shows;
        bool there = lstat(Host(c.Name).c_str(), &st) == 0;
        // The name must remain exactly when the removal was refused and there was something to
        // refuse. For missing.bak, before is 0, so the code is an error and yet nothing is there.
        EXPECT_EQ(there, c.Code != DosError::None && before != 0) << c.Shows;
        if (there) {
            EXPECT_EQ(st.st_ino, before) << c.Shows << ": the same file under its name";
        }
    }
    EXPECT_EQ(Tree(), (std::vector<std::string>{"dir.bak/", "link.bak", "other.bak", "ro.bak", "stored.bak"}));
}

TEST_F(Files, AFileThatTakesTheNameOfTheOneFoundIsNotErased) {
    MakeFile("x.bak", "found");
    MakeFile("newer", "put in its place");
    DirEntry entry;
    ASSERT_DOS(FindFirst("C:\\*.BAK", 0, entry), DosError::None);
    // The host's rename replaces x.bak in one step: the name stays and the inode changes. The
    // search has tied C:\X.BAK to the first file, so the erase must answer FileNotFound and leave
    // the newcomer alone.
    ASSERT_EQ(rename(Host("newer").c_str(), Host("x.bak").c_str()), 0);
    EXPECT_DOS(EraseFile("C:\\X.BAK"), DosError::FileNotFound);
    (void)TakeIoError();
    EXPECT_EQ(ReadHostFile("x.bak"), "put in its place");
    EXPECT_EQ(Tree(), (std::vector<std::string>{"x.bak"}));
}

// The code is both returned by EraseFile and kept for TakeIoError. Taking it once clears it, and
// the later success leaves nothing pending.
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
    MakeFile("ACAD.PGP", "upper");
    EnterDirectory("");  // a new run, which has bound no name yet
    // The name is given in lower case, yet ACAD.PGP is opened: the exact match is made against the
    // upper-case DOS form, not against the letters as typed.
    ASSERT_DOS(OpenRead("acad.pgp", handle), DosError::None);
    EXPECT_DOS(ReadBytes(handle, buffer, sizeof buffer, done), DosError::None);
    EXPECT_EQ(std::string(buffer, done), "upper");
    EXPECT_DOS(CloseFile(handle), DosError::None);
}

TEST_F(Files, CreateMakesAnUpperCaseNameOrEmptiesTheFileThatIsThere) {
    MakeFile("temp.pg$", "stale contents");
    MakeFile("RO.TXT", "kept");
    MakeReadOnly("RO.TXT");
    MakeDirectory("DIR");
    MakeLink("LINK.TXT", Outside("target.txt"));
    uint16_t handle = 0;
    // The file is found as temp.pg$ and keeps that host name while losing its contents. NEW.TXT
    // matches nothing, so it is made under the upper-case name.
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
    // The link's target did not exist, so a create that followed the link would have made it
    // outside the drive.
    EXPECT_FALSE(Exists("../outside/target.txt"));
}

TEST_F(Files, RenameNeverReplacesAndStaysOnItsDrive) {
    MakeFile("temp.pg$", "new");
    MakeFile("old.pgp", "old");
    setenv("DOS_DRIVE_D", Outside("").c_str(), 1);
    // D: was mapped after the fixture's start, so a new run is begun to take the mapping up.
    EnterDirectory("");
    // The host has old.pgp but no OLD.PGP, so a plain host rename would have succeeded and left
    // two files with one DOS name. The case-blind look-up finds the name taken. The refusals come
    // before the one rename that succeeds, since that one uses up temp.pg$.
    EXPECT_DOS(RenameFile("TEMP.PG$", "OLD.PGP"), DosError::AccessDenied);
    EXPECT_DOS(RenameFile("TEMP.PG$", "D:\\X.PGP"), DosError::NotSameDevice);
    EXPECT_DOS(RenameFile("MISSING", "X.PGP"), DosError::FileNotFound);
    EXPECT_DOS(RenameFile("TEMP.PG$", "NODIR\\X.PGP"), DosError::PathNotFound);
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
    // A drive letter with no backslash after it is relative to the drive's current directory, so
    // from C:\WORK\SUB this reaches C:\C.BAK.
    EXPECT_DOS(EraseFile("C:..\\..\\C.BAK"), DosError::None);
    // Two steps up from C:\WORK\SUB is the root, and the third would leave the drive. The answer
    // is PathNotFound and not FileNotFound, so the path itself is refused and not merely the file
    // found gone.
    EXPECT_DOS(EraseFile("..\\..\\..\\C.BAK"), DosError::PathNotFound);
    (void)TakeIoError();
    EXPECT_EQ(Tree(), (std::vector<std::string>{"work/", "work/sub/"}));
}

TEST_F(Files, ALinkSwappedInAfterTheListingRedirectsNothing) {
    MakeDirectory("sub");
    MakeFile("sub/a.bak", "inside");
    // The same name exists on both sides of the link, so an erase that went the wrong way would
    // show in this file's contents.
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
    // With the search over, the path is looked up afresh and its directory part is now a link.
    // That gives PathNotFound even though a.bak exists behind it.
    EXPECT_DOS(EraseFile("C:\\SUB\\A.BAK"), DosError::PathNotFound);
    (void)TakeIoError();
    EXPECT_EQ(ReadWholeFile(Outside("a.bak")), "outside");
}

// Reads a whole file through the layer.
std::string ReadThrough(uint16_t handle) {
    std::string bytes;
    char buffer[64];
    uint16_t done = 0;
    // Success with no bytes read marks the end of the file. An error ends the loop too, and the
    // caller then gets what was read up to that point.
    while (ReadBytes(handle, buffer, sizeof buffer, done) == DosError::None && done > 0)
        bytes.append(buffer, done);
    return bytes;
}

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
    // The rename succeeds beside acad.pgp because the name is bound to the host name ACAD.PGP,
    // which is free again. Without that binding, the case-blind match would refuse it as already
    // taken.
    EXPECT_DOS(RenameFile("TEMP.PG$", "ACAD.PGP"), DosError::None);
    EXPECT_DOS(TakeIoError(), DosError::None);
    EXPECT_EQ(Tree(), (std::vector<std::string>{"ACAD.PGP", "acad.pgp"}));
    EXPECT_EQ(ReadHostFile("ACAD.PGP"), "new");
    EXPECT_EQ(ReadHostFile("acad.pgp"), "lower");
    // A file put in place of a bound one is not the file the name means.
    MakeFile("OTHER.PGP", "other");
    ASSERT_EQ(rename(Host("OTHER.PGP").c_str(), Host("ACAD.PGP").c_str()), 0);
    EXPECT_DOS(EraseFile("ACAD.PGP"), DosError::FileNotFound);
    EXPECT_DOS(OpenRead("ACAD.PGP", handle), DosError::FileNotFound);
    (void)TakeIoError();
    EXPECT_EQ(ReadHostFile("ACAD.PGP"), "other");
}

TEST_F(Files, CreateReplacesAFileWithANewOneAndGivesAwayOnlyWhatItMade) {
    WriteHostFile(Outside("linked.txt"), "keep");
    // TEMP.PG$ is a second hard link to a file outside the drive. Emptying it in place would
    // destroy that file's contents too, so the create has to put a new file under the name.
    ASSERT_EQ(link(Outside("linked.txt").c_str(), Host("TEMP.PG$").c_str()), 0);
    MakeFile("SOURCE.TXT", "source");
    uint16_t source = 0, created = 0;
    ASSERT_DOS(OpenRead("SOURCE.TXT", source), DosError::None);
    ASSERT_DOS(CreateWrite("TEMP.PG$", created), DosError::None);
    uint16_t done = 0;
    EXPECT_DOS(WriteBytes(created, "new", 3, done), DosError::None);
    // The first handle gives the owner and the second receives it. SOURCE.TXT was only opened by
    // this run, so it may not be changed; the file just created may.
    EXPECT_DOS(MatchOwnership(created, source), DosError::AccessDenied);
    EXPECT_DOS(MatchOwnership(source, created), DosError::None);
    EXPECT_DOS(CloseFile(created), DosError::None);
    EXPECT_DOS(CloseFile(source), DosError::None);
    EXPECT_EQ(ReadHostFile("TEMP.PG$"), "new");
    EXPECT_EQ(ReadWholeFile(Outside("linked.txt")), "keep");
    struct stat st;
    ASSERT_EQ(stat(Outside("linked.txt").c_str(), &st), 0);
    // Down from two links to one: the create took away the drive's name for the old file and left
    // the outside name as its only one.
    EXPECT_EQ(st.st_nlink, 1u);
}

// An open file description write lock on the whole of `fd`'s file, as a run
// at work holds it on its ACAD.PGP; false when another holds one.
bool LockForWriting(int fd, short type = F_WRLCK) {
    struct flock whole;
    // Zero for l_start and l_len covers the whole file, however far it grows, and an open file
    // description lock requires l_pid to be zero.
    memset(&whole, 0, sizeof whole);
    whole.l_type = type;
    whole.l_whence = SEEK_SET;
    // Such a lock belongs to the open file and not to the process, so it conflicts with the
    // layer's own lock even though both are held in this one process. That lets a test play the
    // other run. The call does not wait, and any failure gives false.
    return fcntl(fd, F_OFD_SETLK, &whole) == 0;
}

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
    // The lock held since the first open keeps out others but not this run, which can open the
    // file again.
    ASSERT_DOS(OpenRead("acad.pgp", handle), DosError::None);
    EXPECT_DOS(CloseFile(handle), DosError::None);
    // Beginning a new run ends the old one and lets go of its locks, so the other descriptor can
    // now have the file.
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
    // flock grants an exclusive lock even on a descriptor opened for reading, while the write lock
    // that counts between runs needs the right to write. If flock counted, anyone able to read the
    // directory could stop a run.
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

TEST_F(Files, OpenAndCreateRefuseWhatIsNoRegularFile) {
    // Opening a pipe for reading normally waits for a writer, and none ever comes here, so an open
    // that did not guard against that would hang the test.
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
    // Open treats a pipe or a link as if no file were there, but create finds the name taken and
    // denies access. Neither may change the tree or the link's target.
    for (const auto& c : cases) {
        uint16_t handle = 0;
        EXPECT_DOS(OpenRead(Z(c.Name), handle), c.Open) << c.Name;
        EXPECT_DOS(CreateWrite(Z(c.Name), handle), c.Create) << c.Name;
    }
    EXPECT_EQ(Tree(), (std::vector<std::string>{"DIR.TXT/", "LINK.TXT", "PIPE.TXT"}));
    EXPECT_EQ(ReadWholeFile(Outside("target.txt")), "target");
}

}  // namespace
