/*
 * Runs a program as a child process with its standard streams on pipes or files, and collects its
 * output, its errors and how it ended. StartProgram forks and returns the child's pid with the
 * parent's pipe ends; FinishProgram takes them, drains and closes the pipes and reaps the child,
 * so it comes last for a started program. Between the two a test may probe the running child, send
 * it more input or wait for its end. The waits look up to 1000 times, 10 ms apart, and return
 * false after about ten seconds. The remaining helpers look up a core or a tool and quote shell
 * words.
 */
#include "program_runs.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fstream>

#include "host_files.h"

namespace {

void Sleep10ms() {
    struct timespec pause = {0, 10 * 1000 * 1000};
    nanosleep(&pause, nullptr);
}

// Makes `fd` of the child the file at `path`, opened with `flags`, or
// where no path is given a copy of `otherwise`.
void StandardStream(int fd, const std::string& path, int flags, int otherwise) {
    if (path.empty()) {
        dup2(otherwise, fd);
        return;
    }
    int file = open(path.c_str(), flags, 0644);
    dup2(file, fd);
    close(file);
}

}  // namespace

StartedProgram StartProgram(const std::string& program, const ProgramOptions& options) {
    int input[2], output[2], errors[2];
    if (pipe(input) != 0 || pipe(output) != 0 || pipe(errors) != 0)
        ADD_FAILURE() << "pipe: " << strerror(errno);
    if (options.OutputPipeSize != 0 && fcntl(output[0], F_SETPIPE_SZ, options.OutputPipeSize) < 0)
        ADD_FAILURE() << "F_SETPIPE_SZ: " << strerror(errno);
    // O_NONBLOCK belongs to the pipe's writing end, which the program shares.
    if (options.NonBlockingOutput && fcntl(output[1], F_SETFL, O_NONBLOCK) != 0)
        ADD_FAILURE() << "F_SETFL: " << strerror(errno);
    pid_t pid = fork();
    if (pid == 0) {
        // _exit leaves without running the test's exit handlers or flushing its copied stdio
        // buffers. 120 tells a failed chdir from 127, a failed exec.
        if (!options.Directory.empty() && chdir(options.Directory.c_str()) != 0)
            _exit(120);
        // putenv keeps the pointer it is given, hence the copy, which lasts until the exec
        // replaces the memory.
        for (const std::string& pair : options.Environment)
            putenv(strdup(pair.c_str()));
        // Descriptor 1 must be in place before 2, since ErrorsToOutput copies it as it then
        // stands.
        StandardStream(0, options.InputFromNullDevice ? "/dev/null" : options.InputFile, O_RDONLY, input[0]);
        StandardStream(1, options.OutputFile, O_WRONLY | O_CREAT | O_TRUNC, output[1]);
        StandardStream(2, options.ErrorFile, O_WRONLY | O_CREAT | O_TRUNC, options.ErrorsToOutput ? 1 : errors[1]);
        // A child that kept input[1] would hold its own input open and never see its end.
        for (int fd : {input[0], input[1], output[0], output[1], errors[0], errors[1]})
            close(fd);
        // Done after the streams are set, so that errors sent to the output keep their own copy of
        // it.
        if (options.CloseOutput)
            close(1);
        // An ignored signal stays ignored across exec, and the parent ignores SIGPIPE from its
        // first start on; later children would inherit that.
        signal(SIGPIPE, SIG_DFL);
        signal(SIGINT, SIG_DFL);
        // A wrapper {"strace", "-f"}, program P and argument "x" run as: strace -f P x. The pid
        // returned is then the wrapper's.
        std::vector<char*> arguments;
        for (const std::string& word : options.Wrapper)
            arguments.push_back(const_cast<char*>(word.c_str()));
        arguments.push_back(const_cast<char*>(program.c_str()));
        for (const std::string& word : options.Arguments)
            arguments.push_back(const_cast<char*>(word.c_str()));
        arguments.push_back(nullptr);
        execvp(arguments[0], arguments.data());
        _exit(127);
    }
    // With a writing end still open here, FinishProgram would never see the end of the output.
    close(input[0]);
    close(output[1]);
    close(errors[1]);
    if (options.BrokenOutput || !options.OutputFile.empty()) {
        close(output[0]);
        // -1 marks a stream that is not read: poll passes over negative descriptors, and so does
        // the loop in FinishProgram.
        output[0] = -1;
    }
    if (!options.ErrorFile.empty()) {
        close(errors[0]);
        errors[0] = -1;
    }
    StartedProgram started = {pid, input[1], output[0], errors[0]};
    // A program may end before it reads its input (one that refuses to
    // start does): the input pipe is then broken, which must neither kill
    // the test nor fail it; what the program did is for the test to judge.
    signal(SIGPIPE, SIG_IGN);
    if (!options.Input.empty()) {
        ssize_t written = write(started.InputFd, options.Input.data(), options.Input.size());
        if (written != static_cast<ssize_t>(options.Input.size()) && !(written < 0 && errno == EPIPE))
            ADD_FAILURE() << "input not written: " << strerror(errno);
    }
    if (!options.KeepInputOpen) {
        close(started.InputFd);
        started.InputFd = -1;
    }
    return started;
}

// Both output pipes must end before the input is closed, so a program whose input was kept open
// has to be brought to its end by other means first, if it writes to a pipe.
ProgramRun FinishProgram(StartedProgram& started) {
    ProgramRun run;
    // Both pipes at once: a program that fills one while the other is
    // read would wait for ever.
    struct pollfd pipes[2] = {{started.OutputFd, POLLIN, 0}, {started.ErrorFd, POLLIN, 0}};
    std::string* into[2] = {&run.Output, &run.Errors};
    while (pipes[0].fd >= 0 || pipes[1].fd >= 0) {
        if (poll(pipes, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            ADD_FAILURE() << "poll: " << strerror(errno);
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (pipes[i].fd < 0 || pipes[i].revents == 0)
                continue;
            char buffer[4096];
            ssize_t length = read(pipes[i].fd, buffer, sizeof buffer);
            if (length > 0) {
                into[i]->append(buffer, static_cast<size_t>(length));
            } else if (length == 0 || errno != EINTR) {
                // End of file or a real error retires the pipe; an interrupted read leaves it for
                // the next poll.
                close(pipes[i].fd);
                pipes[i].fd = -1;
            }
        }
    }
    if (started.InputFd >= 0)
        close(started.InputFd);
    int status = 0;
    waitpid(started.Pid, &status, 0);
    // An exit status is given as it is, a death by signal as its negative: SIGKILL gives -9.
    run.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    return run;
}

ProgramRun RunProgramOnce(const std::string& program, const ProgramOptions& options) {
    StartedProgram started = StartProgram(program, options);
    return FinishProgram(started);
}

bool WaitUntilReading(pid_t pid) {
    std::string path = "/proc/" + std::to_string(pid) + "/syscall";
    for (int attempt = 0; attempt < 1000; ++attempt) {
        // Opened anew for a fresh look each time. A running process shows a word instead of a
        // number, which does not parse and counts as not reading yet.
        std::ifstream in(path);
        long number = -1;
        in >> number;
        // The layer waits for input in ppoll; the loader's reads of the
        // program's libraries are no sign of a prompt.
        if (number == SYS_ppoll)
            return true;
        Sleep10ms();
    }
    return false;
}

// Needs KeepInputOpen, without which InputFd is -1 and the write fails. A program already gone
// gives false too, as SIGPIPE is ignored.
bool SendInput(StartedProgram& started, const std::string& text) {
    return write(started.InputFd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

bool EndsSoon(pid_t pid) {
    for (int attempt = 0; attempt < 1000; ++attempt) {
        siginfo_t info = {};
        // WNOWAIT leaves the child to be reaped, so that FinishProgram still gets its status. With
        // WNOHANG the call also returns 0 while the child runs; si_pid, zeroed before, tells the
        // two apart.
        if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid)
            return true;
        Sleep10ms();
    }
    return false;
}

int PipeFill(int fd) {
    int waiting = 0;
    return ioctl(fd, FIONREAD, &waiting) == 0 ? waiting : -1;
}

bool WaitForText(const std::string& path, const std::string& text) {
    for (int attempt = 0; attempt < 1000; ++attempt) {
        if (ReadWholeFile(path).find(text) != std::string::npos)
            return true;
        Sleep10ms();
    }
    return false;
}

// Gives 0 where the process has no child. Useful under a wrapper that stays the parent of the
// program.
pid_t FirstChildOf(pid_t pid) {
    std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    pid_t child = 0;
    children >> child;
    return child;
}

std::string FirstCoreOfThisProcess() {
    cpu_set_t cores;
    if (sched_getaffinity(0, sizeof cores, &cores) == 0)
        for (int core = 0; core < CPU_SETSIZE; ++core)
            if (CPU_ISSET(core, &cores))
                return std::to_string(core);
    return "0";
}

bool OnPath(const std::string& tool) {
    const char* path = getenv("PATH");
    std::string directories = path != nullptr ? path : "";
    size_t start = 0;
    // For "/usr/bin:/bin" start goes 0, 9, then 14, past the size of 13, which ends the loop.
    while (start <= directories.size()) {
        size_t end = directories.find(':', start);
        if (end == std::string::npos)
            end = directories.size();
        std::string candidate = directories.substr(start, end - start) + "/" + tool;
        if (access(candidate.c_str(), X_OK) == 0)
            return true;
        start = end + 1;
    }
    return false;
}

// Inside single quotes the shell takes no escapes, so a quote closes the string, adds an escaped
// one and opens it again: it's becomes 'it'\''s'.
std::string Quoted(const std::string& text) {
    std::string quoted = "'";
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}
