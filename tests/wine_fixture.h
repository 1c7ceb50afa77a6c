// The fixture of the tests of vosker.exe and install.exe under Wine
// (windows_end_to_end_test.cpp, windows_command_test.cpp): one Wine prefix
// of its own for the whole suite, made once, and one persistent wineserver
// for it, so that a run costs well under a second. Its drive Z: (the whole
// host filesystem) is removed before any program runs, and T: is each
// test's own folder: nothing else is reachable. Wine runs headless, without
// its debug messages. Where Wine or the Windows programs are missing every
// test skips, unless TORQIN_REQUIRE_WINE is set (as CI sets it): then that
// is a failure.
#pragma once

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "host_files.h"
#include "program_runs.h"
#include "temporary_drive.h"

// The program that the wrapper (timeout) started; -1 when none shows.
inline pid_t ChildOf(pid_t pid) {
    for (int attempt = 0; attempt < 1000; ++attempt) {
        if (pid_t child = FirstChildOf(pid); child != 0)
            return child;
        usleep(10000);
    }
    return -1;
}

// Whether the program's thread waits in a read of its standard input: Wine
// reads a pipe 128 bytes at a time, as the text layer asks.
inline bool WaitUntilWineReads(pid_t pid) {
    std::string path = "/proc/" + std::to_string(pid) + "/syscall";
    for (int attempt = 0; attempt < 1000; ++attempt) {
        std::ifstream in(path);
        std::string number, fd, buffer, count;
        in >> number >> fd >> buffer >> count;
        if (number == "0" && count == "0x80")
            return true;
        usleep(10000);
    }
    return false;
}

class WindowsPrograms : public TemporaryDrive {
protected:
    static void SetUpTestSuite() {
        Missing.clear();
        std::string wine = WINE_PROGRAM;
        if (wine.empty() || access(wine.c_str(), X_OK) != 0)
            Missing = "Wine (wine64) is not installed";
        else if (access((std::string(WINDOWS_PROGRAMS) + "/vosker.exe").c_str(), R_OK) != 0)
            Missing = "the Windows programs were not built (MinGW-w64 missing)";
        if (!Missing.empty())
            return;
        PrefixBase = MakeTemporaryDirectory();
        Prefix = PrefixBase + "/prefix";
        mkdir(Prefix.c_str(), 0700);
        std::string environment = "WINEPREFIX=" + Quoted(Prefix) + " WINEDEBUG=-all DISPLAY= ";
        // The server detaches itself; it stays until the suite ends it.
        if (system((environment + "wineserver -p </dev/null >/dev/null 2>&1").c_str()) != 0 ||
            system((environment + "timeout 300 wineboot -i </dev/null >/dev/null 2>&1").c_str()) != 0) {
            Missing = "Wine could not make its prefix";
            return;
        }
        unlink((Prefix + "/dosdevices/z:").c_str());
        struct stat st;
        if (lstat((Prefix + "/dosdevices/z:").c_str(), &st) == 0)
            Missing = "the prefix's drive Z: could not be removed";
    }

    static void TearDownTestSuite() {
        if (Prefix.empty())
            return;
        if (system(("WINEPREFIX=" + Quoted(Prefix) + " wineserver -k >/dev/null 2>&1").c_str()) != 0) {
        }
        RemoveTree(PrefixBase);
        Prefix.clear();
    }

    void SetUp() override {
        TemporaryDrive::SetUp();
        if (!Missing.empty()) {
            if (getenv("TORQIN_REQUIRE_WINE") != nullptr)
                FAIL() << Missing;
            GTEST_SKIP() << Missing;
        }
        // Both programs see the drive as T:.
        unsetenv("DOS_DRIVE_C");
        setenv("DOS_DRIVE_T", Root.c_str(), 1);
        WindowsDrive = Outside("windrive");
        mkdir(WindowsDrive.c_str(), 0755);
        std::string link = Prefix + "/dosdevices/t:";
        unlink(link.c_str());
        ASSERT_EQ(symlink(WindowsDrive.c_str(), link.c_str()), 0);
    }

    void TearDown() override {
        if (!Prefix.empty())
            unlink((Prefix + "/dosdevices/t:").c_str());
        unsetenv("DOS_DRIVE_T");
        TemporaryDrive::TearDown();
    }

    ProgramOptions WineOptions(const std::string& directory, const std::string& input) const {
        ProgramOptions options;
        options.Directory = WindowsDrive + (directory.empty() ? "" : "/" + directory);
        options.Input = input;
        options.Environment = {"WINEPREFIX=" + Prefix, "WINEDEBUG=-all", "DISPLAY="};
        options.Wrapper = {"timeout", "60", WINE_PROGRAM};
        return options;
    }

    ProgramRun RunWindows(const std::string& program, const std::string& directory, const std::string& input) {
        return RunProgramOnce(std::string(WINDOWS_PROGRAMS) + "/" + program, WineOptions(directory, input));
    }

    ProgramRun RunLinux(const std::string& program, const std::string& directory, const std::string& input) {
        ProgramOptions options;
        options.Directory = Host(directory);
        options.Input = input;
        return RunProgramOnce(program, options);
    }

    // Runs a Windows command of Wine's own (attrib, for one) in `directory`.
    void RunWineCommand(const std::string& directory, const std::vector<std::string>& arguments) {
        ProgramOptions options = WineOptions(directory, "");
        options.Arguments = arguments;
        options.Wrapper = {"timeout", "60"};
        ProgramRun run = RunProgramOnce(WINE_PROGRAM, options);
        EXPECT_EQ(run.ExitCode, 0) << run.Errors;
    }

    // The tree of the Windows drive against that of the Linux one.
    void ExpectSameTrees() {
        EXPECT_EQ(TreeOf(WindowsDrive), Tree());
    }

    void StartAfresh() {
        RemoveTree(Root);
        RemoveTree(WindowsDrive);
        mkdir(Root.c_str(), 0755);
        mkdir(WindowsDrive.c_str(), 0755);
    }

    static inline std::string Missing;
    static inline std::string PrefixBase;
    static inline std::string Prefix;
    std::string WindowsDrive;
};
