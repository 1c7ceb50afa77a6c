// Linux back end: what the last erase, or check of an erase, took (erase.cpp):
// its DOS name, where it was and its host name, for the line that tells the
// user which host file went. Its host path is found only when that line is
// asked for (install never asks), while the search that found it is still
// open, unless an erase handed over found it already. The program's thread
// alone calls these.
#pragma once

#include "dos/linux/capacities.h"
#include "dos/linux/drivetable.h"

void RememberTaken(const char* dosName, const DosLocation& location, const char* hostName);
// The host path of the entry just remembered, found by an erase handed over
// while its search was still open; `plain` when it needs no line.
void RememberTakenPath(bool plain, const char* hostPath);
// The host path of an entry; `plain` when the part below the drive root
// spells the DOS path but for case ("work/plan.bak" for "WORK\PLAN.BAK").
[[nodiscard]] bool HostPathOf(const DosLocation& location, const char* hostName, char (&hostPath)[HostPathCapacity],
                              bool& plain);
