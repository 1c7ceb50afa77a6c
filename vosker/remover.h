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
// host, so that listed and not listed make up every file erased. What the walk had to leave (files it
// may not erase, directories it could not search) is counted, and told the
// user of a host beside the program's output at the end (dos.h).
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

extern PathString StartDir;
extern int32_t ErasedCount;
extern int64_t ErasedBytes;
extern uint8_t RemoverWalkStatus;

// Zeroes the totals, fixes StartDir as the root of the current drive, writes
// the banner and the warning, and waits for one line of standard input,
// whatever became of standard output. The end of the input counts as the
// line; a read that fails ends the program with ExitInputFailed.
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
