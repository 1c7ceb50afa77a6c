// Running a program as a user would: a child process with standard input,
// output and error of the test's choosing (pipes by default, files, the
// null device, a closed or broken output), in a directory and an
// environment of its own, maybe under a wrapper (timeout, strace,
// unshare). StartProgram leaves it running for the test to talk to;
// FinishProgram reads both output pipes at once to their ends, so a
// program that fills one is never stuck, and reaps it. The waits poll
// /proc for a few seconds at most: liveness bounds, never measurements.
// SIGPIPE is ignored in the test from the first start, so that a program
// which ends before it reads its input fails nothing by that alone.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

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

// A running program and the test's ends of its pipes (-1 where none).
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
// Whether a program of that name is on the PATH, for the tests that skip
// where a tool they run is missing.
[[nodiscard]] bool OnPath(const std::string& tool);
// `text` quoted for sh, for a command line a wrapper runs.
[[nodiscard]] std::string Quoted(const std::string& text);
