// Linux back end: the program's own lines on standard error and the progress
// line on a terminal (progress.cpp). The program's thread alone calls these.
#pragma once

#include <stddef.h>

// The name the program was started under, for the lines it writes on
// standard error.
extern const char* HostProgramName;
// Clears the progress line where one is shown (progress.cpp), before other
// output reaches the terminal.
void ClearProgress();
// `text`, a host name or path, as it may stand in a line of the program's
// own: a backslash and each control character written as ls -b writes them
// (\\, \n, \t, \x1b), so that no name can end a line or start a false
// one. Cut to fit `capacity`, always ended.
void EscapeForALine(const char* text, char* escaped, size_t capacity);
// Writes one line of the program's own on standard error, after clearing
// the progress line: the parts in turn, then a line feed, in one write
// where it fits in a thousand bytes or so.
void TellOnStandardError(const char* first, const char* second, const char* third);
