// What a program takes on a host's command line (Linux, Windows): its
// switches, its help and its settings. Each program defines HostCommand in a
// file linked into its host builds only; the back end's entry reads the
// arguments against it with ReadCommand before anything else runs, so that
// both hosts take the same command line. The DOS programs take none of this:
// they know "/?" alone (program.h), for the little memory they have.
//
// --help, -h and, where the host has DOS's habit, /? print the help on
// standard output; --version prints the version; either ends the program
// with exit code 0, having touched nothing. Any argument that is no switch
// of the program ends it with one line on standard error and exit code 3,
// before anything is looked at. A switch that is given sets its flag before
// ProgramMain runs.
#pragma once

#include "dos/settings.h"

// As for a start without a drive: neither a refusal (1) nor a break (255).
constexpr int WrongArgumentsExitCode = 3;

struct HostSwitch {
    const char* LongName;  // given as --LongName
    char ShortName;        // given as -ShortName; 0 for none
    char DosLetter;        // given as /DosLetter, in either case, where the host takes it; 0 for none
    bool* Flag;
    const char* Help;  // its lines in --help, after its names; LF between lines
    // What the drive line says the run does with the drive, when given:
    // nullptr keeps the program's own DriveNote.
    const char* DriveNote;
};

struct HostCommandDescription {
    const char* About;  // the first lines of --help, each ended by LF
    const HostSwitch* Switches;
    unsigned SwitchCount;
    // The settings (settings.h) that the program reads from its environment.
    const HostSetting* const* Settings;
    unsigned SettingCount;
    // What the drive line says the run does with the drive ("every *.BAK
    // on it will be erased"); nullptr for nothing.
    const char* DriveNote;
    // The rest of --help on each host, after its options and environment:
    // exit status, an example, where the manual is. "{}" stands for the name
    // the program was started by.
    const char* LinuxEnd;
    const char* WindowsEnd;
};

extern const HostCommandDescription HostCommand;

// How a host spells the command line and writes its help.
struct HostHabits {
    bool DosSlashes;  // takes /? and /Letter besides the - and -- forms
    // What the host's help lists beside the program's settings (Linux: the
    // drive mappings), lines ended by LF; "" for nothing.
    const char* Environment;
    const char* End;  // HostCommand's LinuxEnd or WindowsEnd
};

enum class CommandAsks : unsigned char { Run, Help, Version, Wrong };

struct CommandRead {
    CommandAsks Asks;
    int WrongArgument;  // the index of the first argument that is no switch, with Wrong
};

// Reads every argument after the first before it acts on any, so that a
// wrong one anywhere stops the run; help goes before version.
[[nodiscard]] CommandRead ReadCommand(int count, const char* const* arguments, const HostHabits& habits);

// The help as --help shows it, lines ended by LF, cut to fit `capacity`
// (with its zero); answers its length.
unsigned FormatHelp(char* text, unsigned capacity, const char* name, const HostHabits& habits);

// The drive line's note for this run: that of the first switch given that
// has one, else the program's; nullptr for none.
[[nodiscard]] const char* DriveNoteOfRun();
