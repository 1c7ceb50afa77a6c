// The Linux back end's drives and host answers: host errors as DOS codes,
// modification times as DOS packs them, and which mapped root is the
// current drive, in the current directory's DOS form.
#include <gtest/gtest.h>

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "dos/linux/drives.h"
#include "dos/linux/errors.h"
#include "dos/linux/drivetable.h"
#include "dos/linux/entries.h"
#include "dos_checks.h"
#include "temporary_drive.h"

namespace {

// ENOENT is the one error tried both ways: the flag tells whether the missing part was the file
// itself or a directory on the way to it, so false gives FileNotFound and true gives PathNotFound.
// The other rows pass false and rest on the errno alone.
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
    for (const auto& c : cases)
        EXPECT_DOS(DosErrorFromErrno(c.Error, c.MissingIsPath), c.Code) << strerror(c.Error);
}

// The high word holds the date (years since 1980, month, day) and the low word the time (hours,
// minutes, two-second units). For 29 Feb 2024, 44 << 9 | 2 << 5 | 29 is 0x585D; for 13:45:31, 13
// << 11 | 45 << 5 | 15 is 0x6DAF.
TEST(DosTime, ModificationTimesPackAsDosLocalTime) {
    const char* previous = getenv("TZ");
    // Copied before setenv, which may invalidate the pointer from getenv. Afterwards the pointer
    // is only compared with null, to tell an unset TZ from an empty one.
    std::string saved = previous != nullptr ? previous : "";
    setenv("TZ", "UTC", 1);
    tzset();
    EXPECT_EQ(PackDosTime(1709214331), 0x585D6DAFu);  // 29 Feb 2024 13:45:31, seconds halved
    EXPECT_EQ(PackDosTime(315532800), 0x00210000u);   // 1 Jan 1980, the first DOS date
    EXPECT_EQ(PackDosTime(0), 0x00210000u);           // before 1980: the first DOS date
    EXPECT_EQ(PackDosTime(4354819198), 0xFF9FBF7Du);  // 31 Dec 2107 23:59:58, the last one
    // 400 days later falls in 2109, past what seven year bits can hold (1980 + 127 = 2107), so the
    // result stays at the last time and does not wrap.
    EXPECT_EQ(PackDosTime(4354819198 + 86400 * 400), 0xFF9FBF7Du);
    if (previous != nullptr)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

using Drives = TemporaryDrive;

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

TEST_F(Drives, TheDeepestMappedRootHoldingTheCurrentDirectoryIsTheCurrentDrive) {
    MakeDirectory("inner");
    MakeDirectory("inner/sub");
    // Both C: and E: hold inner/sub, but E:'s root is one level deeper, so the answer is E:\SUB
    // and not C:\INNER\SUB. The mapping must be set before EnterDirectory begins the run that uses
    // it.
    setenv("DOS_DRIVE_E", Host("inner").c_str(), 1);
    EnterDirectory("inner/sub");
    PathString path;
    GetCurrentDir(0, path);
    unsetenv("DOS_DRIVE_E");
    EXPECT_EQ(std::string(path.Chars, path.Length), "E:\\SUB");
}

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
    // Each name has eight characters and is valid in DOS by itself, so only the total is too long:
    // eight names and seven separators make 71 characters.
    std::string deep;
    for (int level = 1; level <= 8; ++level) {
        deep += (level == 1 ? "" : "/") + std::string("level") + std::to_string(level) + "xx";
        MakeDirectory(deep);
    }
    MakeLink("LINK", Outside(""));
    for (const auto& c : cases) {
        setenv(c.Variable, c.Value.c_str(), 1);
        std::string directory = c.Directory.empty() ? Root : Host(c.Directory);
        ASSERT_EQ(chdir(directory.c_str()), 0);
        // Emptied for each case, so the text of an earlier refusal cannot satisfy the search
        // below.
        char problem[2048] = "";
        EXPECT_FALSE(StartLinuxDrives(problem, sizeof problem)) << c.Shows;
        EXPECT_NE(strstr(problem, c.Says), nullptr) << c.Shows << ": " << problem;
        // A variable other than C:'s is removed, or its bad mapping would spoil the later starts.
        // C: goes back to the test's root, which the fixture's helpers work in.
        if (strcmp(c.Variable, "DOS_DRIVE_C") != 0)
            unsetenv(c.Variable);
        setenv("DOS_DRIVE_C", Root.c_str(), 1);
    }
    ASSERT_EQ(chdir(Host("").c_str()), 0);
}

}  // namespace
