// Linux back end: which host directories are DOS drives.
//
// DOS_DRIVE_A to DOS_DRIVE_Z each map a drive letter to an existing host
// directory, its root. The current drive is the one whose root holds the
// host's current directory (the deepest, where roots nest). With no mapping
// at all there is no drive: a program never acts on a place nobody named.
// A variable that looks like a mapping but is none (another case, no
// underscore, a digit or more than one letter) maps nothing, and is named
// to the user.
#pragma once

#include <stddef.h>

// Sets up the drive table afresh from the environment and the host's current
// directory. False, with one line for the user in `problem`, when nothing is
// mapped, a mapping names no directory or the current directory has no place
// on a drive; `program` is the name the line tells the user to run.
[[nodiscard]] bool StartLinuxDrives(char* problem, size_t capacity, const char* program = "vosker");

// After a successful start: whether the environment holds variables that
// look like mappings but are none, named in one line for a warning.
[[nodiscard]] bool DescribeNearMisses(char* line, size_t capacity);

// After a successful start: which host directory is the root of the
// current drive and how it was chosen, as one line for the user
// ("C: is /srv/cad (DOS_DRIVE_C)").
void DescribeCurrentDrive(char* line, size_t capacity);

// After a successful start: true, with one line for the user, when the
// stored DOS attributes cannot be read on this system at all (the system
// calls for them refused), so that every file reads as read-only.
[[nodiscard]] bool DescribeAttributeProblem(char* line, size_t capacity);

// The exit code of a program that could not start for that reason; neither
// a refusal (1) nor a break (255).
constexpr int DriveProblemExitCode = 3;
// The exit code of a start that failed because the host ran out of
// descriptors or memory, or its disk failed: a failure, as the programs'
// own failures end.
constexpr int HostProblemExitCode = 2;
// After a start that failed: which of the two its problem is.
[[nodiscard]] int StartProblemExitCode();
