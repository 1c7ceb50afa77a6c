// FreeDOS booted by qemu, for the end-to-end tests of the DOS programs: FAT
// disk images made and read with mtools, a machine that boots a copy of the
// shared FreeDOS floppy and runs a batch file of program runs, and the qemu
// monitor to read the screen and type keys while it runs.
//
// Drive A: is the copy of the boot floppy: it holds the programs, the test
// tools, the batch file, each run's standard input and what it printed, so
// that the drives under test hold nothing but their trees. B: is a second
// floppy, C: a partitioned hard disk. The batch file ends the machine
// through qemu's isa-debug-exit device.
#pragma once

#include <string>
#include <vector>

#include "program_runs.h"

// Where a test cannot boot FreeDOS (no qemu, no mtools, no boot floppy):
// what is missing, else empty.
[[nodiscard]] std::string FreeDosMissing();
// Where the disk images cannot be made (no mtools): what is missing, else
// empty.
[[nodiscard]] std::string DiskToolsMissing();

// A file or directory of a DOS tree: a path below the root with "/" between
// names, a trailing "/" for a directory; the bytes of a file; DOS
// attributes as letters out of "RHS".
struct DosNode {
    std::string Path;
    std::string Bytes;
    std::string Attributes;
};
using DosTree = std::vector<DosNode>;

// A FAT image and how mtools addresses it (the image, or image@@offset for
// the partition of a hard disk).
struct Disk {
    std::string Image;
    std::string Mtools;
};

[[nodiscard]] Disk MakeFloppy(const std::string& image);
// A 32 MB hard disk with one FAT16 partition, the geometry FreeDOS expects.
[[nodiscard]] Disk MakeHardDisk(const std::string& image);
// Writes the tree onto the disk in its order (a staging directory is made
// and removed in `work`) and sets the attributes.
void PutTree(const Disk& disk, const DosTree& tree, const std::string& work);
// Every path of the disk, sorted, directories with a trailing "/".
[[nodiscard]] std::vector<std::string> DiskTree(const Disk& disk, const std::string& work);
// The bytes of one file of the disk ("" with a failure where it is missing).
[[nodiscard]] std::string DiskFile(const Disk& disk, const std::string& path);
[[nodiscard]] bool DiskHas(const Disk& disk, const std::string& path);
// The free bytes that mtools reports for the disk.
[[nodiscard]] long DiskFree(const Disk& disk);
// Runs an mtools command on the disk ("mattrib", {"+r", "::X"}).
void OnDisk(const Disk& disk, const std::string& tool, const std::vector<std::string>& arguments);

struct DosRun {
    std::string Output;
    std::string ExitCode;  // as the batch file recorded it; "none" if it never did
};

class FreeDosMachine {
public:
    // Makes the boot floppy in `work` and copies the programs onto it.
    explicit FreeDosMachine(const std::string& work);

    // Makes the kernel report another DOS version ("2.11") to programs.
    void ReportDosVersion(const std::string& version);
    void AttachFloppy(const Disk& disk, bool writeProtected);
    void AttachHardDisk(const Disk& disk);

    // Adds a run of `command` (a program on A: and its arguments) in
    // DRIVE:\DIRECTORY to the batch file, with standard input from a file
    // holding `input` and standard output to a file, unless `console`: then
    // both stay on the console. `outputTo`, where given, is where standard
    // output goes instead (a DOS path). Answers the run's number for Result.
    int Run(char drive, const std::string& directory, const std::string& command, const std::string& input,
            bool console = false, const std::string& outputTo = "");
    // A batch line of its own.
    void Line(const std::string& line);

    // Boots, runs the batch file to its end, and stops; false, with a
    // failure, when the machine did not get there.
    bool Boot();
    // The same in two halves, for a test that types while the batch runs.
    void Start();
    bool Finish();
    // The text the screen shows now, a line per row, blanks at the end cut.
    [[nodiscard]] std::vector<std::string> Screen();
    // Waits until a row of the screen holds `text`; false after a minute.
    [[nodiscard]] bool WaitForScreen(const std::string& text);
    // Types a key through the monitor: "ret", "ctrl-c".
    void SendKey(const std::string& key);

    [[nodiscard]] DosRun Result(int run) const;

    // The boot floppy, drive A:.
    Disk System;

private:
    std::string Monitor(const std::string& command);

    std::string Work;
    std::vector<std::string> Drives;
    std::vector<std::string> Batch;
    int Runs = 0;
    StartedProgram Started = {-1, -1, -1, -1};
    int MonitorFd = -1;
};
