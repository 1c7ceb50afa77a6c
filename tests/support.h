// Test support: a temporary DOS drive for each test, helpers that make and
// read host files on it, an assertion that prints DOS codes by name, and a
// way to run the built programs as a user would.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <ostream>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "dos/text.h"

// A zero-terminated string as a counted-text view.
inline TextRef Z(const char* text) {
    unsigned length = 0;
    while (text[length] != '\0')
        ++length;
    return TextRef(text, length);
}

struct DosCode {
    DosErrorCode Code;
};
inline bool operator==(DosCode a, DosCode b) {
    return a.Code == b.Code;
}
inline void PrintTo(DosCode code, std::ostream* out) {
    *out << code.Code << " (" << DosErrorName(code.Code) << ")";
}
#define EXPECT_DOS(actual, expected) EXPECT_EQ(DosCode{static_cast<DosErrorCode>(actual)}, DosCode{expected})
#define ASSERT_DOS(actual, expected) ASSERT_EQ(DosCode{static_cast<DosErrorCode>(actual)}, DosCode{expected})

// A fresh host directory mapped as drive C: and made the current directory;
// removed, with all that is in it, after the test.
class TemporaryDrive : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::string Host(const std::string& relative) const;
    void MakeDirectory(const std::string& relative);
    void MakeFile(const std::string& relative, const std::string& bytes = "");
    void MakeLink(const std::string& relative, const std::string& target);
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

// A temporary directory outside any drive, removed after the test.
std::string MakeTemporaryDirectory();
void RemoveTree(const std::string& path);
void WriteHostFile(const std::string& path, const std::string& bytes);
[[nodiscard]] std::string ReadWholeFile(const std::string& path);
// Every path below `root`, sorted, directories with a trailing "/".
[[nodiscard]] std::vector<std::string> TreeOf(const std::string& root);
// The same paths, each regular file's followed by ": " and its bytes.
[[nodiscard]] std::vector<std::string> TreeWithContents(const std::string& root);

struct ProgramRun {
    std::string Output;
    std::string Errors;
    int ExitCode;  // -signal when the program died of a signal
};

struct ProgramOptions {
    std::string Directory;                 // where it starts
    std::vector<std::string> Environment;  // NAME=value pairs added
    std::string Input;                     // standard input, written then closed
    bool InputFromNullDevice = false;      // /dev/null instead of a pipe
    bool KeepInputOpen = false;            // leave the pipe open (for a break)
    bool CloseOutput = false;              // start with standard output closed
    bool BrokenOutput = false;             // a pipe whose reader has gone
    std::string InputFile;                 // opened as standard input instead of a pipe
    std::string OutputFile;                // opened (created) as standard output instead of a pipe
    std::string ErrorFile;                 // opened (created) as standard error instead of a pipe
    bool ErrorsToOutput = false;           // standard error into the output pipe, as 2>&1
    int OutputPipeSize = 0;                // the output pipe's capacity, when not 0
    bool NonBlockingOutput = false;        // the output pipe made non-blocking, as by another process
    std::vector<std::string> Wrapper;      // a command to run the program under
    std::vector<std::string> Arguments;    // given to the program
};

struct StartedProgram {
    pid_t Pid;
    int InputFd;
    int OutputFd;
    int ErrorFd;
};

[[nodiscard]] StartedProgram StartProgram(const std::string& program, const ProgramOptions& options);
[[nodiscard]] ProgramRun FinishProgram(StartedProgram& started);
[[nodiscard]] ProgramRun RunProgramOnce(const std::string& program, const ProgramOptions& options);
// Waits until the program blocks reading standard input; false after a few
// seconds without that.
[[nodiscard]] bool WaitUntilReading(pid_t pid);
// Writes to a started program's standard input; false when it is gone.
[[nodiscard]] bool SendInput(StartedProgram& started, const std::string& text);
// Whether the program has ended (it stays to be finished) within a few
// seconds; a liveness bound, not a measurement.
[[nodiscard]] bool EndsSoon(pid_t pid);
// Bytes waiting in a pipe.
[[nodiscard]] int PipeFill(int fd);
// Waits until the file at `path` (a log such as strace writes) holds
// `text`; false after ten seconds without it.
[[nodiscard]] bool WaitForText(const std::string& path, const std::string& text);
// The first child of a process (the program that a wrapper such as strace
// started) as /proc lists it now; 0 when it lists none.
[[nodiscard]] pid_t FirstChildOf(pid_t pid);
// The first core this process, and so a program it starts, may run on
// (the back end's CoresToRunOn counts them), for a run pinned to one core
// (taskset -c).
[[nodiscard]] std::string FirstCoreOfThisProcess();

[[nodiscard]] std::string Crlf(const std::vector<std::string>& lines);
// The lines of a text (split at LF), sorted, for outputs whose order may differ.
[[nodiscard]] std::vector<std::string> SortedLines(const std::string& text);
