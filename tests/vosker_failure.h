// What the tests of vosker under failure share (vosker_signal_test.cpp,
// vosker_stalled_output_test.cpp, vosker_race_test.cpp): the fixture, a
// drive of numbered backups; the log of a run read back as the files it
// lists; and the stops of a program that strace holds at a call. Whatever
// happens to a run, a listed file was erased, an erased file is listed,
// each once, no read-only file is erased, and no file that no search
// returned.
#pragma once

#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "host_files.h"
#include "temporary_drive.h"
#include "texts.h"
#include "vosker_dialogue.h"

// The dialogue up to the first "Erasing" line.
inline const std::string Header = Crlf(VoskerBanner()) + Crlf({"", "Searching for BAK files", ""});

// What a log says: the files it lists as erased, in order, and what follows
// the last whole "Erasing" line.
struct Listing {
    bool HeaderFirst = false;
    std::vector<std::string> Erased;
    std::string Rest;
};

inline Listing ReadListing(const std::string& log) {
    Listing listing;
    listing.HeaderFirst = log.compare(0, Header.size(), Header) == 0;
    if (!listing.HeaderFirst)
        return listing;
    size_t at = Header.size();
    for (size_t end; (end = log.find("\r\n", at)) != std::string::npos && log.compare(at, 8, "Erasing ") == 0;
         at = end + 2)
        listing.Erased.push_back(log.substr(at + 8, end - at - 8));
    listing.Rest = log.substr(at);
    return listing;
}

class VoskerUnderFailure : public TemporaryDrive {
protected:
    void MakeBackups(int count) {
        for (int i = 0; i < count; ++i)
            MakeFile("f" + std::to_string(i) + ".bak", std::string(static_cast<size_t>(i % 7), 'x'));
    }

    // The DOS paths of the backups made by MakeBackups that are gone.
    std::set<std::string> Gone(int count) const {
        std::set<std::string> gone;
        for (int i = 0; i < count; ++i)
            if (!Exists("f" + std::to_string(i) + ".bak"))
                gone.insert("C:\\F" + std::to_string(i) + ".BAK");
        return gone;
    }

    // No file is left under the name it is held by between the two renames
    // of an erase.
    void ExpectNoFileHeldAside() const {
        for (const std::string& path : Tree())
            EXPECT_EQ(path.find(".dos-erase-"), std::string::npos) << path;
    }
};

// Whether every thread of `pid` is stopped; false once it has ended.
inline bool ThreadsStopped(pid_t pid) {
    std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* directory = opendir(tasks.c_str());
    if (directory == nullptr)
        return false;
    bool all = true;
    while (struct dirent* task = readdir(directory)) {
        if (task->d_name[0] == '.')
            continue;
        std::string stat = ReadWholeFile(tasks + "/" + task->d_name + "/stat");
        size_t end = stat.rfind(')');
        char state = end != std::string::npos && end + 2 < stat.size() ? stat[end + 2] : '?';
        all = all && (state == 't' || state == 'T');
    }
    closedir(directory);
    return all;
}

// Waits up to ten seconds for a stop that one thread met to reach the
// others.
inline bool AllThreadsStop(pid_t pid) {
    for (int attempt = 0; attempt < 1000; ++attempt) {
        if (ThreadsStopped(pid))
            return true;
        usleep(10000);
    }
    return false;
}

// strace counts calls thread by thread: each erase worker stops the process
// at its own first unlink too. Those later stops are lifted as they come.
inline void ContinueToTheEnd(pid_t pid) {
    for (int attempt = 0; attempt < 1000 && access(("/proc/" + std::to_string(pid)).c_str(), F_OK) == 0;
         ++attempt) {
        if (ThreadsStopped(pid))
            kill(pid, SIGCONT);
        usleep(10000);
    }
}

inline void ExpectEachListedOnceAndExactly(const Listing& listing, const std::set<std::string>& gone, const char* shows) {
    std::set<std::string> listed(listing.Erased.begin(), listing.Erased.end());
    EXPECT_EQ(listed.size(), listing.Erased.size()) << shows << ": a file listed twice";
    EXPECT_EQ(listed, gone) << shows;
}

// Where the output cannot take every line, only some erased files are
// listed: each of them once.
inline void ExpectOnlyErasedListedOnce(const Listing& listing, const std::set<std::string>& gone, const std::string& shows) {
    std::set<std::string> listed(listing.Erased.begin(), listing.Erased.end());
    EXPECT_EQ(listed.size(), listing.Erased.size()) << shows << ": a file listed twice";
    for (const std::string& path : listed)
        EXPECT_EQ(gone.count(path), 1u) << shows << ": " << path << " listed but not erased";
}
