// vosker where nobody watches it, or where its two outputs meet: one log
// file, one pipe, a terminal; and the switches for unattended runs. The
// sample drive: unattended_fixture.h.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "host_files.h"
#include "program_runs.h"
#include "texts.h"
#include "unattended_fixture.h"
#include "vosker_dialogue.h"

namespace {

// Runs `arguments` (a program and its arguments) in `directory` with its
// standard streams on the slave of a new pseudo-terminal, or standard
// output to `outputFile` where one is given; types Ctrl-D once it reads
// standard input, and answers everything the terminal showed, with the
// exit code.
ProgramRun RunOnTerminal(const std::vector<std::string>& arguments, const std::string& directory,
                         const std::string& outputFile) {
    // The test keeps the master end and the child gets the slave as its terminal. A terminal that
    // cannot be opened is recorded with ADD_FAILURE, since ASSERT needs a function that returns
    // void, and the caller gets exit code -1.
    int master = -1, slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
        ADD_FAILURE() << "openpty";
        return {"", "", -1};
    }
    // Bytes as they are written, not turned into CR LF by the terminal.
    struct termios modes;
    // Set before the fork, so that the mode is in force before the program writes its first byte.
    tcgetattr(slave, &modes);
    modes.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    tcsetattr(slave, TCSANOW, &modes);
    pid_t pid = fork();
    if (pid == 0) {
        // A new session has no controlling terminal yet, which TIOCSCTTY needs in order to make
        // the slave that terminal.
        setsid();
        ioctl(slave, TIOCSCTTY, 0);
        dup2(slave, 0);
        dup2(slave, 1);
        dup2(slave, 2);
        // This comes after the three dup2 calls, so that the file takes the place of descriptor 1
        // alone: standard input and standard error stay on the terminal. The file is opened before
        // chdir, so a relative name counts from the test's own directory.
        if (!outputFile.empty()) {
            int file = open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
            dup2(file, 1);
            close(file);
        }
        close(master);
        close(slave);
        // _exit and not exit, here and after a failed execvp: the child is a copy of the test
        // process and must not run its exit handlers or flush its buffers a second time. The codes
        // 126 and 127 are those a shell gives for a command it cannot run or find.
        if (chdir(directory.c_str()) != 0)
            _exit(126);
        // The pointers refer to the strings of `arguments`, which live until execvp replaces the
        // process; the null pointer ends the list.
        std::vector<char*> argv;
        for (const std::string& word : arguments)
            argv.push_back(const_cast<char*>(word.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    // While the parent held the slave open, reading the master would not fail once the program has
    // gone, and the loop below would end by its timeout instead.
    close(slave);
    ProgramRun run = {"", "", -1};
    pid_t program = pid;
    bool typed = false;
    for (;;) {
        if (!typed) {
            // The command may run the program as a child of its own, so the first child is the one
            // watched where there is one, and otherwise the process started here.
            pid_t reader = FirstChildOf(pid) != 0 ? FirstChildOf(pid) : pid;
            if (WaitUntilReading(reader)) {
                // At the start of a line, the end of the input.
                (void)!write(master, "\x04", 1);
            }
            // Set whether or not the wait succeeded: Ctrl-D is tried once, and from then on the
            // loop just collects output.
            typed = true;
        }
        struct pollfd terminal = {master, POLLIN, 0};
        // Ten seconds of silence end the loop as an error does, so a program that hangs cannot
        // hold the test here.
        if (poll(&terminal, 1, 10000) <= 0)
            break;
        char buffer[4096];
        // On Linux this read fails with EIO once the last descriptor of the slave is closed, so a
        // negative length is the usual end of a run and not a fault.
        ssize_t length = read(master, buffer, sizeof buffer);
        if (length <= 0)
            break;
        run.Output.append(buffer, static_cast<size_t>(length));
    }
    // Closed before the wait: the hang-up that this causes reaches a program still sitting on the
    // terminal, which waitpid would otherwise wait for.
    close(master);
    int status = 0;
    waitpid(program, &status, 0);
    // Death by a signal gives a negative number, so SIGKILL, which is 9, shows as -9 and cannot
    // pass for an exit code.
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
        // A run erases files of the drive, so each set-up starts from a new one. RemoveTree takes
        // the root away too, hence the mkdir.
        RemoveTree(Root);
        mkdir(Root.c_str(), 0755);
        MakeSampleDrive();
        std::string log = Outside("vosker.log");
        std::vector<std::string> command = AsOtherUser();
        std::string both;
        ProgramRun run;
        switch (c.How) {
        // The shell gets the program's path as $0 and duplicates descriptor 1 onto 2. Both outputs
        // then share one file offset and follow each other; the file opened twice would have two
        // offsets, and one output would overwrite the other.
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
            // The reader below takes at most 16 bytes each 500 microseconds, some 32,000 a second,
            // so a pipe of 4096 bytes fills as soon as the program writes faster than that.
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
            // The loop has read up to the end of the output, so this is for the exit code;
            // anything it still collects is added for completeness.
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
        // In the other three set-ups both outputs lie in one text and are checked together; what
        // follows needs them apart.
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
        // SplitLines leaves the CR of the log's CR LF on the line. Of "Erasing C:\MY_DX\Y.BAK" and
        // its CR, 23 characters, the 8 of "Erasing " and the CR go, and substr(8, 14) leaves the
        // path.
        for (const std::string& line : SplitLines(output))
            if (line.rfind("Erasing C:\\MY_D", 0) == 0)
                erasedInLog.push_back(line.substr(8, line.size() - 9));
        // A note reads as a DOS path, " is " and more; the part before " is " is compared with the
        // path in the log.
        for (const std::string& line : shown)
            if (line.rfind("C:\\MY_D", 0) == 0)
                notedOnTerminal.push_back(line.substr(0, line.find(" is ")));
        EXPECT_EQ(notedOnTerminal, erasedInLog) << both << output;
        // Two empty lists would be equal as well, so the number of long-named files is checked on
        // its own.
        EXPECT_EQ(erasedInLog.size(), 6u) << output;
        // The waiting note has been checked above and is taken out, so that the rest of the
        // terminal's text can be joined to the log.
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
        // Independent of Listed: in the last row --quiet drops the lines of erased files, yet
        // --verbose still names the read-only ones.
        bool ReadOnlyNamed;
        // It is 1 where --strict meets files left for another reason than being read-only. The
        // same files left without --strict give 0, and so does --strict when nothing but read-only
        // files stays.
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
        // Opening the three directories adds three files to the two plain and six long-named ones,
        // which makes the 11 of the totals. Two read-only files remain; without -v they are
        // counted in one line and not named, so `named` is empty.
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
        // An input that had ended would let a read return at once and hide it. Held open with
        // nothing in it, it blocks a program that reads in spite of --yes.
        if (c.Answered)
            options.Input = "\r\n";
        else
            options.KeepInputOpen = true;
        StartedProgram started = StartProgram(VOSKER_PROGRAM, options);
        // A program stuck on its input would keep FinishProgram waiting, so it is killed first;
        // the comparisons below then still run and show how far it got.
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
        // The longer prefix has to be tested first, since "vosker: " also begins the lines that
        // name a file. The line "C: is ..." that names the drive fits none of the three and is
        // passed over.
        for (const std::string& line : SplitLines(run.Errors)) {
            if (line.rfind("vosker: C:\\", 0) == 0)
                namedShown.push_back(line);
            else if (line.rfind("vosker: ", 0) == 0)
                countsShown.push_back(line);
            else if (line.rfind("C:\\MY_D", 0) == 0)
                ++hostPaths;
        }
        // Just the lines read are sorted here, so NamedLeft has to give its own in sorted order.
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
    // "  -q, --quiet    ..." or "      --strict   ...".
    for (const std::string& line : SplitLines(help.Output)) {
        // In both layouts the long name starts at column 8: "  -q, --" and "      --" are eight
        // characters each.
        bool withShort = line.compare(0, 3, "  -") == 0 && line.compare(4, 4, ", --") == 0;
        if (!withShort && line.compare(0, 8, "      --") != 0)
            continue;
        std::string shortName = withShort ? line.substr(3, 1) : "";
        // Where the name ends the line, find answers npos; less 8 that is still a huge length, and
        // substr stops at the end of the line.
        std::string longName = line.substr(8, line.find(' ', 8) - 8);
        listed.insert(longName);
        // The manual's source writes a minus sign as \-, so "dry-run" is looked for as "dry\-run".
        auto roff = [](const std::string& name) {
            std::string escaped;
            for (char c : name)
                escaped += c == '-' ? std::string("\\-") : std::string(1, c);
            return escaped;
        };
        std::string entry = shortName.empty() ? ".B \\-\\-" + roff(longName) + "\n"
                                              : ".BR \\-" + shortName + " \", \" \\-\\-" + roff(longName) + "\n";
        // The .TP before the entry and the line end within it make this match a whole heading, not
        // a mention in the text or the start of a longer name.
        EXPECT_NE(manual.find(".TP\n" + entry), std::string::npos) << "the manual has no entry " << entry;
    }
    // Had the layout of the help changed, the loop above could skip each line and still pass; this
    // fixed list prevents that. A new switch should be added here too.
    for (const char* name : {"dry-run", "quiet", "yes", "verbose", "strict", "help", "version"})
        EXPECT_EQ(listed.count(name), 1u) << "--help lists no --" << name << ":\n" << help.Output;
}

}  // namespace
