/*
 * Gives tests a throwaway host directory as drive C: and runs the built programs as child
 * processes on pipes. A TemporaryDrive changes the test process's own current directory and its
 * DOS_DRIVE_C, which started programs inherit. StartProgram hands back the pid and the parent's
 * pipe ends, and FinishProgram must follow to drain the pipes and collect the child; between the
 * two a test may send input or wait for a state. Those waits poll every 10 ms, up to 1000 times,
 * instead of trusting one fixed delay.
 */
#include "support.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "dos/linux/drives.h"

namespace {

// First pass of RemoveTree: adds read, write and search for the owner to a directory so that the
// second pass can empty it; mode 0555 becomes 0755. The callback returns 0 because any other value
// would stop the walk.
int OpenUp(const char* path, const struct stat* st, int type, struct FTW*) {
    if (type == FTW_D || type == FTW_DNR)
        chmod(path, (st->st_mode & 07777) | S_IRWXU);
    return 0;
}

// With FTW_DEPTH a directory arrives as FTW_DP after its contents, so rmdir comes when they have
// been dealt with.
int RemoveOne(const char* path, const struct stat*, int type, struct FTW*) {
    if (type == FTW_DP)
        rmdir(path);
    else
        unlink(path);
    return 0;
}

// Adds paths relative to `root` in the order readdir gives; TreeOf sorts them. A directory work
// yields "work/", and the nested call for it then yields paths such as "work/Drawing Final.bak".
void CollectTree(const std::string& root, const std::string& relative, std::vector<std::string>& paths) {
    std::string directory = root + (relative.empty() ? "" : "/" + relative);
    DIR* listing = opendir(directory.c_str());
    if (listing == nullptr)
        return;
    while (struct dirent* entry = readdir(listing)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        std::string path = relative.empty() ? name : relative + "/" + name;
        struct stat st;
        // lstat does not follow links, so a link to a directory is listed as a plain name and not
        // entered; links cannot make the walk loop or leave the root.
        if (lstat((root + "/" + path).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            paths.push_back(path + "/");
            CollectTree(root, path, paths);
        } else {
            paths.push_back(path);
        }
    }
    closedir(listing);
}

void Sleep10ms() {
    struct timespec pause = {0, 10 * 1000 * 1000};
    nanosleep(&pause, nullptr);
}

}  // namespace

std::string MakeTemporaryDirectory() {
    const char* base = getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/torqin-test-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) == nullptr)
        ADD_FAILURE() << "mkdtemp: " << strerror(errno);
    char real[4096];
    // Resolves links in TMPDIR, so that Root is spelled the way getcwd would report it.
    return realpath(name.data(), real) != nullptr ? real : name.data();
}

void RemoveTree(const std::string& path) {
    // Physical walk that stays on one filesystem: links are removed, never
    // followed.
    nftw(path.c_str(), OpenUp, 16, FTW_PHYS | FTW_MOUNT);
    nftw(path.c_str(), RemoveOne, 16, FTW_PHYS | FTW_MOUNT | FTW_DEPTH);
}

void WriteHostFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out)
        ADD_FAILURE() << "cannot write " << path;
}

// A missing file reads as an empty string without a test failure; WaitForText needs this while the
// file does not exist yet.
std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// The old directory is noted before EnterDirectory leaves it, and DOS_DRIVE_C is set before
// EnterDirectory starts the drive table.
void TemporaryDrive::SetUp() {
    char current[4096];
    PreviousDirectory = getcwd(current, sizeof current) != nullptr ? current : "/";
    Base = MakeTemporaryDirectory();
    Root = Base + "/drive";
    mkdir(Root.c_str(), 0755);
    mkdir((Base + "/outside").c_str(), 0755);
    setenv("DOS_DRIVE_C", Root.c_str(), 1);
    EnterDirectory("");
}

void TemporaryDrive::TearDown() {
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
    return lstat(Host(relative).c_str(), &st) == 0;
}

std::string TemporaryDrive::ReadHostFile(const std::string& relative) const {
    return ReadWholeFile(Host(relative));
}

std::vector<std::string> TreeOf(const std::string& root) {
    std::vector<std::string> paths;
    CollectTree(root, "", paths);
    std::sort(paths.begin(), paths.end());
    return paths;
}

std::vector<std::string> TreeWithContents(const std::string& root) {
    std::vector<std::string> contents;
    for (const std::string& path : TreeOf(root)) {
        struct stat st;
        std::string host = root + "/" + path;
        if (lstat(host.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            contents.push_back(path + ": " + ReadWholeFile(host));
        else
            contents.push_back(path);
    }
    return contents;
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
        // Exit code 120 means that the directory could not be entered and 127, below, that the
        // program could not be executed. _exit keeps the child from flushing the test's buffered
        // output a second time.
        if (!options.Directory.empty() && chdir(options.Directory.c_str()) != 0)
            _exit(120);
        for (const std::string& pair : options.Environment)
            putenv(strdup(pair.c_str()));
        if (options.InputFromNullDevice || !options.InputFile.empty()) {
            int file = open(options.InputFromNullDevice ? "/dev/null" : options.InputFile.c_str(), O_RDONLY);
            dup2(file, 0);
            close(file);
        } else {
            dup2(input[0], 0);
        }
        if (!options.OutputFile.empty()) {
            int file = open(options.OutputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(file, 1);
            close(file);
        } else {
            dup2(output[1], 1);
        }
        if (!options.ErrorFile.empty()) {
            int file = open(options.ErrorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(file, 2);
            close(file);
        } else {
            // Descriptor 1 already leads to its final place here, so with ErrorsToOutput both
            // streams share it; this must stay after the block for standard output.
            dup2(options.ErrorsToOutput ? 1 : errors[1], 2);
        }
        // A child that kept input[1] would hold its own input open and never read an end of file.
        for (int fd : {input[0], input[1], output[0], output[1], errors[0], errors[1]})
            close(fd);
        if (options.CloseOutput)
            close(1);
        // An ignored signal stays ignored across exec, and the parent ignores SIGPIPE from its
        // first StartProgram on, so later children would inherit that.
        signal(SIGPIPE, SIG_DFL);
        signal(SIGINT, SIG_DFL);
        // The first word is what runs: the wrapper if there is one, with the program and its
        // arguments after it, as in env -u DOS_DRIVE_C PROGRAM --help. execvp looks up a name
        // without a slash in PATH.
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
    // If the parent kept the writing ends, FinishProgram would never see the end of the output.
    close(input[0]);
    close(output[1]);
    close(errors[1]);
    // BrokenOutput leaves the pipe without a reader, so the program's writes to it fail. The -1
    // tells FinishProgram that there is nothing to read.
    if (options.BrokenOutput || !options.OutputFile.empty()) {
        close(output[0]);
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

ProgramRun FinishProgram(StartedProgram& started) {
    ProgramRun run;
    // Both pipes at once: a program that fills one while the other is
    // read would wait for ever.
    struct pollfd pipes[2] = {{started.OutputFd, POLLIN, 0}, {started.ErrorFd, POLLIN, 0}};
    std::string* into[2] = {&run.Output, &run.Errors};
    // poll skips negative descriptors, so a stream sent to a file or already at its end takes no
    // part; the loop ends when both are -1.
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
                close(pipes[i].fd);
                pipes[i].fd = -1;
            }
        }
    }
    // Input is closed only after both outputs have ended, so with KeepInputOpen the program must
    // already have another reason to end.
    if (started.InputFd >= 0)
        close(started.InputFd);
    int status = 0;
    waitpid(started.Pid, &status, 0);
    // A signal gives its negated number: a program killed by SIGINT yields -2.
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
        std::ifstream in(path);
        // A file that cannot be opened leaves -1 here, and a process that is not blocked shows the
        // word "running", which is no number either; neither equals SYS_ppoll, so the next attempt
        // opens the file afresh.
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

bool SendInput(StartedProgram& started, const std::string& text) {
    // Relies on StartProgram having set SIGPIPE to be ignored: a write to a program that is gone
    // then returns -1 instead of killing the test.
    return write(started.InputFd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

bool EndsSoon(pid_t pid) {
    for (int attempt = 0; attempt < 1000; ++attempt) {
        siginfo_t info = {};
        // WNOWAIT leaves the ended child for FinishProgram to collect. With WNOHANG, waitid also
        // returns 0 while the child still runs, with si_pid 0, hence the second test.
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

pid_t FirstChildOf(pid_t pid) {
    std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    pid_t child = 0;
    children >> child;
    return child;
}

std::string Crlf(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines)
        text += line + "\r\n";
    return text;
}

std::vector<std::string> SortedLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    // Splits at LF alone, so the CR of a DOS line stays: "b\r\na\r\n" gives "a\r" and "b\r".
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    return lines;
}

std::string FirstCoreOfThisProcess() {
    cpu_set_t cores;
    // Affinity passes to child processes, so the core found here is one they may use; with cores 2
    // and 3 allowed the result is "2".
    if (sched_getaffinity(0, sizeof cores, &cores) == 0)
        for (int core = 0; core < CPU_SETSIZE; ++core)
            if (CPU_ISSET(core, &cores))
                return std::to_string(core);
    return "0";
}
