// Start and end of a program: the one path every run takes.
//
// A back end's entry point calls RunProgram once. It takes over the break
// keys and the critical-error hook, opens standard input and output as text
// files, and calls ProgramMain, which each program defines. Every end goes
// through EndProgram: close standard input and output (handing buffered
// output to DOS), give back the hooks, terminate with the exit code. Files a
// program opened itself are left to DOS. A break seen by any service ends the
// program with ExitBreak and nothing more of its own is written, unless
// breaks are held.
//
// Holding breaks is the one rule for a stretch of work that a break must not
// cut: while a hold is on, a break is kept and the program goes on; the first
// check after the last hold is released takes it. A back end that learns of
// a break at a moment of its own (DOS's break entry, during any DOS call)
// ends the program there only when BreaksHeld is false, and otherwise keeps
// the break for CheckBreak. WriteBytes and CloseFile hold breaks while DOS
// takes their bytes; a program holds them where a break would leave its
// files in a state that no end could explain.
#pragma once

#include <stdint.h>

#include "dos/textfile.h"

constexpr uint8_t ExitNormal = 0;
constexpr uint8_t ExitBreak = 255;

extern TextFile Input;
extern TextFile Output;

// Defined by each program; returning from it ends with ExitNormal.
void ProgramMain();
// Defined by each program: its short help, the lines that "/?" shows
// under DOS.
void ProgramHelp();

// With `help` (the DOS user typed /?), writes ProgramHelp in place of the
// run and ends with ExitNormal, having touched nothing.
[[noreturn]] void RunProgram(bool help);
[[noreturn]] void EndProgram(uint8_t exitCode);

// Ends the program with ExitBreak when the user has broken, unless the end
// path is already running or breaks are held.
void CheckBreak();
[[nodiscard]] bool IsEnding();

// Holds nest; every HoldBreaks is matched by one ReleaseBreaks, but for a
// hold that lasts to the end of the run.
void HoldBreaks();
void ReleaseBreaks();
[[nodiscard]] bool BreaksHeld();

// Called once as a break ends the program, before standard input and output
// are closed, to undo what a run left half done; it runs with the end path
// started, so the services it calls take no further break. nullptr for
// none.
using BreakCleanUp = void (*)();
void SetBreakCleanUp(BreakCleanUp cleanUp);
