// The drive as a Samba share that DOS and Windows clients use: a real smbd
// serves the test's drive on 127.0.0.1, smbclient sets attributes the way
// those clients do, and a DOS search, vosker and install must see them as
// the clients do. Each test starts its own smbd as root (its own
// configuration, state folders, log and a free port) and stops it at the
// end. Where smbd cannot start the tests are skipped with the reason; with
// TORQIN_REQUIRE_SAMBA set, as CI sets it, that is a failure instead.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "dos/linux/shortnames.h"
#include "dos_checks.h"
#include "host_files.h"
#include "install_cases.h"
#include "program_runs.h"
#include "temporary_drive.h"
#include "texts.h"
#include "vosker_dialogue.h"

namespace {

using namespace std::string_literals;

// Tries the PATH folders in order, then /usr/sbin and /sbin, which an ordinary PATH may leave out
// although smbd is commonly installed there. The first executable match wins, and an empty string
// means none was found. With PATH unset the list is ":/usr/sbin:/sbin", whose empty first piece
// the loop skips.
std::string FindProgram(const std::string& name) {
    const char* path = getenv("PATH");
    std::stringstream folders(std::string(path != nullptr ? path : "") + ":/usr/sbin:/sbin");
    for (std::string folder; std::getline(folders, folder, ':');)
        if (!folder.empty() && access((folder + "/" + name).c_str(), X_OK) == 0)
            return folder + "/" + name;
    return "";
}

// Lets the kernel choose: the address is zeroed, so bind asks for port 0 and gets an unused one,
// which getsockname then reads back. The socket is closed before returning, so the port is only
// known to have been free a moment ago and nothing reserves it. On failure `port` becomes 0.
bool FreePort(int& port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The order matters: the short circuit keeps bind from a failed socket and getsockname from an
    // unbound one.
    bool found = fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                 getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    port = ntohs(address.sin_port);
    if (fd >= 0)
        close(fd);
    return found;
}

// A completed connect is the proof that some process listens on the port. Nothing is sent and the
// connection is closed at once, so smbd sees a client that leaves without a word.
bool Listening(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    bool connected = fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (fd >= 0)
        close(fd);
    return connected;
}

// 20 milliseconds. The thousand attempts in PrivateSamba::Start therefore give smbd about 20
// seconds to come up.
void Pause() {
    struct timespec pause = {0, 20 * 1000 * 1000};
    nanosleep(&pause, nullptr);
}

// The DOS bits of the attribute letters that smbclient's ls shows.
uint8_t BitsOfLetters(const std::string& letters) {
    // Letters are gathered with OR, so their order does not matter: "DH" and "HD" both give
    // Directory | Hidden.
    uint8_t bits = 0;
    for (char letter : letters) {
        switch (letter) {
        case 'R': bits |= Attribute::ReadOnly; break;
        case 'H': bits |= Attribute::Hidden; break;
        case 'S': bits |= Attribute::System; break;
        case 'D': bits |= Attribute::Directory; break;
        case 'A': bits |= Attribute::Archive; break;
        default: break;  // N (none) and attributes that DOS does not have
        }
    }
    return bits;
}

// Attributes are compared as text so that a failed expectation prints them in hexadecimal: 33
// becomes "0x21". The result has four characters and a terminating zero, which fits the buffer for
// each value of a byte.
std::string BitsText(uint8_t bits) {
    char text[8];
    snprintf(text, sizeof text, "0x%02X", bits);
    return text;
}

// A private smbd that shares one folder as \\127.0.0.1\drive to guests, who
// act as root on it.
class PrivateSamba {
public:
    // Returns true only once smbd accepts connections on `Port`. On false, `problem` holds the
    // reason for the skip or failure message. It may be called again with the same folder after a
    // failure, and each call that gets that far picks a new port and writes it into the
    // configuration.
    bool Start(const std::string& share, const std::string& folder, std::string& problem) {
        if (geteuid() != 0) {
            problem = "smbd needs root here";
            return false;
        }
        std::string smbd = FindProgram("smbd");
        if (smbd.empty() || FindProgram("smbclient").empty()) {
            problem = "smbd or smbclient is not installed (Debian packages samba and smbclient)";
            return false;
        }
        // The results of mkdir are ignored because a second attempt finds these folders already
        // there. A folder that is really missing shows up later, when smbd fails to start.
        mkdir(folder.c_str(), 0700);
        for (const char* sub : {"private", "lock", "state", "cache", "pid", "ncalrpc", "binddns"})
            mkdir((folder + "/" + sub).c_str(), 0700);
        if (!FreePort(Port)) {
            problem = "no free port on 127.0.0.1";
            return false;
        }
        Config = folder + "/smb.conf";
        Log = folder + "/smbd.log";
        // Each state folder is set to one below `folder`, so this smbd shares no databases, locks
        // or pid file with one that the machine may already run. "map to guest" with "guest ok"
        // admits clients without a password, and "force user = root" lets them change files
        // whoever owns them. "store dos attributes" is what makes setmode keep its bits in an
        // extended attribute of the host file, which the tests then look for from the DOS side.
        WriteHostFile(Config, "[global]\n"
                              "server role = standalone server\n"
                              "smb ports = " + std::to_string(Port) + "\n"
                              "interfaces = 127.0.0.1\n"
                              "bind interfaces only = yes\n"
                              "disable netbios = yes\n"
                              "private dir = " + folder + "/private\n"
                              "lock directory = " + folder + "/lock\n"
                              "state directory = " + folder + "/state\n"
                              "cache directory = " + folder + "/cache\n"
                              "pid directory = " + folder + "/pid\n"
                              "ncalrpc dir = " + folder + "/ncalrpc\n"
                              "binddns dir = " + folder + "/binddns\n"
                              "log file = " + Log + "\n"
                              "log level = 1\n"
                              "map to guest = Bad User\n"
                              "load printers = no\n"
                              "printing = bsd\n"
                              "printcap name = /dev/null\n"
                              "disable spoolss = yes\n"
                              "store dos attributes = yes\n"
                              "[drive]\n"
                              "path = " + share + "\n"
                              "read only = no\n"
                              "guest ok = yes\n"
                              "force user = root\n");
        // From here `Pid` names both smbd and its process group, which Stop relies on.
        Pid = fork();
        if (Pid == 0) {
            // Called in the child and again in the parent, since either may run first. Whichever
            // does, the group exists before the parent can signal it and before smbd starts
            // helpers that are to belong to it.
            setpgid(0, 0);
            // Appending lets this descriptor and smbd's own "log file", which is the same path,
            // write without overwriting each other. It also keeps the text of an earlier attempt.
            int log = open(Log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            dup2(log, 1);
            dup2(log, 2);
            // -F keeps smbd in the foreground, so that `Pid` stays the server itself and not a
            // parent that ends after it has detached. --no-process-group stops smbd from leaving
            // the group made above, without which the signals of Stop would miss it.
            execl(smbd.c_str(), "smbd", "-F", "--no-process-group", "--debug-stdout", "-s", Config.c_str(),
                  static_cast<char*>(nullptr));
            // Reached only when exec fails. _exit skips the exit handlers and buffered output that
            // the child copied from the test process. The parent sees the child end and reports it
            // as smbd ending at start.
            _exit(127);
        }
        setpgid(Pid, Pid);
        // Ready when it accepts a connection; bounded, and ended early when
        // smbd itself gives up.
        for (int attempt = 0; attempt < 1000; ++attempt) {
            if (Listening(Port))
                return true;
            // With WNOHANG the call returns 0 while smbd still runs, and its pid once it has
            // ended, which also reaps it.
            if (waitpid(Pid, nullptr, WNOHANG) == Pid) {
                // The process is reaped, so its number may be used again. Forgetting it here keeps
                // a later Stop from signalling a stranger.
                Pid = -1;
                problem = "smbd ended at start:\n" + ReadWholeFile(Log);
                return false;
            }
            Pause();
        }
        // Stopped before the log is read, so that the message includes what smbd wrote while
        // ending.
        Stop();
        problem = "smbd did not listen on port " + std::to_string(Port) + ":\n" + ReadWholeFile(Log);
        return false;
    }

    // May be called at any time and more than once: after a failed Start or an earlier Stop there
    // is nothing to do. The guard is essential, because with `Pid` at -1 the kill below would go
    // to process 1, and with 0 to the test's own group.
    void Stop() {
        if (Pid <= 0)
            return;
        kill(-Pid, SIGTERM);
        // Waits without a time limit for smbd to act on SIGTERM, so that it can close its
        // databases before the rest of the group is killed. The group's number stays valid after
        // this as long as a helper is left in it.
        waitpid(Pid, nullptr, 0);
        // Its helpers go with it.
        kill(-Pid, SIGKILL);
        Pid = -1;
    }

    // Runs one smbclient session: `commands` is a list separated by semicolons, carried out in
    // order. -N asks for no password, which makes the session a guest's. The client reads the same
    // configuration as the server, so the machine's own smb.conf has no influence. Call it only
    // after Start has returned true, since the port and configuration come from there.
    [[nodiscard]] ProgramRun Client(const std::string& commands) const {
        ProgramOptions options;
        options.Arguments = {"-s", Config, "-N", "-p", std::to_string(Port), "//127.0.0.1/drive", "-c", commands};
        return RunProgramOnce("smbclient", options);
    }

private:
    std::string Config;
    std::string Log;
    int Port = 0;
    // smbd's process and process group, or -1 while none is running.
    pid_t Pid = -1;
};

// Each test gets a fresh drive and its own server on it, so attributes and open files cannot carry
// over from one test to the next.
class SambaShare : public TemporaryDrive {
protected:
    // The drive comes first, because its Root is the folder to be shared. When FAIL or GTEST_SKIP
    // leaves this method early, GoogleTest does not run the test's body but still calls TearDown,
    // where stopping a server that did not start does nothing.
    void SetUp() override {
        TemporaryDrive::SetUp();
        // The guest acts as root, but the share's root must still let smbd in.
        chmod(Base.c_str(), 0755);
        // Another program may take the free port before smbd does.
        std::string problem;
        // Each attempt asks for a new port. `problem` is overwritten by each failure, so the
        // message tells of the last one.
        bool started = false;
        for (int attempt = 0; attempt < 3 && !started; ++attempt)
            started = Samba.Start(Root, Outside("smbd"), problem);
        if (!started) {
            if (getenv("TORQIN_REQUIRE_SAMBA") != nullptr)
                FAIL() << "smbd cannot start, and TORQIN_REQUIRE_SAMBA asks for it: " << problem;
            GTEST_SKIP() << "smbd cannot start: " << problem;
        }
        // Kept outside the share, so that it does not appear in listings of the drive. Its 7 bytes
        // are the size behind the totals that the vosker test expects.
        WriteHostFile(Outside("content"), "content");
    }

    // The server goes before the drive is taken down, so that it is not still serving or holding
    // files there.
    void TearDown() override {
        Samba.Stop();
        TemporaryDrive::TearDown();
    }

    // Runs smbclient commands as a client would, each of which must succeed.
    std::string Clients(const std::string& commands) {
        // The output is searched as well as the exit code, since one session runs many commands
        // and a failed one in the middle may show only as an NT_STATUS_ line. These are
        // expectations, not assertions: the test goes on and the caller gets whatever output there
        // was.
        ProgramRun run = Samba.Client(commands);
        EXPECT_EQ(run.ExitCode, 0) << commands << "\n" << run.Output << run.Errors;
        EXPECT_EQ((run.Output + run.Errors).find("NT_STATUS_"), std::string::npos)
            << commands << "\n" << run.Output << run.Errors;
        return run.Output;
    }

    // A client's file, put on the share with 7 bytes.
    std::string Put(const std::string& path) {
        // Only builds the command text; nothing runs until Clients gets it. The closing "; " lets
        // calls be joined with + and followed by another command.
        return "put " + Outside("content") + " " + path + "; ";
    }

    // The attributes that smbclient's ls shows for every entry of a folder of
    // the share ("" for its root), but "." and "..".
    std::map<std::string, uint8_t> SambaListing(const std::string& folder) {
        std::string output = Clients("ls " + (folder.empty() ? "" : folder + "/") + "*");
        // Matches an entry line: two blanks, name, attribute letters, size, two blanks and the
        // time. Lines of another form, such as the closing one about free blocks, are passed over.
        // \S+ takes no blank, so a name containing one would be left out of the listing; the tests
        // use none.
        static const std::regex line(R"(^  (\S+) +([A-Za-z]*) +\d+  \w{3} \w{3} [ \d]\d \d\d:\d\d:\d\d \d{4}$)");
        std::map<std::string, uint8_t> listing;
        std::istringstream lines(output);
        for (std::string text; std::getline(lines, text);) {
            std::smatch match;
            if (std::regex_match(text, match, line) && match[1] != "." && match[1] != "..")
                listing[match[1]] = BitsOfLetters(match[2]);
        }
        return listing;
    }

    // The attributes that smbclient's allinfo shows, in the order asked.
    std::vector<uint8_t> SambaAllInfo(const std::vector<std::string>& paths) {
        // One session asks for all paths, and the answers carry no name here: the caller pairs
        // them by position. A path without an attributes line would shift those after it, so check
        // the size before indexing.
        std::string commands;
        for (const std::string& path : paths)
            commands += "allinfo \"" + path + "\"; ";
        std::string output = Clients(commands);
        // Takes the hexadecimal number in parentheses, not the letters, which makes this a second
        // source independent of BitsOfLetters. A line ending in "(23)" gives 0x23, and the mask
        // then drops bits outside the DOS set.
        static const std::regex line(R"(^attributes: [A-Za-z]* ?\(([0-9a-f]+)\)$)");
        std::vector<uint8_t> found;
        std::istringstream lines(output);
        for (std::string text; std::getline(lines, text);) {
            std::smatch match;
            if (std::regex_match(text, match, line))
                found.push_back(static_cast<uint8_t>(std::stoul(match[1], nullptr, 16) & Attribute::Any));
        }
        return found;
    }

    // What a DOS search of a folder of the drive reports, by DOS name.
    std::map<std::string, uint8_t> DosListing(const std::string& pattern) {
        // The same `entry` must go from FindFirst to every FindNext, as it carries the search on.
        // Any code but None ends the loop, an error just like the normal end, so a search that
        // broke off shows as missing names in the caller's comparison.
        std::map<std::string, uint8_t> listing;
        DirEntry entry;
        for (DosErrorCode code = FindFirst(Z(pattern.c_str()), Attribute::Any, entry); code == DosError::None;
             code = FindNext(entry)) {
            std::string name(entry.Name.Chars, entry.Name.Length);
            if (name != "." && name != "..")
                listing[name] = entry.Attributes;
        }
        return listing;
    }

    // The DOS name for a host name that is not one itself, such as ".plan". It takes candidate 0,
    // so it holds only while no other entry of the folder competes for that name.
    std::string ShortName(const char* hostName) {
        char dosName[DosNameBytes];
        ShortNameCandidate(hostName, 0, dosName);
        return dosName;
    }

    PrivateSamba Samba;
};

// Outside 0 to 255, so it cannot be mistaken for attributes. 0 would not do, being a real value:
// no attributes at all.
constexpr int SameAsSamba = -1;

// One row of the table below. `Dos` is an int, unlike `Samba`, to have room for SameAsSamba beside
// the byte values.
struct ShareEntry {
    const char* Shows;
    const char* Name;  // the host name, which the clients see too
    uint8_t Samba;     // what the clients see
    int Dos;           // what DOS sees, where the README says it differs
};

// Prepares entries in each way attributes can arise, then reads them three times: by smbclient's
// ls, by its allinfo and by a DOS search. Samba's two answers are checked against the table, and
// the DOS answer against Samba's unless the row gives a value of its own.
TEST_F(SambaShare, ADosSearchSeesWhatTheClientsSee) {
    using A = uint8_t;
    // Made by the clients, or stored on the host in a form that Samba reads.
    for (const char* name : {"R.BAK", "H.BAK", "S.BAK", "PLAIN.BAK", "LOCKED.BAK", "BROKEN.BAK", "LONG.BAK"})
        MakeFile(name, "host");
    for (const char* name : {"HSD", "PLAIND", "BROKEND"})
        MakeDirectory(name);
    // Files made on the host have no archive bit for the clients, while those put by a client do.
    // That is why setmode +r leaves R.BAK with ReadOnly alone, but +rhs leaves RHS.BAK with
    // Archive as well.
    Clients("setmode R.BAK +r; setmode H.BAK +h; setmode S.BAK +s; " + Put("A.BAK") + Put("RHS.BAK") +
            "setmode RHS.BAK +rhs; " + Put("N.TXT") + "setmode N.TXT -a; " + Put(".plan") + Put("LOCKEDA.BAK") +
            "mkdir D; mkdir HD; setmode HD +h; mkdir SD; setmode SD +s; mkdir RD; setmode RD +r; setmode HSD +hs");
    // The values need the s suffix where they contain zero bytes: a plain literal would be cut at
    // the first one when turned into a std::string.
    const struct {
        const char* Name;
        std::string Value;
    } stored[] = {
        {"V1.BAK", "\0\0\1\0\1\0\0\0\x21\0\0\0"s + std::string(36, '\0')},
        {"V2.BAK", "\0\0\2\0\2\0\0\0\0\0\0\0\x23\0\0\0"s + std::string(45, '\0')},
        {"V3.BAK", "\0\0\3\0\3\0\0\0\x11\0\0\0\x25\0\0\0"s + std::string(36, '\0')},
        {"V4.BAK", "\0\0\4\0\4\0\0\0\x11\0\0\0\x27\0\0\0"s + std::string(16, '\0')},
        {"V5.BAK", "\0\0\5\0\5\0\0\0\x11\0\0\0\x06\0\0\0"s + std::string(8, '\0')},
        {"TEXT.BAK", "0x22"s},
        {"TEXTZ.BAK", "0x23\0"s},
        {"BROKEN.BAK", "0x"s},
        {"BROKEND", "0x"s},
        {"LONG.BAK", "0x21" + std::string(300, ' ')},
        {"NOHEX.BAK", "23\0"s},
        {"BLANK.BAK", " 0x22"s},
    };
    // BROKEN.BAK, LONG.BAK and the directory BROKEND exist already and only get their value. The
    // check matters most for BROKEND, which must stay a directory.
    for (const auto& s : stored) {
        if (!Exists(s.Name))
            MakeFile(s.Name, "host");
        SetStoredAttributes(s.Name, s.Value);
    }
    // The host modes change last: LOCKEDA.BAK exists only since the client put it, and its write
    // permission must still be there while it is being written.
    MakeReadOnly("LOCKED.BAK");
    MakeReadOnly("LOCKEDA.BAK");

    constexpr A R = Attribute::ReadOnly, H = Attribute::Hidden, S = Attribute::System, D = Attribute::Directory,
                Ar = Attribute::Archive;
    // The table must name every entry of the share's root, since the sets of names are compared
    // whole below. A file added above needs a row here.
    const ShareEntry entries[] = {
        {"setmode +r on a host file", "R.BAK", R, SameAsSamba},
        {"setmode +h on a host file", "H.BAK", H, SameAsSamba},
        {"setmode +s on a host file", "S.BAK", S, SameAsSamba},
        {"a client's file", "A.BAK", Ar, SameAsSamba},
        {"setmode +rhs on a client's file", "RHS.BAK", A(R | H | S | Ar), SameAsSamba},
        {"setmode -a: no attributes", "N.TXT", 0, SameAsSamba},
        {"a name that begins with a dot", ".plan", A(H | Ar), SameAsSamba},
        {"a client's directory", "D", D, SameAsSamba},
        {"setmode +h on a directory", "HD", A(D | H), SameAsSamba},
        {"setmode +s on a directory", "SD", A(D | S), SameAsSamba},
        {"setmode +r on a directory", "RD", A(D | R), SameAsSamba},
        {"setmode +hs on a host directory", "HSD", A(D | H | S), SameAsSamba},
        {"a host directory without stored attributes", "PLAIND", D, SameAsSamba},
        {"record version 1", "V1.BAK", A(R | Ar), SameAsSamba},
        {"record version 2", "V2.BAK", A(R | H | Ar), SameAsSamba},
        {"record version 3", "V3.BAK", A(R | S | Ar), SameAsSamba},
        {"record version 4", "V4.BAK", A(R | H | S | Ar), SameAsSamba},
        {"record version 5", "V5.BAK", A(H | S), SameAsSamba},
        {"the text form", "TEXT.BAK", A(H | Ar), SameAsSamba},
        {"the text form with its zero", "TEXTZ.BAK", A(R | H | Ar), SameAsSamba},
        // Where the README's table says that DOS sees it otherwise.
        {"a host file without stored attributes is archived", "PLAIN.BAK", 0, Ar},
        {"a file its owner may not write is read-only", "LOCKED.BAK", 0, R | Ar},
        {"a client's file that its owner may not write", "LOCKEDA.BAK", Ar, R | Ar},
        {"an unreadable value protects a file", "BROKEN.BAK", 0, R | Ar},
        {"a value longer than Samba reads protects a file", "LONG.BAK", 0, R | Ar},
        {"an unreadable value keeps a walk out of a directory", "BROKEND", D, D | H | S},
        {"text without 0x, which Samba reads", "NOHEX.BAK", A(R | H | Ar), R | Ar},
        {"text after a blank, which Samba reads", "BLANK.BAK", A(H | Ar), R | Ar},
    };

    std::map<std::string, uint8_t> samba = SambaListing("");
    std::map<std::string, uint8_t> dos = DosListing("C:\\*.*");
    std::set<std::string> names, dosNames;
    std::vector<std::string> paths;
    for (const ShareEntry& e : entries) {
        names.insert(e.Name);
        // Only the name with a leading dot differs between the two sides. The others are already
        // upper case DOS names, so a search reports them unchanged.
        dosNames.insert(e.Name[0] == '.' ? ShortName(e.Name) : e.Name);
        paths.push_back(e.Name);
    }
    std::set<std::string> sambaNames, searchNames;
    for (const auto& [name, bits] : samba)
        sambaNames.insert(name);
    for (const auto& [name, bits] : dos)
        searchNames.insert(name);
    // Comparing whole sets catches an entry too many as well as one missing. It also covers the
    // lookups below, where operator[] would quietly give 0 for a missing name.
    EXPECT_EQ(sambaNames, names);
    EXPECT_EQ(searchNames, dosNames);

    std::vector<uint8_t> allInfo = SambaAllInfo(paths);
    // Fatal, because the loop indexes allInfo by the row number.
    ASSERT_EQ(allInfo.size(), paths.size());
    for (size_t i = 0; i < std::size(entries); ++i) {
        const ShareEntry& e = entries[i];
        std::string dosName = e.Name[0] == '.' ? ShortName(e.Name) : e.Name;
        EXPECT_EQ(BitsText(samba[e.Name]), BitsText(e.Samba)) << "ls: " << e.Shows;
        EXPECT_EQ(BitsText(allInfo[i]), BitsText(e.Samba)) << "allinfo: " << e.Shows;
        // Where no difference is declared, DOS is held to what ls showed just now and not to the
        // table, so the two views are compared directly. For PLAIN.BAK, Samba shows 0 but the row
        // says Archive, and Archive is expected.
        uint8_t expected = e.Dos == SameAsSamba ? samba[e.Name] : static_cast<uint8_t>(e.Dos);
        EXPECT_EQ(BitsText(dos[dosName]), BitsText(expected)) << "DOS search: " << e.Shows;
    }
}

TEST_F(SambaShare, VoskerKeepsReadOnlyBackupsAndErasesHiddenAndSystemOnesAsOnADosDisk) {
    // Hidden and system directories at the top level are entered; deeper
    // down they are not. A read-only directory is entered.
    MakeFile("HOST.BAK", "host");
    // The archive bit, which these put files carry, must not matter: what decides is read-only for
    // a file, and hidden or system for a directory, together with its depth.
    Clients("setmode HOST.BAK +r; " +
            Put("R.BAK") + "setmode R.BAK +r; " +
            Put("H.BAK") + "setmode H.BAK +h; " +
            Put("S.BAK") + "setmode S.BAK +s; " +
            Put("HS.BAK") + "setmode HS.BAK +hs; " +
            Put("RH.BAK") + "setmode RH.BAK +rh; " +
            Put("P.BAK") + Put("KEEP.DWG") +
            "mkdir HD; setmode HD +h; " +
            Put("HD/IN.BAK") + "setmode HD/IN.BAK +h; " +
            Put("HD/R.BAK") + "setmode HD/R.BAK +r; " +
            "mkdir HD/DEEP; setmode HD/DEEP +h; " + Put("HD/DEEP/X.BAK") +
            "mkdir SD; setmode SD +s; " + Put("SD/IN.BAK") +
            "mkdir SUB; " + Put("SUB/IN.BAK") +
            Put("SUB/R.BAK") + "setmode SUB/R.BAK +r; " +
            "mkdir SUB/HD2; setmode SUB/HD2 +h; " + Put("SUB/HD2/X.BAK") +
            "mkdir SUB/SD2; setmode SUB/SD2 +s; " + Put("SUB/SD2/X.BAK") +
            "mkdir SUB/RD; setmode SUB/RD +r; " + Put("SUB/RD/Y.BAK"));
    ProgramOptions options;
    // Starting in SUB while expecting files from the root and from HD shows that the walk covers
    // the whole drive, not just the current directory.
    options.Directory = Host("SUB");
    options.Input = "\r\n";
    ProgramRun run = RunProgramOnce(VOSKER_PROGRAM, options);
    EXPECT_EQ(run.ExitCode, 0);
    // Eight files put by clients, 7 bytes each, make the 56 bytes of the total. HOST.BAK, with 4
    // bytes, is read-only and does not count.
    std::vector<std::string> erased = {"C:\\H.BAK",       "C:\\S.BAK",       "C:\\HS.BAK",
                                       "C:\\P.BAK",       "C:\\HD\\IN.BAK",  "C:\\SD\\IN.BAK",
                                       "C:\\SUB\\IN.BAK", "C:\\SUB\\RD\\Y.BAK"};
    EXPECT_EQ(run.Output, VoskerDialogue(InOutputOrder(run.Output, erased),
                                         "Erased 8 *.BAK files using 56 bytes of disk drive space"));
    // Erasing leaves the directories standing: SD/ and SUB/RD/ are now empty. The X.BAK files
    // remain because HD/DEEP, SUB/HD2 and SUB/SD2 are hidden or system below the top level.
    EXPECT_EQ(Tree(), (std::vector<std::string>{"HD/", "HD/DEEP/", "HD/DEEP/X.BAK", "HD/R.BAK", "HOST.BAK",
                                                "KEEP.DWG", "R.BAK", "RH.BAK", "SD/", "SUB/", "SUB/HD2/",
                                                "SUB/HD2/X.BAK", "SUB/R.BAK", "SUB/RD/", "SUB/SD2/", "SUB/SD2/X.BAK"}));
    // The clients still see what they kept as they left it.
    std::map<std::string, uint8_t> root = SambaListing("");
    EXPECT_EQ(BitsText(root["R.BAK"]), BitsText(Attribute::ReadOnly | Attribute::Archive));
    EXPECT_EQ(BitsText(root["RH.BAK"]), BitsText(Attribute::ReadOnly | Attribute::Hidden | Attribute::Archive));
}

// Runs install twice on the same content, once with the file read-only and once with it hidden, so
// that the attribute alone accounts for the different outcome.
TEST_F(SambaShare, InstallRefusesAReadOnlyAcadPgpAndLeavesItIntact) {
    const std::string pgp = "NOTEPAD,notepad,0,File: ,0\r\n";
    WriteHostFile(Outside("ACAD.PGP"), pgp);
    Clients("mkdir RO; put " + Outside("ACAD.PGP") + " RO/ACAD.PGP; setmode RO/ACAD.PGP +r; mkdir HID; put " +
            Outside("ACAD.PGP") + " HID/ACAD.PGP; setmode HID/ACAD.PGP +h");
    struct stat before;
    ASSERT_EQ(stat(Host("RO/ACAD.PGP").c_str(), &before), 0);
    // Makes sure that setmode +r left the host's permission bits alone. Only then does the refusal
    // below prove that install heeds the stored attribute, and not the file's mode.
    ASSERT_NE(before.st_mode & S_IWUSR, 0u) << "the host mode still lets its owner write";

    const std::string banner = Crlf(
        {"", "Installation for TORQIN! Ver 2.5", "Adds the TORQIN! commands to the ACAD.PGP of this directory", ""});
    ProgramOptions options;
    options.Directory = Host("RO");
    ProgramRun run = RunProgramOnce(INSTALL_PROGRAM, options);
    EXPECT_EQ(run.ExitCode, 2);
    // DOS error 5 is "access denied". The message, the unchanged content and the unchanged
    // attributes are checked separately, as a replacement could keep one and lose another.
    EXPECT_EQ(run.Output, banner + "Unable to replace ACAD.PGP (DOS error 5) - ACAD.PGP was not modified.\r\n");
    EXPECT_EQ(ReadHostFile("RO/ACAD.PGP"), pgp);
    std::vector<uint8_t> kept = SambaAllInfo({"RO/ACAD.PGP"});
    EXPECT_EQ(kept, (std::vector<uint8_t>{Attribute::ReadOnly | Attribute::Archive}));

    // A hidden one is no obstacle, as under DOS.
    options.Directory = Host("HID");
    run = RunProgramOnce(INSTALL_PROGRAM, options);
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_EQ(run.Output, banner + "Installation Complete\r\n");
    // The old content comes first and whole, with the new entries appended after it.
    EXPECT_EQ(ReadHostFile("HID/ACAD.PGP"), pgp + Entries);
    // The exact tree shows that neither run left a temporary or backup file behind, in the refused
    // directory or the other.
    EXPECT_EQ(Tree(), (std::vector<std::string>{"HID/", "HID/ACAD.PGP", "RO/", "RO/ACAD.PGP"}));
}

}  // namespace
