/*
 * Builds the host directories behind a test's drive C: and turns drive-relative paths into host
 * paths for the file helpers. SetUp creates Base, then the drive root and its neighbour inside it,
 * sets the environment variable and ends in EnterDirectory, which starts the drive table. TearDown
 * undoes this and removes Base, so both directories go at once.
 */
#include "temporary_drive.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "dos/linux/drives.h"
#include "host_files.h"

void TemporaryDrive::SetUp() {
    char current[4096];
    // The root directory stands in when getcwd fails, so TearDown still has somewhere to go.
    PreviousDirectory = getcwd(current, sizeof current) != nullptr ? current : "/";
    Base = MakeTemporaryDirectory();
    Root = Base + "/drive";
    mkdir(Root.c_str(), 0755);
    mkdir((Base + "/outside").c_str(), 0755);
    // Set before EnterDirectory, whose drive start needs the mapping in place.
    setenv("DOS_DRIVE_C", Root.c_str(), 1);
    EnterDirectory("");
}

void TemporaryDrive::TearDown() {
    // Leaves the drive before RemoveTree deletes it, or the process would be left in a removed
    // directory.
    if (chdir(PreviousDirectory.c_str()) != 0)
        ADD_FAILURE() << "cannot return to " << PreviousDirectory;
    unsetenv("DOS_DRIVE_C");
    RemoveTree(Base);
}

std::string TemporaryDrive::Host(const std::string& relative) const {
    return relative.empty() ? Root : Root + "/" + relative;
}

std::string TemporaryDrive::Outside(const std::string& relative) const {
    return relative.empty() ? Base + "/outside" : Base + "/outside/" + relative;
}

void TemporaryDrive::MakeDirectory(const std::string& relative) {
    if (mkdir(Host(relative).c_str(), 0755) != 0)
        ADD_FAILURE() << "mkdir " << relative << ": " << strerror(errno);
}

void TemporaryDrive::MakeFile(const std::string& relative, const std::string& bytes) {
    WriteHostFile(Host(relative), bytes);
}

void TemporaryDrive::MakeLink(const std::string& relative, const std::string& target) {
    // The target goes in as given, not through Host, so a link may dangle or lead to Outside.
    if (symlink(target.c_str(), Host(relative).c_str()) != 0)
        ADD_FAILURE() << "symlink " << relative << ": " << strerror(errno);
}

void TemporaryDrive::SetStoredAttributes(const std::string& relative, const std::string& value) {
    if (lsetxattr(Host(relative).c_str(), "user.DOSATTRIB", value.data(), value.size(), 0) != 0)
        GTEST_SKIP() << "no user extended attributes here: " << strerror(errno);
}

void TemporaryDrive::MakeReadOnly(const std::string& relative) {
    if (chmod(Host(relative).c_str(), 0444) != 0)
        ADD_FAILURE() << "chmod " << relative << ": " << strerror(errno);
}

bool TemporaryDrive::Exists(const std::string& relative) const {
    struct stat st;
    // lstat looks at the link itself, so a dangling link exists too.
    return lstat(Host(relative).c_str(), &st) == 0;
}

std::string TemporaryDrive::ReadHostFile(const std::string& relative) const {
    return ReadWholeFile(Host(relative));
}

std::vector<std::string> TemporaryDrive::Tree() const {
    return TreeOf(Root);
}

void TemporaryDrive::EnterDirectory(const std::string& relative) {
    if (chdir(Host(relative).c_str()) != 0)
        ADD_FAILURE() << "chdir " << relative << ": " << strerror(errno);
    char problem[2048];
    if (!StartLinuxDrives(problem, sizeof problem))
        ADD_FAILURE() << "drive start: " << problem;
}
