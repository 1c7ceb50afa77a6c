// vosker where nobody watches it, or where its two outputs meet: one log
// file, one pipe, a terminal; the switches for unattended runs; and the
// crontab line and systemd units of docs/unattended.md, run as written.
//
// Every case runs on one sample drive: files with short names (each erase
// noted with its host path), files the host denies, a directory it will not
// list, and read-only files. As root the runs play nobody (setpriv), whom
// the mode bits bind.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support.h"
#include "vosker_dialogue.h"

namespace {

std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The progress line of a terminal, rewritten in place and cleared: no line
// of its own.
std::string WithoutProgress(const std::string& text) {
    return std::regex_replace(text, std::regex("\r[^\r\n]*\x1b\\[K"), "");
}

std::vector<std::string> Sorted(std::vector<std::string> lines) {
    std::sort(lines.begin(), lines.end());
    return lines;
}

std::string ProgramDirectory() {
    std::string program = VOSKER_PROGRAM;
    return program.substr(0, program.rfind('/'));
}

class Unattended : public TemporaryDrive {
protected:
    // Erased by a run: six short-named files and two plain ones, 1 to 8
    // bytes. Left: two files in a directory the user may not write, one of
    // them short-named, a directory it may not list, and two read-only
    // files.
    void MakeSampleDrive() {
        chmod(Base.c_str(), 0755);
        chmod(Root.c_str(), 0777);
        MakeDirectory("My Docs");
        for (int i = 1; i <= 6; ++i)
            MakeFile("My Docs/Long Name " + std::to_string(i) + ".bak", std::string(i, 'x'));
        MakeFile("My Docs/Read Only.bak", "r");
        MakeReadOnly("My Docs/Read Only.bak");
        MakeDirectory("plain");
        MakeFile("plain/a.bak", "1234567");
        MakeFile("plain/b.bak", "12345678");
        MakeFile("plain/ro.bak", "r");
        MakeReadOnly("plain/ro.bak");
        MakeDirectory("locked");
        MakeFile("locked/x.bak", "x");
        MakeDirectory("Locked Long");
        MakeFile("Locked Long/Long Kept.bak", "k");
        MakeDirectory("secret");
        MakeFile("secret/y.bak", "y");
        chmod(Host("My Docs").c_str(), 0777);
        chmod(Host("plain").c_str(), 0777);
        chmod(Host("locked").c_str(), 0555);
        chmod(Host("Locked Long").c_str(), 0555);
        chmod(Host("secret").c_str(), 0);
        chmod(Outside("").c_str(), 0777);
    }

    // What a run on the sample drive leaves.
    const std::vector<std::string> SampleLeft = {
        "Locked Long/", "Locked Long/Long Kept.bak", "My Docs/", "My Docs/Read Only.bak", "locked/",
        "locked/x.bak", "plain/",    "plain/ro.bak",           "secret/",  "secret/y.bak"};
    const std::string SampleTotals = "Erased 8 *.BAK files using 36 bytes of disk drive space";

    // The notes that name what the sample drive's run left, and the counts.
    std::vector<std::string> NamedLeft(bool readOnlyToo) const {
        std::vector<std::string> named = {
            "vosker: C:\\LOCKED\\X.BAK not erased: access denied",
            "vosker: C:\\" + DosPathOf("Locked Long/Long Kept.bak") + " not erased: access denied",
            "vosker: C:\\SECRET not searched: access denied",
        };
        if (readOnlyToo) {
            named.push_back("vosker: C:\\PLAIN\\RO.BAK kept: read-only");
            named.push_back("vosker: C:\\" + DosPathOf("My Docs/Read Only.bak") + " kept: read-only");
        }
        return Sorted(named);
    }
    const std::vector<std::string> SampleCounts = {"vosker: 2 read-only files kept",
                                                   "vosker: 1 directory not searched: access denied",
                                                   "vosker: 2 files not erased: access denied"};

    // The DOS path of a host path of the drive, as a dry run names it.
    std::string DosPathOf(const std::string& relative) const {
        auto found = DosPaths.find(relative);
        return found != DosPaths.end() ? found->second : "?" + relative;
    }

    // Learns the DOS paths of the sample drive's files from a dry run that
    // may take them all, and names them all; it changes nothing.
    void LearnDosPaths() {
        for (const char* directory : {"locked", "Locked Long", "secret"})
            chmod(Host(directory).c_str(), 0755);
        chmod(Host("My Docs/Read Only.bak").c_str(), 0644);
        ProgramOptions options;
        options.Directory = Root;
        options.Arguments = {"--dry-run"};
        ProgramRun dry = RunProgramOnce(VOSKER_PROGRAM, options);
        MakeReadOnly("My Docs/Read Only.bak");
        for (const char* directory : {"locked", "Locked Long"})
            chmod(Host(directory).c_str(), 0555);
        chmod(Host("secret").c_str(), 0);
        for (const std::string& line : SplitLines(dry.Errors)) {
            size_t is = line.find(" is " + Root + "/");
            if (line.rfind("C:\\", 0) == 0 && is != std::string::npos)
                DosPaths[line.substr(is + 4 + Root.size() + 1)] = line.substr(3, is - 3);
        }
        ASSERT_EQ(DosPaths.count("Locked Long/Long Kept.bak"), 1u) << dry.Errors;
        ASSERT_EQ(DosPaths.count("My Docs/Read Only.bak"), 1u) << dry.Errors;
    }

    // The command that runs `program` as a user whom the mode bits bind.
    std::vector<std::string> AsOtherUser() const {
        if (geteuid() == 0)
            return {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
        return {};
    }

    void SetUp() override {
        TemporaryDrive::SetUp();
        MakeSampleDrive();
        LearnDosPaths();
    }

    std::map<std::string, std::string> DosPaths;  // host path below the root: DOS path without "C:\"
};

// Checks the lines of both outputs: every line whole, standard output's
// lines its own dialogue, the notes of what was left, and, where `oneStream`
// holds both in the order they were written, each host-path note right
// after the line of its own file.
void ExpectWholeLines(const std::string& both, bool oneStream, const std::string& root,
                      const std::vector<std::string>& named, const std::vector<std::string>& counts,
                      const std::string& totals, bool quiet = false) {
    ASSERT_FALSE(both.empty());
    EXPECT_EQ(both.back(), '\n') << both;
    std::vector<std::string> lines = SplitLines(both);
    std::vector<std::string> output, left, summary;
    const std::regex hostNote(R"(C:\\[^ ]+ is (.*))");
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        std::smatch match;
        if (!line.empty() && line.back() == '\r') {
            output.push_back(line.substr(0, line.size() - 1));
        } else if (line == "C: is " + root + " (DOS_DRIVE_C)") {
            EXPECT_EQ(i, 0u) << both;
            continue;
        } else if (line.rfind("vosker: C:\\", 0) == 0) {
            left.push_back(line);
        } else if (line.rfind("vosker: ", 0) == 0) {
            summary.push_back(line);
        } else if (std::regex_match(line, match, hostNote)) {
            EXPECT_EQ(match[1].str().rfind(root + "/", 0), 0u) << line;
            std::string dosPath = line.substr(0, line.find(" is "));
            const std::string& before = i > 0 ? lines[i - 1] : "";
            bool ownErase = before == "Erasing " + dosPath + "\r";
            bool ownLeft = before.rfind("vosker: " + dosPath + " ", 0) == 0;
            EXPECT_TRUE(ownErase || ownLeft || !oneStream) << "the note of " << dosPath << " after \"" << before << "\":\n" << both;
        } else {
            ADD_FAILURE() << "a line torn or spliced: \"" << line << "\" in:\n" << both;
        }
    }
    std::vector<std::string> erased;
    for (const std::string& line : output)
        if (line.rfind("Erasing ", 0) == 0)
            erased.push_back(line.substr(8));
    std::vector<std::string> expected = VoskerBanner();
    expected.insert(expected.end(), {"", "Searching for BAK files", ""});
    for (const std::string& path : erased)
        expected.push_back("Erasing " + path);
    expected.insert(expected.end(), {"", totals});
    if (quiet)
        expected = {totals};
    EXPECT_EQ(output, expected) << both;
    EXPECT_EQ(erased.size(), quiet ? 0u : 8u) << both;
    EXPECT_EQ(Sorted(left), named) << both;
    // The counts by reason come in the order the walk met them.
    EXPECT_EQ(Sorted(summary), Sorted(counts)) << both;
}

// Runs `arguments` (a program and its arguments) in `directory` with its
// standard streams on the slave of a new pseudo-terminal, or standard
// output to `outputFile` where one is given; types Ctrl-D once it reads
// standard input, and answers everything the terminal showed, with the
// exit code.
ProgramRun RunOnTerminal(const std::vector<std::string>& arguments, const std::string& directory,
                         const std::string& outputFile) {
    int master = -1, slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
        ADD_FAILURE() << "openpty";
        return {"", "", -1};
    }
    // Bytes as they are written, not turned into CR LF by the terminal.
    struct termios modes;
    tcgetattr(slave, &modes);
    modes.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    tcsetattr(slave, TCSANOW, &modes);
    pid_t pid = fork();
    if (pid == 0) {
        setsid();
        ioctl(slave, TIOCSCTTY, 0);
        dup2(slave, 0);
        dup2(slave, 1);
        dup2(slave, 2);
        if (!outputFile.empty()) {
            int file = open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
            dup2(file, 1);
            close(file);
        }
        close(master);
        close(slave);
        if (chdir(directory.c_str()) != 0)
            _exit(126);
        std::vector<char*> argv;
        for (const std::string& word : arguments)
            argv.push_back(const_cast<char*>(word.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(slave);
    ProgramRun run = {"", "", -1};
    pid_t program = pid;
    bool typed = false;
    for (;;) {
        if (!typed) {
            pid_t reader = FirstChildOf(pid) != 0 ? FirstChildOf(pid) : pid;
            if (WaitUntilReading(reader)) {
                // At the start of a line, the end of the input.
                (void)!write(master, "\x04", 1);
            }
            typed = true;
        }
        struct pollfd terminal = {master, POLLIN, 0};
        if (poll(&terminal, 1, 10000) <= 0)
            break;
        char buffer[4096];
        ssize_t length = read(master, buffer, sizeof buffer);
        if (length <= 0)
            break;
        run.Output.append(buffer, static_cast<size_t>(length));
    }
    close(master);
    int status = 0;
    waitpid(program, &status, 0);
    run.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    return run;
}

TEST_F(Unattended, EveryLineOfTheTwoOutputsStaysWholeAndEachNoteFollowsItsFile) {
    enum class SetUp { OneFile, OneSlowPipe, Terminal, FileAndTerminal };
    const struct {
        const char* Shows;
        SetUp How;
    } cases[] = {
        {"both into one file, as >log 2>&1", SetUp::OneFile},
        {"both into one pipe, read slowly", SetUp::OneSlowPipe},
        {"both on a terminal", SetUp::Terminal},
        {"standard output into a file, standard error on the terminal", SetUp::FileAndTerminal},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Shows);
        RemoveTree(Root);
        mkdir(Root.c_str(), 0755);
        MakeSampleDrive();
        std::string log = Outside("vosker.log");
        std::vector<std::string> command = AsOtherUser();
        std::string both;
        ProgramRun run;
        switch (c.How) {
        case SetUp::OneFile: {
            ProgramOptions options;
            options.Directory = Root;
            options.Input = "\r\n";
            options.OutputFile = log;
            options.Wrapper = command;
            options.Wrapper.insert(options.Wrapper.end(), {"sh", "-c", "exec \"$0\" \"$@\" 2>&1"});
            run = RunProgramOnce(VOSKER_PROGRAM, options);
            both = ReadWholeFile(log);
            break;
        }
        case SetUp::OneSlowPipe: {
            ProgramOptions options;
            options.Directory = Root;
            options.Input = "\r\n";
            options.ErrorsToOutput = true;
            options.OutputPipeSize = 4096;
            options.Wrapper = command;
            StartedProgram started = StartProgram(VOSKER_PROGRAM, options);
            // A few bytes at a time, so that the program meets a full pipe.
            for (;;) {
                char buffer[16];
                usleep(500);
                ssize_t length = read(started.OutputFd, buffer, sizeof buffer);
                if (length <= 0)
                    break;
                both.append(buffer, static_cast<size_t>(length));
            }
            run = FinishProgram(started);
            both += run.Output;
            break;
        }
        case SetUp::Terminal:
        case SetUp::FileAndTerminal: {
            command.push_back(VOSKER_PROGRAM);
            run = RunOnTerminal(command, Root, c.How == SetUp::FileAndTerminal ? log : "");
            both = WithoutProgress(run.Output);
            break;
        }
        }
        EXPECT_EQ(run.ExitCode, 0) << run.Errors;
        EXPECT_EQ(Tree(), SampleLeft);
        if (c.How != SetUp::FileAndTerminal) {
            ExpectWholeLines(both, true, Root, NamedLeft(false), SampleCounts, SampleTotals);
            continue;
        }
        // The terminal shows what the run waits for, and the notes in the
        // order of the files in the log.
        std::string output = ReadWholeFile(log);
        const std::string waiting = "vosker: waiting for Enter to erase every *.BAK file of C: (Ctrl-C stops)";
        std::vector<std::string> shown = SplitLines(both);
        ASSERT_GE(shown.size(), 2u) << both;
        EXPECT_EQ(shown[1], waiting) << both;
        std::vector<std::string> erasedInLog, notedOnTerminal;
        for (const std::string& line : SplitLines(output))
            if (line.rfind("Erasing C:\\MY_D", 0) == 0)
                erasedInLog.push_back(line.substr(8, line.size() - 9));
        for (const std::string& line : shown)
            if (line.rfind("C:\\MY_D", 0) == 0)
                notedOnTerminal.push_back(line.substr(0, line.find(" is ")));
        EXPECT_EQ(notedOnTerminal, erasedInLog) << both << output;
        EXPECT_EQ(erasedInLog.size(), 6u) << output;
        std::string rest;
        for (const std::string& line : shown)
            if (line != waiting)
                rest += line + "\n";
        ExpectWholeLines(rest + output, false, Root, NamedLeft(false), SampleCounts, SampleTotals);
    }
}

// The switches for unattended runs, against the sample drive: what each
// writes, its exit code, and the files it leaves.
TEST_F(Unattended, QuietYesStrictAndVerboseDoWhatTheySayAndNoMore) {
    const struct {
        const char* Shows;
        std::vector<std::string> Arguments;
        bool Answered;      // Enter typed; else standard input stays open with nothing in it
        bool OpenUp;        // every directory open to the user: only read-only files stay
        bool Banner;        // the banner, and the lines around the walk
        bool Prompt;        // the warning and the prompt (the warning alone without Enter)
        bool Listed;        // a line per file erased, and the notes of their host paths
        bool ReadOnlyNamed;
        int ExitCode;
    } cases[] = {
        {"no switch", {}, true, false, true, true, true, false, 0},
        {"-q: the prompt stays, as the run waits", {"-q"}, true, false, false, true, false, false, 0},
        {"-y: nothing read, nothing asked", {"-y"}, false, false, true, false, true, false, 0},
        {"-q -y: the totals line alone", {"-q", "-y"}, false, false, false, false, false, false, 0},
        {"--strict where files were left", {"--strict"}, true, false, true, true, true, false, 1},
        {"--strict where only read-only files stay", {"--strict"}, true, true, true, true, true, false, 0},
        {"-v names the read-only files kept", {"-v"}, true, false, true, true, true, true, 0},
        {"the long forms together", {"--quiet", "--yes", "--strict", "--verbose"}, false, false, false, false, false,
         true, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Shows);
        RemoveTree(Root);
        mkdir(Root.c_str(), 0755);
        MakeSampleDrive();
        std::vector<std::string> erased = {"C:\\PLAIN\\A.BAK", "C:\\PLAIN\\B.BAK"};
        for (int i = 1; i <= 6; ++i)
            erased.push_back("C:\\" + DosPathOf("My Docs/Long Name " + std::to_string(i) + ".bak"));
        std::vector<std::string> left = SampleLeft;
        std::string totals = SampleTotals;
        std::vector<std::string> named = NamedLeft(c.ReadOnlyNamed);
        std::vector<std::string> counts = SampleCounts;
        if (c.OpenUp) {
            for (const char* directory : {"locked", "Locked Long", "secret"})
                chmod(Host(directory).c_str(), 0777);
            erased.insert(erased.end(), {"C:\\LOCKED\\X.BAK", "C:\\" + DosPathOf("Locked Long/Long Kept.bak"),
                                         "C:\\SECRET\\Y.BAK"});
            left = {"Locked Long/", "My Docs/", "My Docs/Read Only.bak", "locked/", "plain/", "plain/ro.bak", "secret/"};
            totals = "Erased 11 *.BAK files using 39 bytes of disk drive space";
            named = {};
            counts = {"vosker: 2 read-only files kept"};
        }
        ProgramOptions options;
        options.Directory = Root;
        options.Arguments = c.Arguments;
        options.Wrapper = AsOtherUser();
        if (c.Answered)
            options.Input = "\r\n";
        else
            options.KeepInputOpen = true;
        StartedProgram started = StartProgram(VOSKER_PROGRAM, options);
        if (!c.Answered && !EndsSoon(started.Pid)) {
            ADD_FAILURE() << "it waits for standard input";
            kill(started.Pid, SIGKILL);
        }
        ProgramRun run = FinishProgram(started);
        EXPECT_EQ(run.ExitCode, c.ExitCode) << run.Errors;
        EXPECT_EQ(Tree(), left);

        std::vector<std::string> lines;
        if (c.Banner)
            lines.insert(lines.end(), VoskerBanner().begin(), VoskerBanner().begin() + 4);
        if (c.Prompt || c.Banner)
            lines.push_back(VoskerBanner()[4]);
        if (c.Prompt)
            lines.push_back(VoskerBanner()[5]);
        if (c.Banner)
            lines.insert(lines.end(), {"", "Searching for BAK files", ""});
        if (c.Listed)
            for (const std::string& path : InOutputOrder(run.Output, erased))
                lines.push_back("Erasing " + path);
        if (c.Banner)
            lines.push_back("");
        lines.push_back(totals);
        EXPECT_EQ(run.Output, Crlf(lines));

        std::vector<std::string> namedShown, countsShown;
        size_t hostPaths = 0;
        for (const std::string& line : SplitLines(run.Errors)) {
            if (line.rfind("vosker: C:\\", 0) == 0)
                namedShown.push_back(line);
            else if (line.rfind("vosker: ", 0) == 0)
                countsShown.push_back(line);
            else if (line.rfind("C:\\MY_D", 0) == 0)
                ++hostPaths;
        }
        EXPECT_EQ(Sorted(namedShown), named) << run.Errors;
        EXPECT_EQ(Sorted(countsShown), Sorted(counts)) << run.Errors;
        // Six short-named files erased, and where -v names it, the
        // read-only one kept.
        EXPECT_EQ(hostPaths, (c.Listed ? 6u : 0u) + (c.ReadOnlyNamed ? 1u : 0u)) << run.Errors;
    }
}

// --help gives the switches of the options table, and the manual page each
// of them.
TEST_F(Unattended, TheHelpAndTheManualListEverySwitch) {
    ProgramOptions options;
    options.Arguments = {"--help"};
    ProgramRun help = RunProgramOnce(VOSKER_PROGRAM, options);
    EXPECT_EQ(help.ExitCode, 0);
    std::string manual = ReadWholeFile(std::string(PROJECT_ROOT) + "/man/vosker.1");
    std::set<std::string> listed;
    const std::regex option(R"(  (?:-(.), |    )--([a-z-]+)  +\S.*)");
    for (const std::string& line : SplitLines(help.Output)) {
        std::smatch match;
        if (!std::regex_match(line, match, option))
            continue;
        std::string shortName = match[1].str(), longName = match[2].str();
        listed.insert(longName);
        auto roff = [](const std::string& name) { return std::regex_replace(name, std::regex("-"), "\\-"); };
        std::string entry = shortName.empty() ? ".B \\-\\-" + roff(longName) + "\n"
                                              : ".BR \\-" + shortName + " \", \" \\-\\-" + roff(longName) + "\n";
        EXPECT_NE(manual.find(".TP\n" + entry), std::string::npos) << "the manual has no entry " << entry;
    }
    for (const char* name : {"dry-run", "quiet", "yes", "verbose", "strict", "help", "version"})
        EXPECT_EQ(listed.count(name), 1u) << "--help lists no --" << name << ":\n" << help.Output;
}

// The crontab line of docs/unattended.md, as a user puts it into a
// crontab, with the drive's folder and the log where this test has them.
TEST_F(Unattended, TheDocumentedCrontabLineRunsAsWritten) {
    std::string guide = ReadWholeFile(std::string(PROJECT_ROOT) + "/docs/unattended.md");
    std::smatch found;
    ASSERT_TRUE(std::regex_search(guide, found, std::regex("```crontab\n([^\n]*)\n```"))) << "no crontab line";
    std::smatch fields;
    std::string line = found[1].str();
    ASSERT_TRUE(std::regex_match(line, fields, std::regex(R"(([0-9*,/-]+\s+){5}(.*))"))) << line;
    std::string command = fields[2].str();
    std::string log = Outside("vosker.log");
    for (const auto& [written, here] : {std::pair<std::string, std::string>{"/srv/cad", Root},
                                        {"/var/log/vosker.log", log}}) {
        ASSERT_NE(command.find(written), std::string::npos) << command;
        for (size_t at; (at = command.find(written)) != std::string::npos;)
            command.replace(at, written.size(), here);
    }
    auto runCron = [&] {
        ProgramOptions options;
        options.Directory = Outside("");
        options.Wrapper = AsOtherUser();
        options.Arguments = {"-c", command};
        // cron's own PATH, with the program where a package installs it.
        options.Environment = {"PATH=" + ProgramDirectory() + ":/usr/bin:/bin"};
        options.InputFromNullDevice = true;
        return RunProgramOnce("/bin/sh", options);
    };
    // Something left: cron mails the end of the log.
    ProgramRun mailed = runCron();
    EXPECT_EQ(mailed.ExitCode, 0) << mailed.Errors;
    std::string first = ReadWholeFile(log);
    ExpectWholeLines(first, true, Root, NamedLeft(false), SampleCounts, SampleTotals, true);
    EXPECT_EQ(mailed.Output, first);
    EXPECT_EQ(mailed.Errors, "");
    EXPECT_EQ(Tree(), SampleLeft);
    // Only read-only files left: no mail, one more run in the log.
    for (const char* directory : {"locked", "Locked Long", "secret"})
        chmod(Host(directory).c_str(), 0777);
    ProgramRun quiet = runCron();
    EXPECT_EQ(quiet.ExitCode, 0) << quiet.Errors;
    EXPECT_EQ(quiet.Output, "");
    EXPECT_EQ(quiet.Errors, "");
    std::string second = ReadWholeFile(log);
    ASSERT_EQ(second.substr(0, first.size()), first);
    ExpectWholeLines(second.substr(first.size()), true, Root, {}, {"vosker: 2 read-only files kept"},
                     "Erased 3 *.BAK files using 3 bytes of disk drive space", true);
}

struct UnitFiles {
    std::string Service;
    std::string Timer;
};

UnitFiles DocumentedUnits() {
    std::string examples = std::string(PROJECT_ROOT) + "/docs/examples/";
    UnitFiles units = {ReadWholeFile(examples + "vosker-clean.service"), ReadWholeFile(examples + "vosker-clean.timer")};
    // The guide shows them as they ship.
    std::string guide = ReadWholeFile(std::string(PROJECT_ROOT) + "/docs/unattended.md");
    EXPECT_NE(guide.find("```ini\n" + units.Service + "```"), std::string::npos);
    EXPECT_NE(guide.find("```ini\n" + units.Timer + "```"), std::string::npos);
    return units;
}

std::string Replaced(std::string text, const std::string& what, const std::string& with) {
    for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += with.size())
        text.replace(at, what.size(), with);
    return text;
}

// The service's command, as systemd starts it: in its working directory,
// with its environment, standard input /dev/null, both outputs to one
// place (the journal), and as a user whom the mode bits bind.
TEST_F(Unattended, TheDocumentedServiceRunsAsWritten) {
    UnitFiles units = DocumentedUnits();
    std::string directory, program;
    std::vector<std::string> environment, arguments;
    for (const std::string& line : SplitLines(Replaced(units.Service, "/srv/cad", Root))) {
        if (line.rfind("WorkingDirectory=", 0) == 0)
            directory = line.substr(17);
        else if (line.rfind("Environment=", 0) == 0)
            environment.push_back(line.substr(12));
        else if (line.rfind("ExecStart=", 0) == 0) {
            std::istringstream words(line.substr(10));
            words >> program;
            for (std::string word; words >> word;)
                arguments.push_back(word);
        }
    }
    EXPECT_EQ(directory, Root);
    ASSERT_EQ(program, "/usr/bin/vosker") << "where the package installs it";
    ProgramOptions options;
    options.Directory = directory;
    options.Environment = environment;
    options.Arguments = arguments;
    options.Wrapper = AsOtherUser();
    options.InputFromNullDevice = true;
    options.ErrorsToOutput = true;
    ProgramRun run = RunProgramOnce(VOSKER_PROGRAM, options);
    // Something was left: the unit ends as failed.
    EXPECT_EQ(run.ExitCode, 1);
    ExpectWholeLines(run.Output, true, Root, NamedLeft(false), SampleCounts, SampleTotals, true);
    EXPECT_EQ(Tree(), SampleLeft);
}

TEST(UnattendedUnits, PassSystemdAnalyzeVerify) {
    if (system("command -v systemd-analyze >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "systemd-analyze is not installed (package systemd)";
    UnitFiles units = DocumentedUnits();
    std::string folder = MakeTemporaryDirectory();
    // The program where this build has it, and the manual page that the
    // units name for man to find.
    WriteHostFile(folder + "/vosker-clean.service", Replaced(units.Service, "/usr/bin/vosker", VOSKER_PROGRAM));
    WriteHostFile(folder + "/vosker-clean.timer", units.Timer);
    mkdir((folder + "/man").c_str(), 0755);
    mkdir((folder + "/man/man1").c_str(), 0755);
    WriteHostFile(folder + "/man/man1/vosker.1", ReadWholeFile(std::string(PROJECT_ROOT) + "/man/vosker.1"));
    ProgramOptions options;
    options.Directory = folder;
    options.Environment = {"MANPATH=" + folder + "/man", "SYSTEMD_LOG_COLOR=0"};
    options.Arguments = {"verify", folder + "/vosker-clean.service", folder + "/vosker-clean.timer"};
    options.InputFromNullDevice = true;
    ProgramRun run = RunProgramOnce("systemd-analyze", options);
    EXPECT_EQ(run.ExitCode, 0) << run.Output << run.Errors;
    // A key it does not know is only a warning: none at all.
    EXPECT_EQ(run.Output + run.Errors, "");
    RemoveTree(folder);
}

}  // namespace
