// vosker and install at the machine's limits: few descriptors (prlimit
// --nofile), little address space (prlimit --as), a disk that fails
// (strace makes each kind of system call answer EIO), a reader of standard
// output that has stalled when a break comes, and files and directories
// that the host keeps (chattr +i and +a). Whatever the limit, a run ends
// with an exit code and a message that say what happened: a failure of the
// host is a failure (exit 2, or its reason in vosker's notes), never a
// missing path or a refused file; every file erased is listed, or counted
// on standard error as not listed; and no file is touched that the run
// does not say it touched.
//
// Heavy (prlimit, strace, hundreds of runs): built in the plain build only,
// with the ctest label "heavy".
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "host_files.h"
#include "install_cases.h"
#include "program_runs.h"
#include "temporary_drive.h"
#include "texts.h"
#include "vosker_dialogue.h"

namespace {

const std::string Header = Crlf(VoskerBanner()) + Crlf({"", "Searching for BAK files", ""});
const std::string Original = "A,B,,,0\r\n";
// What never stands in a message of a run that met a host failure.
const char* const WrongReasons[] = {"no DOS path", "path not found", "DOS error 3)", "Unable to open the file"};
const char LoaderFailure[] = "error while loading shared libraries";

// The descriptors above standard error that a program started now inherits
// (a test runner's own, say): each below the limit takes one of its places.
std::vector<int> InheritedDescriptors() {
    std::vector<int> inherited;
    DIR* directory = opendir("/proc/self/fd");
    if (directory == nullptr)
        return inherited;
    while (struct dirent* entry = readdir(directory)) {
        int fd = atoi(entry->d_name);
        if (entry->d_name[0] == '.' || fd <= 2 || fd == dirfd(directory))
            continue;
        int flags = fcntl(fd, F_GETFD);
        if (flags >= 0 && (flags & FD_CLOEXEC) == 0)
            inherited.push_back(fd);
    }
    closedir(directory);
    return inherited;
}

enum class Program { Vosker, Install };

// One run at a limit: the wrapper that sets it, the exit code it must end
// with (-1: any that tells the truth) and a text its output or its
// standard error must hold ("" for none).
struct Limit {
    std::string Shows;
    Program Of;
    std::vector<std::string> Wrapper;
    int ExitCode;
    std::string Says;
    std::vector<std::string> Arguments = {};
    // A write of standard output fails: its lines may be lost.
    bool OutputMayBeLost = false;
    // The status of an entry cannot be read: the walk passes it over
    // without a note (a search returns no entry it cannot look at).
    bool EntriesMayBeSkipped = false;
};

// The whole "Erasing" lines of a log, after the header, in order.
std::vector<std::string> ListedIn(const std::string& log) {
    std::vector<std::string> listed;
    if (log.compare(0, Header.size(), Header) != 0)
        return listed;
    for (size_t at = Header.size(), end; (end = log.find("\r\n", at)) != std::string::npos &&
                                         log.compare(at, 8, "Erasing ") == 0;
         at = end + 2)
        listed.push_back(log.substr(at + 8, end - at - 8));
    return listed;
}

// The count in "vosker: 214 erased files were not listed: the output was
// not read", or 0 where standard error has no such line.
unsigned ToldUnlisted(const std::string& errors) {
    for (const char* wording : {" erased files were not listed: the output was not read\n",
                                " erased file was not listed: the output was not read\n"}) {
        size_t at = errors.find(wording);
        if (at == std::string::npos)
            continue;
        size_t start = errors.rfind("vosker: ", at);
        return start == std::string::npos ? 0 : static_cast<unsigned>(std::stoul(errors.substr(start + 8)));
    }
    return 0;
}

class AtTheLimits : public TemporaryDrive {
protected:
    static constexpr int Backups = 12;

    void MakeTree() {
        RemoveTree(Root);
        mkdir(Root.c_str(), 0755);
        for (const char* directory : {"a", "a/c", "b"})
            MakeDirectory(directory);
        for (int i = 0; i < Backups; ++i)
            MakeFile(Path(i), std::string(static_cast<size_t>(i % 3), 'x'));
        MakeFile("ACAD.PGP", Original);
    }

    static std::string Path(int i) {
        static const char* const directories[] = {"a/", "a/c/", "b/"};
        return directories[i % 3] + ("f" + std::to_string(i) + ".bak");
    }

    static std::string DosPath(int i) {
        static const char* const directories[] = {"C:\\A\\", "C:\\A\\C\\", "C:\\B\\"};
        return directories[i % 3] + ("F" + std::to_string(i) + ".BAK");
    }

    std::set<std::string> Gone() const {
        std::set<std::string> gone;
        for (int i = 0; i < Backups; ++i)
            if (!Exists(Path(i)))
                gone.insert(DosPath(i));
        return gone;
    }

    ProgramRun Run(const Limit& limit) {
        ProgramOptions options;
        options.Directory = Root;
        options.Input = "\r\n";
        options.Wrapper = limit.Wrapper;
        options.Arguments = limit.Arguments;
        // One thread, so that strace's counts of each call are the same in
        // every run.
        options.Environment = {"DOS_SEARCH_THREADS=0", "DOS_ERASE_THREADS=0"};
        return RunProgramOnce(limit.Of == Program::Vosker ? VOSKER_PROGRAM : INSTALL_PROGRAM, options);
    }

    // "" when the run told the truth about what it did, else what it broke.
    std::string Judge(const Limit& limit, const ProgramRun& run) const {
        std::string said = run.Output + run.Errors;
        for (const char* wrong : WrongReasons)
            if (said.find(wrong) != std::string::npos)
                return std::string("said \"") + wrong + "\"";
        if (limit.ExitCode >= 0 && run.ExitCode != limit.ExitCode)
            return "exit " + std::to_string(run.ExitCode) + ", not " + std::to_string(limit.ExitCode);
        if (!limit.Says.empty() && said.find(limit.Says) == std::string::npos)
            return "did not say \"" + limit.Says + "\"";
        bool loaderFailed = run.ExitCode == 127 && run.Errors.find(LoaderFailure) != std::string::npos;
        std::set<std::string> gone = Gone();
        bool pgpUnchanged = ReadHostFile("ACAD.PGP") == Original && !Exists("TEMP.PG$");
        if (!limit.Arguments.empty())
            return run.ExitCode == 0 && gone.empty() ? "" : "--help changed the drive";
        if (limit.Of == Program::Install) {
            if (gone.size() != 0)
                return "install erased a backup";
            // After the erase of ACAD.PGP a failure leaves the definitions
            // installed, or in TEMP.PG$ alone; they are never lost.
            bool kept = pgpUnchanged || ReadHostFile("ACAD.PGP") == Original + Entries ||
                        (!Exists("ACAD.PGP") && ReadHostFile("TEMP.PG$") == Original + Entries);
            if (run.ExitCode == 0 && (ReadHostFile("ACAD.PGP") != Original + Entries || Exists("TEMP.PG$")))
                return "exit 0, but ACAD.PGP is not installed";
            if (run.ExitCode == 2 && !kept)
                return "exit 2, and the definitions are lost";
            if (run.ExitCode == 2 && run.Output.find(" - ACAD.PGP was not modified.\r\n") != std::string::npos &&
                !pgpUnchanged)
                return "said ACAD.PGP was not modified, but it was";
            if (run.ExitCode != 0 && run.ExitCode != 2 && !loaderFailed)
                return "exit " + std::to_string(run.ExitCode) + ": " + said;
            return "";
        }
        if (ReadHostFile("ACAD.PGP") != Original)
            return "vosker changed ACAD.PGP";
        if (run.ExitCode == 2 || loaderFailed)
            return gone.empty() ? "" : "it failed to start, but erased files";
        if (run.ExitCode != 0)
            return "exit " + std::to_string(run.ExitCode) + ": " + said;
        std::vector<std::string> listed = ListedIn(run.Output);
        std::set<std::string> listedSet(listed.begin(), listed.end());
        if (listedSet.size() != listed.size())
            return "a file listed twice";
        for (const std::string& path : listed)
            if (gone.count(path) == 0)
                return path + " listed but not erased";
        if (!limit.OutputMayBeLost && listedSet != gone)
            return "an erased file is not listed";
        if (gone.size() < static_cast<size_t>(Backups) && !limit.EntriesMayBeSkipped &&
            run.Errors.find(" not searched: ") == std::string::npos && run.Errors.find(" not erased: ") == std::string::npos)
            return "files were left without a word";
        return "";
    }

    // The runs of a table, each on a fresh tree.
    void RunAll(const std::vector<Limit>& limits) {
        for (const Limit& limit : limits) {
            MakeTree();
            ProgramRun run = Run(limit);
            EXPECT_EQ(Judge(limit, run), "") << limit.Shows << "\nstdout: " << run.Output << "\nstderr: " << run.Errors;
        }
    }
};

TEST_F(AtTheLimits, FewDescriptorsAndLittleMemoryEndInAFailureThatSaysSo) {
    if (!OnPath("prlimit"))
        GTEST_SKIP() << "prlimit is not installed";
    std::vector<Limit> limits;
    std::vector<int> inherited = InheritedDescriptors();
    // The limit that leaves a program `places` descriptors of its own.
    auto limitFor = [&](int places) {
        int limit = places;
        while (limit - static_cast<int>(std::count_if(inherited.begin(), inherited.end(),
                                                       [limit](int fd) { return fd < limit; })) < places)
            ++limit;
        return limit;
    };
    for (Program program : {Program::Vosker, Program::Install}) {
        const char* name = program == Program::Vosker ? "vosker" : "install";
        for (int nofile = 3; nofile <= 16; ++nofile) {
            Limit limit = {std::string(name) + " with " + std::to_string(nofile) + " descriptors", program,
                           {"prlimit", "--nofile=" + std::to_string(limitFor(nofile)), "--"}, -1, ""};
            // Standard input, output and error, the current directory and
            // the drive's root, opened twice to check it, take the first
            // six: the start itself runs out.
            if (nofile == 4 || nofile == 5)
                limit = {limit.Shows, program, limit.Wrapper, 2, "cannot be opened: Too many open files (DOS error 4)"};
            if (nofile == 6 && program == Program::Install)
                limit = {limit.Shows, program, limit.Wrapper, 2,
                         "Cannot open ACAD.PGP (DOS error 4) - ACAD.PGP was not modified.\r\n"};
            if (nofile == 6 && program == Program::Vosker)
                limit = {limit.Shows, program, limit.Wrapper, 0, "not searched: too many open files\n"};
            if (nofile >= 9)
                limit.ExitCode = 0;
            limits.push_back(limit);
        }
        const std::vector<std::string> little = {"prlimit", "--as=16777216", "--"};
        limits.push_back({std::string(name) + " --help in 16 MiB", program, little, 0, "Usage: ", {"--help"}});
        // With the pools the program would start on this machine.
        Limit run = {std::string(name) + " in 16 MiB", program, little, 0,
                     program == Program::Vosker ? "Erased 12 *.BAK files" : "Installation Complete\r\n"};
        limits.push_back(run);
    }
    RunAll(limits);
    // And with the pools as large as they go.
    for (Program program : {Program::Vosker, Program::Install}) {
        MakeTree();
        ProgramOptions options;
        options.Directory = Root;
        options.Input = "\r\n";
        options.Environment = {"DOS_SEARCH_THREADS=16", "DOS_ERASE_THREADS=8"};
        options.Wrapper = {"prlimit", "--as=16777216", "--"};
        ProgramRun run = RunProgramOnce(program == Program::Vosker ? VOSKER_PROGRAM : INSTALL_PROGRAM, options);
        EXPECT_EQ(run.ExitCode, 0) << run.Errors;
        if (program == Program::Vosker)
            EXPECT_EQ(Gone().size(), static_cast<size_t>(Backups)) << run.Output;
        else
            EXPECT_EQ(ReadHostFile("ACAD.PGP"), Original + Entries) << run.Output;
    }
}

// Each kind of system call that a run makes answers EIO, at its first
// calls and its last: each program goes on or fails as with a failing
// disk, and says so.
TEST_F(AtTheLimits, AnIoErrorAtEachKindOfCallIsAFailureOfTheDisk) {
    if (!OnPath("strace"))
        GTEST_SKIP() << "strace is not installed";
    std::vector<Limit> limits;
    for (Program program : {Program::Vosker, Program::Install}) {
        const char* name = program == Program::Vosker ? "vosker" : "install";
        MakeTree();
        Limit clean = {"", program, {"strace", "-f", "-qq", "-o", Outside("trace"), "--"}, 0, ""};
        ProgramRun run = Run(clean);
        ASSERT_EQ(run.ExitCode, 0) << run.Errors;
        // How often each call is made, from the program's first look at
        // its drive on (the loader's calls before it are not the disk's).
        std::map<std::string, int> counts, before;
        std::istringstream trace(ReadWholeFile(Outside("trace")));
        bool started = false;
        for (std::string line; std::getline(trace, line);) {
            size_t pid = line.find(' ');
            std::string call = line.substr(pid + 1, line.find('(', pid) - pid - 1);
            call.erase(0, call.find_first_not_of(' '));
            if (line.find('(') == std::string::npos || call.empty() || call[0] == '-' || call[0] == '+')
                continue;
            started = started || line.find(Root) != std::string::npos;
            ++(started ? counts : before)[call];
        }
        for (const auto& [call, count] : counts) {
            // Calls that strace knows by no name cannot be injected; memory
            // and signals never answer EIO.
            if (call == "exit_group" || call == "rt_sigaction" || call == "rt_sigprocmask" || call == "getrandom" ||
                call == "mmap" || call == "munmap" || call == "mremap" || call == "brk" || call == "mprotect" ||
                call.compare(0, 8, "syscall_") == 0)
                continue;
            std::set<int> chosen = {1, 2, count - 1, count};
            for (int nth : chosen) {
                if (nth < 1 || nth > count)
                    continue;
                int when = before[call] + nth;
                limits.push_back({std::string(name) + ", EIO at " + call + " " + std::to_string(nth) + " of " +
                                      std::to_string(count),
                                  program,
                                  {"strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=" + call, "-e",
                                   "inject=" + call + ":error=EIO:when=" + std::to_string(when), "--"},
                                  -1,
                                  "",
                                  {},
                                  call == "write" || call == "pwritev2" || call == "writev",
                                  call == "statx" || call == "newfstatat" || call == "getxattrat" ||
                                      call == "fgetxattr"});
            }
        }
    }
    ASSERT_GT(limits.size(), 40u);
    RunAll(limits);
}

// Immutable and append-only files and directories, which no erase removes
// (root's neither): the dry run lists them as not erasable, for the reason
// the run then gives, and the run erases every other file.
// The first read of a directory that holds backups, the *.BAK search's,
// answers EIO, the reads after it do not: a serial walk, which reads the
// directory once for both of its searches, says that the directory was not
// searched, and walks on below it and beside it.
TEST_F(AtTheLimits, AFailedReadOfADirectoryWithBackupsIsToldAndTheWalkGoesOnBelowIt) {
    if (!OnPath("strace"))
        GTEST_SKIP() << "strace is not installed";
    MakeTree();
    Limit clean = {"", Program::Vosker, {"strace", "-f", "-qq", "-e", "trace=getdents64,openat2,openat", "-o",
                                         Outside("trace"), "--"}, 0, ""};
    ProgramRun run = Run(clean);
    ASSERT_EQ(run.ExitCode, 0) << run.Errors;
    // The getdents64 call, counted from the first, that first reads A.
    int first = 0, calls = 0;
    std::string descriptor;
    std::istringstream trace(ReadWholeFile(Outside("trace")));
    for (std::string line; first == 0 && std::getline(trace, line);) {
        if (line.find(", \"a\", ") != std::string::npos && line.find(" = ") != std::string::npos)
            descriptor = line.substr(line.rfind(" = ") + 3);
        if (line.find("getdents64(") == std::string::npos)
            continue;
        ++calls;
        if (!descriptor.empty() && line.find("getdents64(" + descriptor + ",") != std::string::npos)
            first = calls;
    }
    ASSERT_GT(first, 0) << "no read of A";
    MakeTree();
    Limit failing = {"EIO at the first read of A", Program::Vosker,
                     {"strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=getdents64", "-e",
                      "inject=getdents64:error=EIO:when=" + std::to_string(first), "--"}, 0, ""};
    run = Run(failing);
    EXPECT_EQ(Judge(failing, run), "") << run.Output << run.Errors;
    EXPECT_NE(run.Errors.find("C:\\A not searched: I/O error"), std::string::npos) << run.Errors;
    std::set<std::string> left;
    for (int i = 0; i < Backups; ++i)
        if (Exists(Path(i)))
            left.insert(Path(i));
    EXPECT_EQ(left, (std::set<std::string>{"a/f0.bak", "a/f3.bak", "a/f6.bak", "a/f9.bak"}));
}

TEST_F(AtTheLimits, TheDryRunSeesWhatTheHostKeepsAsTheRunFindsIt) {
    MakeDirectory("appd");
    for (const char* name : {"imm.bak", "app.bak", "ok.bak", "appd/y.bak"})
        MakeFile(name, "x");
    const struct {
        const char* Flag;
        const char* Path;
    } kept[] = {{"+i", "imm.bak"}, {"+a", "app.bak"}, {"+a", "appd"}};
    bool flagged = true;
    for (const auto& k : kept)
        flagged = flagged && system(("chattr " + std::string(k.Flag) + " '" + Host(k.Path) + "' 2>/dev/null").c_str()) == 0;
    auto unflag = [&] {
        for (const auto& k : kept) {
            std::string off = k.Flag;
            off[0] = '-';
            if (system(("chattr " + off + " '" + Host(k.Path) + "' 2>/dev/null").c_str()) != 0)
                ADD_FAILURE() << "chattr " << off << " " << k.Path;
        }
    };
    if (!flagged) {
        unflag();
        GTEST_SKIP() << "chattr +i and +a need root and a filesystem that keeps them (ext4, XFS, Btrfs, tmpfs)";
    }
    const struct {
        const char* Shows;
        bool Dry;
        const char* Listed;
        const char* Totals;
        const char* Note;
    } runs[] = {
        {"the dry run", true, "Would erase C:\\OK.BAK\r\n", "1 *.BAK files using 1 bytes of disk drive space would be erased",
         "vosker: 3 files would not be erased: access denied\n"},
        {"the run", false, "Erasing C:\\OK.BAK\r\n", "Erased 1 *.BAK files using 1 bytes of disk drive space",
         "vosker: 3 files not erased: access denied\n"},
    };
    for (const auto& r : runs) {
        ProgramOptions options;
        options.Directory = Root;
        options.Input = "\r\n";
        if (r.Dry)
            options.Arguments = {"--dry-run"};
        ProgramRun run = RunProgramOnce(VOSKER_PROGRAM, options);
        EXPECT_EQ(run.ExitCode, 0) << r.Shows << ": " << run.Errors;
        EXPECT_NE(run.Output.find(std::string("\r\n\r\n") + r.Listed + "\r\n" + r.Totals + "\r\n"), std::string::npos)
            << r.Shows << ": " << run.Output;
        EXPECT_NE(run.Errors.find(r.Note), std::string::npos) << r.Shows << ": " << run.Errors;
        EXPECT_EQ(Exists("ok.bak"), r.Dry) << r.Shows;
        for (const char* name : {"imm.bak", "app.bak", "appd/y.bak"})
            EXPECT_TRUE(Exists(name)) << r.Shows << ": " << name;
    }
    unflag();
}

// A break while nobody reads standard output, whose pipe is full: the run
// ends within a liveness bound with exit code 255, and every file it erased
// is either listed in what the pipe holds or counted on standard error as
// not listed. A reader that goes on reading at the break gets every line,
// and a log in a file every line, with no such note.
TEST_F(AtTheLimits, ABreakIntoAFullPipeListsEveryErasedFileOrCountsIt) {
    constexpr int Many = 1200;
    bool haveStrace = OnPath("strace");
    auto makeMany = [&] {
        RemoveTree(Root);
        mkdir(Root.c_str(), 0755);
        for (int i = 0; i < Many; ++i)
            MakeFile("f" + std::to_string(i) + ".bak", "x");
    };
    auto gone = [&] {
        std::set<std::string> erased;
        for (int i = 0; i < Many; ++i)
            if (!Exists("f" + std::to_string(i) + ".bak"))
                erased.insert("C:\\F" + std::to_string(i) + ".BAK");
        return erased;
    };
    const struct {
        const char* Shows;
        const char* Threads;
        bool NonBlocking;
        bool ErrorsToOutput;
        bool ReadOnAtTheBreak;
    } cases[] = {
        {"written behind", "DOS_ERASE_THREADS=4", false, false, false},
        {"written by the program's thread", "DOS_ERASE_THREADS=0", false, false, false},
        {"a pipe another process made non-blocking", "DOS_ERASE_THREADS=4", true, false, false},
        {"standard error into the same full pipe", "DOS_ERASE_THREADS=4", false, true, false},
        {"a reader that reads on at the break, written behind", "DOS_ERASE_THREADS=4", false, false, true},
        {"a reader that reads on at the break, the program's thread", "DOS_ERASE_THREADS=0", false, false, true},
    };
    for (const auto& c : cases) {
        makeMany();
        ProgramOptions options;
        options.Directory = Root;
        options.Input = "\r\n";
        options.Environment = {c.Threads};
        options.OutputPipeSize = static_cast<int>(sysconf(_SC_PAGESIZE));
        options.NonBlockingOutput = c.NonBlocking;
        options.ErrorsToOutput = c.ErrorsToOutput;
        StartedProgram started = StartProgram(VOSKER_PROGRAM, options);
        // Full: nothing more is erased for a fifth of a second.
        size_t stalled = 0;
        for (int attempt = 0, still = 0; attempt < 1000 && still < 20; ++attempt) {
            usleep(10000);
            size_t now = gone().size();
            still = now > 0 && now == stalled ? still + 1 : 0;
            stalled = now;
        }
        ASSERT_LT(stalled, static_cast<size_t>(Many)) << c.Shows << ": the pipe never filled";
        kill(started.Pid, SIGINT);
        bool ended = c.ReadOnAtTheBreak || EndsSoon(started.Pid);
        EXPECT_TRUE(ended) << c.Shows << ": the break did not end it";
        if (!ended)
            kill(started.Pid, SIGKILL);
        ProgramRun run = FinishProgram(started);
        EXPECT_EQ(run.ExitCode, 255) << c.Shows << ": " << run.Errors;
        std::vector<std::string> listed = ListedIn(run.Output);
        std::set<std::string> erased = gone();
        EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()).size(), listed.size()) << c.Shows;
        for (const std::string& path : listed)
            EXPECT_EQ(erased.count(path), 1u) << c.Shows << ": " << path << " listed but not erased";
        EXPECT_LT(erased.size(), static_cast<size_t>(Many)) << c.Shows << ": the walk went on after the break";
        if (c.ErrorsToOutput)
            continue;
        unsigned told = ToldUnlisted(run.Errors);
        EXPECT_EQ(listed.size() + told, erased.size()) << c.Shows << ": " << run.Errors;
        if (c.ReadOnAtTheBreak) {
            EXPECT_EQ(told, 0u) << c.Shows << ": " << run.Errors;
        } else {
            EXPECT_GT(told, 0u) << c.Shows << ": " << run.Errors;
        }
    }
    if (!haveStrace)
        GTEST_SKIP() << "strace is not installed: the run into a file was not tried";
    // Into a file nothing is lost and nothing is told.
    makeMany();
    ProgramOptions options;
    options.Directory = Root;
    options.Input = "\r\n";
    options.OutputFile = Outside("log");
    options.Environment = {"DOS_ERASE_THREADS=0"};
    options.Wrapper = {"strace", "-qq", "-o", "/dev/null", "-e", "trace=unlinkat", "-e",
                       "inject=unlinkat:signal=SIGINT:when=600"};
    ProgramRun run = RunProgramOnce(VOSKER_PROGRAM, options);
    EXPECT_EQ(run.ExitCode, 255) << run.Errors;
    std::vector<std::string> listed = ListedIn(ReadWholeFile(Outside("log")));
    std::set<std::string> erased = gone();
    EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()), erased);
    EXPECT_EQ(listed.size(), 600u);
    EXPECT_EQ(run.Errors.find("not listed"), std::string::npos) << run.Errors;
}

}  // namespace
