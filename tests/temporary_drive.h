// The fixture of every test that needs a DOS drive: a fresh host directory
// mapped as drive C: (DOS_DRIVE_C) and made the current directory, with the
// drive table started as a program start would; after the test the mapping
// goes, the previous directory is current again and the directory is
// removed with all that is in it. Beside the drive lies a directory outside
// it, removed with it, for what a test must keep out of the program's
// reach. The helpers take paths relative to the drive root and report a
// failure to make something as a test failure.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

class TemporaryDrive : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::string Host(const std::string& relative) const;
    void MakeDirectory(const std::string& relative);
    void MakeFile(const std::string& relative, const std::string& bytes = "");
    void MakeLink(const std::string& relative, const std::string& target);
    // Skips the test where the filesystem keeps no user extended attributes.
    void SetStoredAttributes(const std::string& relative, const std::string& value);
    void MakeReadOnly(const std::string& relative);
    [[nodiscard]] bool Exists(const std::string& relative) const;
    [[nodiscard]] std::string ReadHostFile(const std::string& relative) const;
    // Every path below the root, sorted, directories with a trailing "/".
    [[nodiscard]] std::vector<std::string> Tree() const;
    // Makes a directory of the drive the current one and starts the drive
    // table afresh, as a program start would.
    void EnterDirectory(const std::string& relative);
    // A directory outside the drive, removed with it.
    [[nodiscard]] std::string Outside(const std::string& relative) const;

    std::string Base;  // holds the drive root and the outside directory
    std::string Root;
    std::string PreviousDirectory;
};
