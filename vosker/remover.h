// The remover: erases every *.BAK file on the current drive, reporting each
// by its full path, and ends with the number of files erased and the sum of
// their sizes.
//
// All state is program-wide and lives for the whole run. The totals change
// only in EraseFound, and only after an erase that DOS carried out (in a
// dry run: that DOS would carry out). What the walk had to leave (files it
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

// The walker's action: erases prefix + name and, when DOS did, counts and
// reports it. Only the erase's own result decides.
void EraseFound(const DirEntry& entry, PathString prefix);

// `text` unchanged when it is at least `width` long, else centred in
// exactly `width` characters of `fill`, the extra one on the right.
[[nodiscard]] LongText CenterText(TextRef text, char fill, uint8_t width);

// The whole run, from the banner to the totals line.
void RunRemover();
