// The sample drive of the tests of unattended runs, and the check that
// both outputs of a run keep whole lines (unattended_test.cpp,
// unattended_docs_test.cpp).
//
// The drive holds files with short names (each erase noted with its host
// path), files the host denies, a directory it will not list, and
// read-only files. As root the runs play nobody (setpriv), whom the mode
// bits bind.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "program_runs.h"
#include "temporary_drive.h"
#include "texts.h"
#include "vosker_dialogue.h"

// The progress line of a terminal, rewritten in place and cleared: no line
// of its own.
inline std::string WithoutProgress(const std::string& text) {
    std::string without;
    for (size_t at = 0; at < text.size();) {
        size_t end = text[at] == '\r' ? text.find("\x1b[K", at) : std::string::npos;
        if (end != std::string::npos && text.find_first_of("\n", at) > end) {
            at = end + 3;
            continue;
        }
        without += text[at++];
    }
    return without;
}

inline std::string ProgramDirectory() {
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
inline void ExpectWholeLines(const std::string& both, bool oneStream, const std::string& root,
                      const std::vector<std::string>& named, const std::vector<std::string>& counts,
                      const std::string& totals, bool quiet = false) {
    ASSERT_FALSE(both.empty());
    EXPECT_EQ(both.back(), '\n') << both;
    std::vector<std::string> lines = SplitLines(both);
    std::vector<std::string> output, left, summary;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        if (!line.empty() && line.back() == '\r') {
            output.push_back(line.substr(0, line.size() - 1));
        } else if (line == "C: is " + root + " (DOS_DRIVE_C)") {
            EXPECT_EQ(i, 0u) << both;
            continue;
        } else if (line.rfind("vosker: C:\\", 0) == 0) {
            left.push_back(line);
        } else if (line.rfind("vosker: ", 0) == 0) {
            summary.push_back(line);
        } else if (line.rfind("C:\\", 0) == 0 && line.find(" is ") != std::string::npos &&
                   line.find(' ') == line.find(" is ")) {
            std::string dosPath = line.substr(0, line.find(" is "));
            EXPECT_EQ(line.compare(dosPath.size() + 4, root.size() + 1, root + "/"), 0) << line;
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

