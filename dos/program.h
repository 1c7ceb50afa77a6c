// Start and end of a program: the one path every run takes.
//
// A back end's entry point calls RunProgram once. It takes over the break
// keys and the critical-error hook, opens standard input and output as text
// files, and calls ProgramMain, which each program defines. Every end goes
// through EndProgram: close standard input and output (handing buffered
// output to DOS), give back the hooks, terminate with the exit code. Files a
// program opened itself are left to DOS. A break seen by any service ends the
// program with ExitBreak and nothing more of its own is written.
#pragma once

#include <stdint.h>

#include "dos/textfile.h"

constexpr uint8_t ExitNormal = 0;
constexpr uint8_t ExitBreak = 255;

extern TextFile Input;
extern TextFile Output;

// Defined by each program; returning from it ends with ExitNormal.
void ProgramMain();

[[noreturn]] void RunProgram();
[[noreturn]] void EndProgram(uint8_t exitCode);

// Ends the program with ExitBreak when the user has broken, unless the end
// path is already running.
void CheckBreak();
[[nodiscard]] bool IsEnding();
