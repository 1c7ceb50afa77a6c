// The remover: erases every *.BAK file on the current drive, reporting each
// by its full path, and ends with the number of files erased and the sum of
// their sizes.
//
// All state is program-wide and lives for the whole run, on one thread. The
// totals change only after an erase that DOS carried out (in a dry run:
// that DOS would carry out). Each erase is handed over to the services as
// the walk finds its file, and its result is taken back in the same order,
// so an erased file is listed once, in walk order, after it is gone: a back
// end may carry the erases out meanwhile, and the program writes each line
// only once its erase is done. A break lists every erase done by then, in
// that order, and nothing else; the lines that the output did not take
// (a reader that stalled) are counted, and the count is told the user of a
// host, so that listed and not listed make up every file erased. What the
// walk had to leave (files it may not erase, directories it could not
// search) is named to the user of a host as the walk meets it, each with
// its reason, and counted by reason at the end, beside the program's
// output (dos.h); read-only files kept, which DOS always keeps, are named
// only when Verbose asks.
#pragma once

#include <stdint.h>

#include "dos/dos.h"
#include "dos/text.h"

// Standard input failed at the prompt: the program ends before the walk.
constexpr uint8_t ExitInputFailed = 2;

// Set before the run (vosker --dry-run on Linux): the walk goes as in a run,
// but nothing is asked and nothing erased; each file that would go is
// listed as "Would erase", with its host path, and the totals say what
// would be erased.
extern bool DryRun;

// Set before the run by a host's command line; a DOS run leaves them all
// false. Quiet: no banner, no line per file and no notes of their host
// paths; the prompt stays where the run waits, and the totals and what
// was left stay. AssumeYes: standard input is never read, and nothing is
// asked. Verbose: read-only files kept are named too. Strict: the run ends
// with ExitSomethingLeft where it left a file it was to erase, or a
// directory it did not search, for a reason other than the read-only rule.
extern bool Quiet;
extern bool AssumeYes;
extern bool Verbose;
extern bool Strict;

constexpr uint8_t ExitSomethingLeft = 1;

extern PathString StartDir;
extern int32_t ErasedCount;
extern int64_t ErasedBytes;
extern uint8_t RemoverWalkStatus;

// Zeroes the totals, fixes StartDir as the root of the current drive, writes
// the banner and the warning, and waits for one line of standard input,
// whatever became of standard output (not with AssumeYes, nor in a dry
// run). The end of the input counts as the line; a read that fails ends the
// program with ExitInputFailed.
void SetUpAndConfirm();

// The walker's action: hands the erase of prefix + name over, and counts and
// reports every erase that is done by then, in order, where DOS did it.
// Only the erase's own result decides.
void EraseFound(const DirEntry& entry, PathString prefix);

// Waits for every erase that EraseFound handed over and reports it as
// EraseFound does; after the walk, before the totals.
void ReportErasesLeft();

// `text` unchanged when it is at least `width` long, else centred in
// exactly `width` characters of `fill`, the extra one on the right.
[[nodiscard]] LongText CenterText(TextRef text, char fill, uint8_t width);

// The whole run, from the banner to the totals line.
void RunRemover();
