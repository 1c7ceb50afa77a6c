// What a program takes on a host's command line, where the host has one of
// its own (Linux): its switches and its help. Each program defines
// HostCommand in a file linked into its host builds only; the back end's
// start reads the arguments against it before anything else runs.
//
// --help and --version print on standard output and end the program with
// exit code 0, having touched nothing; any argument that is no switch of
// the program ends it with one line on standard error and exit code 3. A
// switch that is given sets its flag before ProgramMain runs.
#pragma once

struct HostSwitch {
    const char* LongName;  // given as --LongName
    char ShortName;        // given as -ShortName; 0 for none
    bool* Flag;
};

struct HostCommandDescription {
    const char* Synopsis;  // after the program's name: "[-n | --dry-run]"
    const char* Help;      // the rest of --help, lines ended by LF
    const HostSwitch* Switches;
    unsigned SwitchCount;
};

extern const HostCommandDescription HostCommand;
