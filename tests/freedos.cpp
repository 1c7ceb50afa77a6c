/*
 * Makes FAT images with mkfs.fat and mtools, boots qemu on a copy of the FreeDOS floppy, and reads
 * what the programs left out of the images again. A machine only gathers drive options and batch
 * lines until Start writes AUTOEXEC.BAT and launches qemu, so attachments and runs have to be
 * added before that. Finish waits for qemu to end, and Result is meant for after it. The run
 * number ties the steps together: run 3 reads IN3.TXT and leaves OUT3.TXT and RC3.TXT on A:. The
 * monitor socket is open from Start to Finish, and reading the screen and typing keys depend on
 * it.
 */
#include "freedos.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <fstream>
#include <utility>

#include "host_files.h"
#include "program_runs.h"
#include "texts.h"

namespace {

const std::string BootFloppy = std::string(PROJECT_ROOT) + "/../shared/freedos/boot-1440k.img";
const std::string Programs = DOS_PROGRAMS;
const char* const Qemu = "qemu-system-i386";

// mtools makes no long names (every name of the tests is an 8.3 name) and
// takes the hard disk's geometry as it stands.
const std::vector<std::string> MtoolsEnvironment = {"MTOOLS_NO_VFAT=1", "MTOOLS_SKIP_CHECK=1"};

// Splits the time because tv_nsec has to stay below one second: 1500 ms becomes 1 s and 500000000
// ns.
void Pause(long milliseconds) {
    timespec pause = {milliseconds / 1000, (milliseconds % 1000) * 1000000};
    nanosleep(&pause, nullptr);
}

// Runs a host tool; a failure of the test when it does not end with 0.
ProgramRun Tool(const std::string& tool, const std::vector<std::string>& arguments, bool mustSucceed = true) {
    ProgramOptions options;
    options.Environment = MtoolsEnvironment;
    options.Arguments = arguments;
    options.InputFromNullDevice = true;
    ProgramRun run = RunProgramOnce(tool, options);
    if (mustSucceed) {
        // EXPECT rather than ASSERT, so the failure is recorded and the caller still gets the run
        // with its output and exit code.
        EXPECT_EQ(run.ExitCode, 0) << tool << ": " << run.Errors;
    }
    return run;
}

std::string OnImage(const std::string& path) {
    return "::/" + path;
}

// The directory part with its slash, or empty for a name in the root. The search starts one
// character before the last, so the trailing slash of a directory is not taken for a separator:
// "A/B/" gives "A/", "A/X.BAK" gives "A/", and "A/" gives "".
std::string Parent(const std::string& path) {
    size_t slash = path.find_last_of('/', path.size() >= 2 ? path.size() - 2 : 0);
    return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

std::string WithoutSlash(std::string path) {
    if (!path.empty() && path.back() == '/')
        path.pop_back();
    return path;
}

}  // namespace

std::string DiskToolsMissing() {
    for (const char* tool : {"mcopy", "mkfs.fat"})
        if (!OnPath(tool))
            return std::string(tool) + " is not installed";
    return "";
}

std::string FreeDosMissing() {
    std::string missing = DiskToolsMissing();
    if (!missing.empty())
        return missing;
    for (const char* tool : {Qemu, "timeout"})
        if (!OnPath(tool))
            return std::string(tool) + " is not installed";
    if (access(BootFloppy.c_str(), R_OK) != 0)
        return "no FreeDOS boot floppy at " + BootFloppy;
    return "";
}

Disk MakeFloppy(const std::string& image) {
    // mkfs.fat -C creates the image itself and refuses a file that exists, and tests that loop
    // over cases make the same image again.
    unlink(image.c_str());
    Tool("mkfs.fat", {"-C", image, "1440"});
    return {image, image};
}

Disk MakeHardDisk(const std::string& image) {
    // 65 cylinders, 16 heads, 63 sectors; one FAT16 partition from sector 63
    // to the end, with CHS values that match, or the kernel hangs.
    constexpr unsigned Cylinders = 65, Heads = 16, Sectors = 63;
    // 65 * 16 * 63 is 65520 sectors, or 33546240 bytes, a little under 32 MB.
    constexpr unsigned Total = Cylinders * Heads * Sectors;
    std::string mbr(512, '\0');
    // A CHS cylinder has ten bits: the low eight have a byte of their own and the top two sit
    // above the six sector bits. The last cylinder here is 64, so the top bits are 0, the sector
    // byte stays 63 and the cylinder byte is 64.
    const unsigned char entry[8] = {0x80, 1, 1, 0, 0x06, Heads - 1, Sectors | (((Cylinders - 1) >> 8) << 6),
                                    (Cylinders - 1) & 0xFF};
    for (unsigned i = 0; i < 8; ++i)
        mbr[0x1BE + i] = static_cast<char>(entry[i]);
    // The partition table is little-endian whatever the host is: 65457, the length of the
    // partition, is stored as B1 FF 00 00.
    auto put32 = [&mbr](unsigned at, unsigned value) {
        for (unsigned i = 0; i < 4; ++i)
            mbr[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    };
    // Start and length in sectors. They describe the same partition as the CHS values above and
    // the offset given to mkfs.fat below, so the three have to change together.
    put32(0x1C6, Sectors);
    put32(0x1CA, Total - Sectors);
    mbr[510] = '\x55';
    mbr[511] = '\xAA';
    WriteHostFile(image, mbr);
    // Only the first sector is written so far; this grows the file to the whole disk, the rest
    // reading as zeros.
    if (truncate(image.c_str(), static_cast<off_t>(Total) * 512) != 0)
        ADD_FAILURE() << "truncate " << image << ": " << strerror(errno);
    // The size is given in blocks of 1024 bytes, so 65457 sectors become 32728 blocks and the odd
    // sector at the end stays unused.
    Tool("mkfs.fat", {"-F", "16", "-h", "63", "-g", "16/63", "--offset", "63", image,
                      std::to_string((Total - Sectors) / 2)});
    // mtools counts the offset in bytes: sector 63 is @@32256.
    return {image, image + "@@" + std::to_string(Sectors * 512)};
}

// A directory has to stand in the tree before what lies in it, because mcopy and mmd do not make
// missing parents. Paths must not be empty, since the last character decides between file and
// directory.
void PutTree(const Disk& disk, const DosTree& tree, const std::string& work) {
    std::string staging = work + "/staging";
    RemoveTree(staging);
    mkdir(staging.c_str(), 0755);
    // The files of one directory that follow each other go in one copy, in
    // their order, which becomes the order of the directory.
    std::vector<std::string> batch;
    std::string batchDirectory;
    // mcopy takes its last argument as the target, so the directory is added behind the sources.
    // An empty batch does nothing, which lets callers flush without asking first.
    auto copyBatch = [&]() {
        if (batch.empty())
            return;
        batch.push_back(OnImage(batchDirectory));
        std::vector<std::string> arguments = {"-i", disk.Mtools};
        arguments.insert(arguments.end(), batch.begin(), batch.end());
        Tool("mcopy", arguments);
        batch.clear();
    };
    int count = 0;
    for (const DosNode& node : tree) {
        if (node.Path.back() == '/') {
            // Files listed before this directory are copied first, or its entry would land ahead
            // of theirs on the disk.
            copyBatch();
            Tool("mmd", {"-i", disk.Mtools, OnImage(WithoutSlash(node.Path))});
            continue;
        }
        std::string parent = Parent(node.Path);
        if (parent != batchDirectory)
            copyBatch();
        batchDirectory = parent;
        // Staged under its own name in a directory of its own, so that
        // mcopy gives it that name.
        std::string holder = staging + "/" + std::to_string(count++);
        // The counter in the holder's name keeps files apart that share a name, such as an X.BAK
        // on several levels.
        mkdir(holder.c_str(), 0755);
        std::string name = node.Path.substr(parent.size());
        WriteHostFile(holder + "/" + name, node.Bytes);
        batch.push_back(holder + "/" + name);
    }
    copyBatch();
    // Attributes wait for a second pass, when all names exist and nothing more is copied. "RHS"
    // becomes the arguments +r +h +s.
    for (const DosNode& node : tree) {
        if (node.Attributes.empty())
            continue;
        std::vector<std::string> arguments = {"-i", disk.Mtools};
        for (char letter : node.Attributes)
            arguments.push_back(std::string("+") + static_cast<char>(std::tolower(static_cast<unsigned char>(letter))));
        arguments.push_back(OnImage(WithoutSlash(node.Path)));
        Tool("mattrib", arguments);
    }
    RemoveTree(staging);
}

std::vector<std::string> DiskTree(const Disk& disk, const std::string& work) {
    std::string copy = work + "/tree-copy";
    RemoveTree(copy);
    mkdir(copy.c_str(), 0755);
    // An empty disk makes mcopy complain that nothing matches.
    (void)Tool("mcopy", {"-s", "-n", "-i", disk.Mtools, "::/*", copy}, false);
    // The listing is taken from the host copy. Since a failing mcopy is let pass above, an
    // incomplete copy shows only as paths missing from this list.
    std::vector<std::string> tree = TreeOf(copy);
    RemoveTree(copy);
    return tree;
}

std::string DiskFile(const Disk& disk, const std::string& path) {
    return Tool("mtype", {"-i", disk.Mtools, OnImage(path)}).Output;
}

bool DiskHas(const Disk& disk, const std::string& path) {
    // The exit code is the answer, so a missing path is no failure of the test; -a makes mdir see
    // hidden files too.
    return Tool("mdir", {"-a", "-i", disk.Mtools, OnImage(path)}, false).ExitCode == 0;
}

long DiskFree(const Disk& disk) {
    std::string listing = Tool("mdir", {"-a", "-i", disk.Mtools, "::/"}).Output;
    size_t end = listing.find(" bytes free");
    if (end == std::string::npos) {
        ADD_FAILURE() << "no free space in " << listing;
        return -1;
    }
    // mdir groups the digits with blanks, so the digits between the start of the line and the
    // words are joined: "1 457 664 bytes free" gives 1457664.
    size_t start = listing.rfind('\n', end);
    std::string digits;
    for (size_t i = start == std::string::npos ? 0 : start; i < end; ++i)
        if (std::isdigit(static_cast<unsigned char>(listing[i])))
            digits += listing[i];
    return std::stol(digits);
}

void OnDisk(const Disk& disk, const std::string& tool, const std::vector<std::string>& arguments) {
    std::vector<std::string> all = {"-i", disk.Mtools};
    all.insert(all.end(), arguments.begin(), arguments.end());
    Tool(tool, all);
}

FreeDosMachine::FreeDosMachine(const std::string& work) : Work(work) {
    mkdir(Work.c_str(), 0755);
    System.Image = Work + "/a.img";
    System.Mtools = System.Image;
    // The machine works on a copy, since programs, batch file and results are all written to A:
    // and the shared floppy has to stay as it is.
    WriteHostFile(System.Image, ReadWholeFile(BootFloppy));
    std::vector<std::string> copy = {"-i", System.Image};
    for (const char* program :
         {"VOSKER.COM", "INSTALL.COM", "HOOKTEST.COM", "QEMUEXIT.COM", "HOLDMEM.COM", "CHECKMEM.COM",
          "WATCHWR.COM", "BREAKAT.COM"})
        copy.push_back(Programs + "/" + program);
    copy.push_back("::/");
    Tool("mcopy", copy);
    Drives = {"-drive", "file=" + System.Image + ",format=raw,if=floppy,index=0"};
}

void FreeDosMachine::ReportDosVersion(const std::string& version) {
    std::string configuration = Tool("mtype", {"-i", System.Image, "::/CONFIG.SYS"}).Output;
    // The line is added to the floppy's own CONFIG.SYS, which keeps the rest of the boot as it
    // was. It takes effect at boot, so this belongs before Start.
    WriteHostFile(Work + "/CONFIG.SYS", configuration + "VERSION=" + version + "\r\n");
    Tool("mcopy", {"-o", "-i", System.Image, Work + "/CONFIG.SYS", "::/"});
}

void FreeDosMachine::AttachFloppy(const Disk& disk, bool writeProtected) {
    Drives.push_back("-drive");
    Drives.push_back("file=" + disk.Image + ",format=raw,if=floppy,index=1" + (writeProtected ? ",readonly=on" : ""));
}

void FreeDosMachine::AttachHardDisk(const Disk& disk) {
    Drives.push_back("-drive");
    Drives.push_back("file=" + disk.Image + ",format=raw,if=ide,index=0");
}

// Only adds to the batch file; nothing runs until Start. The first run in WORK\SUB gives the lines
// C:, CD \WORK\SUB, the command with < A:\IN1.TXT > A:\OUT1.TXT, and the ECHO into RC1.TXT. An
// empty directory means the root. With `console` or `outputTo` no OUT file is made, so Result has
// no output to show for that run.
int FreeDosMachine::Run(char drive, const std::string& directory, const std::string& command,
                        const std::string& input, bool console, const std::string& outputTo) {
    int run = ++Runs;
    std::string number = std::to_string(run);
    Batch.push_back(std::string(1, drive) + ":");
    Batch.push_back("CD \\" + directory);
    if (console) {
        Batch.push_back("A:\\" + command);
    } else {
        WriteHostFile(Work + "/IN" + number + ".TXT", input);
        Tool("mcopy", {"-o", "-i", System.Image, Work + "/IN" + number + ".TXT", "::/"});
        std::string output = outputTo.empty() ? "A:\\OUT" + number + ".TXT" : outputTo;
        Batch.push_back("A:\\" + command + " < A:\\IN" + number + ".TXT > " + output);
    }
    // FreeCOM leaves the file empty when this stands in an IF line.
    Batch.push_back("ECHO %ERRORLEVEL% > A:\\RC" + number + ".TXT");
    return run;
}

void FreeDosMachine::Line(const std::string& line) {
    Batch.push_back(line);
}

bool FreeDosMachine::Boot() {
    Start();
    return Finish();
}

void FreeDosMachine::Start() {
    std::vector<std::string> lines = {"@ECHO OFF"};
    lines.insert(lines.end(), Batch.begin(), Batch.end());
    // The last line is what ends qemu, so a batch that stops early runs into the timeout instead.
    lines.push_back("A:\\QEMUEXIT.COM");
    WriteHostFile(Work + "/AUTOEXEC.BAT", Crlf(lines));
    Tool("mcopy", {"-o", "-i", System.Image, Work + "/AUTOEXEC.BAT", "::/"});
    std::string socketPath = Work + "/monitor";
    unlink(socketPath.c_str());
    ProgramOptions options;
    // A machine that hangs ends as a failure, not as a hung test.
    options.Wrapper = {"timeout", "120"};
    options.Arguments = {"-display", "none", "-nic", "none", "-no-reboot", "-m", "4", "-boot", "a",
                         "-device", "isa-debug-exit,iobase=0xf4,iosize=1",
                         "-monitor", "unix:" + socketPath + ",server,nowait"};
    options.Arguments.insert(options.Arguments.end(), Drives.begin(), Drives.end());
    options.InputFromNullDevice = true;
    Started = StartProgram(Qemu, options);
    MonitorFd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    // The structure was zeroed and one byte is held back, so the path stays terminated even when
    // it is cut.
    strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    bool connected = false;
    // qemu makes the socket some time after it starts, so connecting is tried for about five
    // seconds: 500 times with 10 ms between.
    for (int attempt = 0; attempt < 500 && !connected; ++attempt) {
        connected = connect(MonitorFd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        if (!connected)
            Pause(10);
    }
    // The empty command reads the greeting up to the first prompt. Left unread, that prompt would
    // pass for the end of the next command's answer.
    if (!connected)
        ADD_FAILURE() << "no qemu monitor: " << strerror(errno);
    else
        (void)Monitor("");
}

// Waits for qemu to end by itself. A batch that reached QEMUEXIT gives 0 * 2 + 1 = 1, while a run
// cut off by timeout gives 124.
bool FreeDosMachine::Finish() {
    ProgramRun run = FinishProgram(Started);
    if (MonitorFd >= 0)
        close(MonitorFd);
    MonitorFd = -1;
    // isa-debug-exit ends qemu with (byte * 2) + 1; QEMUEXIT writes 0.
    EXPECT_EQ(run.ExitCode, 1) << "the machine did not reach the end of its batch file: " << run.Errors;
    return run.ExitCode == 1;
}

std::string FreeDosMachine::Monitor(const std::string& command) {
    if (MonitorFd < 0)
        return "";
    if (!command.empty()) {
        std::string line = command + "\n";
        // A machine that has ended must fail the test, not kill it.
        if (send(MonitorFd, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size()))
            ADD_FAILURE() << "monitor: " << strerror(errno);
    }
    // The monitor answers with its prompt once the command is done.
    std::string answer;
    const std::string prompt = "(qemu) ";
    // An answer may come in several pieces, so reading goes on until the text ends with the
    // prompt. Ten seconds of silence are a failure.
    while (answer.size() < prompt.size() || answer.compare(answer.size() - prompt.size(), prompt.size(), prompt) != 0) {
        pollfd ready = {MonitorFd, POLLIN, 0};
        if (poll(&ready, 1, 10000) <= 0) {
            ADD_FAILURE() << "the monitor did not answer " << command;
            break;
        }
        char buffer[4096];
        ssize_t length = read(MonitorFd, buffer, sizeof buffer);
        // The machine has closed the monitor; what was read so far is returned and Finish judges
        // how it ended.
        if (length <= 0)
            break;
        answer.append(buffer, static_cast<size_t>(length));
    }
    return answer;
}

std::vector<std::string> FreeDosMachine::Screen() {
    std::string dump = Work + "/screen.bin";
    // Removes the previous dump, so that a command that fails cannot pass off an old screen as the
    // present one.
    unlink(dump.c_str());
    (void)Monitor("pmemsave 0xb8000 4000 \"" + dump + "\"");
    std::string cells = ReadWholeFile(dump);
    std::vector<std::string> rows;
    // Text memory holds 25 rows of 80 cells, two bytes a cell, hence 4000 bytes and 160 a row. The
    // character comes first and the colour byte after it is skipped.
    for (size_t row = 0; row < cells.size() / 160; ++row) {
        std::string text;
        for (size_t column = 0; column < 80; ++column)
            text += cells[row * 160 + column * 2];
        rows.push_back(Trimmed(text));
    }
    return rows;
}

bool FreeDosMachine::WaitForScreen(const std::string& text) {
    // 3000 tries with 20 ms between make at least a minute, plus the time the dumps take.
    for (int attempt = 0; attempt < 3000; ++attempt) {
        for (const std::string& row : Screen())
            if (row.find(text) != std::string::npos)
                return true;
        Pause(20);
    }
    ADD_FAILURE() << "the screen never showed " << text;
    return false;
}

void FreeDosMachine::SendKey(const std::string& key) {
    (void)Monitor("sendkey " + key);
}

// Neither file has to exist: a run that never happened gives empty output and "none" without
// failing here, and the caller's comparison reports it.
DosRun FreeDosMachine::Result(int run) const {
    std::string number = std::to_string(run);
    DosRun result;
    ProgramRun output = Tool("mtype", {"-i", System.Image, "::/OUT" + number + ".TXT"}, false);
    result.Output = output.Output;
    ProgramRun code = Tool("mtype", {"-i", System.Image, "::/RC" + number + ".TXT"}, false);
    result.ExitCode = code.ExitCode == 0 ? Trimmed(code.Output) : "none";
    return result;
}
