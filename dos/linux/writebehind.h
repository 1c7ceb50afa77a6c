// Linux back end: standard output into a file, a pipe or a socket, written
// behind by a thread of its own, so that the program's thread pays neither
// for a write into the file system nor for the wake of a reader at every
// block.
//
// The program's thread hands each block over whole into a fixed ring of
// WriteBehindCapacity bytes and walks on; the writer writes what the ring
// holds, in the order it was handed over, a pipe or a socket without
// waiting (pwritev2 with RWF_NOWAIT), and waits for room in the output only
// in a poll that the program's thread can end. So the output is byte for
// byte the one the program's own writes would make; only a kill (SIGKILL)
// can lose what the ring holds as well as the block not yet handed over.
// The first write that fails or comes up short ends the writing: nothing
// handed over after it is written, and the program's thread learns of it
// at its next hand-over, as it would have of its own write.
//
// Started at the first write of standard output that went well once erase
// workers run (so output is written behind while erases are: never with
// DOS_ERASE_THREADS=0, on one core, or by a program that hands over no
// erase), and, with the pools of the machine's own choice, only where they
// leave it a core of its own (ThreadsFor, pool.h): for a regular file, or for a pipe or a socket that took it
// without waiting (the kernel writes it so; older kernels' pipes, terminals
// and devices never come here), but never for one that standard error
// reaches too: the notes there keep their place between its lines
// (platform.h, NotesShareOutput), and a wait for the writer before each of
// them costs more than the program's own writes; only while the program
// holds the break hooks. It blocks every signal, so a break always lands on
// the program's thread. It counts the line ends it writes, so that a break
// can tell how many lines never reached the output.
//
// The protocol. The ring is read by the writer alone and filled by the
// program's thread alone; Handed (bytes handed over) and Written (bytes
// written) only grow.
// - The writer waits for bytes to write: it counts itself asleep before its
//   last look at Handed, and the program's thread, which hands bytes over,
//   wakes it when it is asleep and half the ring is to be written, or
//   before the program's thread waits for it; else its wait ends after a
//   tenth of a second (FlushAfter), so that no line waits longer. Where the machine has
//   a core for every thread it looks for a while first. The end of the
//   writing wakes it too.
// - The writer waits for room in a pipe or socket in a poll of the output
//   and of its wake: the reader ends it by reading; a break ends it too,
//   through the program's thread, which tells the writer to wait no more.
// - The program's thread waits for room in the ring, and at the end and
//   before it reads standard input for the ring to be written, in a wait
//   that a break ends (a poll, pool.h): the writer ends it by writing, or
//   by failing. After a break the writer is told to hurry: it waits for
//   room no longer than the short while that the output gets after a
//   break (OutputGraceLeft, a second), and ends at the first
//   write that the output cannot take once that has passed (a file takes
//   all); the program's thread then waits for room in the ring, or at the
//   end for the writer to end, without a break ending the wait: the writer
//   gets on or ends within that while. So after a break a reader that is
//   only slow still gets every line, as from the program's own writes, and
//   a stalled reader holds the end for that while at most.
// Both sleep on events of pool.h, the writer's beside the output where it
// waits for room; no wait but the writer's flush and the while after a
// break ends on a timeout.
#pragma once

#include <stddef.h>
#include <stdint.h>

constexpr size_t WriteBehindCapacity = 4096;

// Starts writing `fd` behind where that is wanted (see above); WrittenBehind
// tells whether it is. Asked after each write of standard output that went
// well, until it starts or is refused for good.
void StartWritingBehind(int fd);

// Whether `fd` is written behind.
[[nodiscard]] bool WrittenBehind(int fd);

// Hands over up to `count` bytes: `done` of them, with the ring waited for
// when it is full. Once a break has come the ring is waited for only while
// the output takes what the writer writes at once; `done` falls short when
// it took no more. Answers the errno of the write that ended the writing,
// else 0.
[[nodiscard]] int WriteBehind(const char* bytes, size_t count, size_t& done);

// Waits until every byte handed over is written, or the writing has ended;
// a break ends the wait.
void CatchUpWritingBehind();

// The line ends (LF bytes) of what the writer has written.
[[nodiscard]] uint32_t LineEndsWrittenBehind();

// Ends the writing: with `catchUp` waits for it to catch up unless a break
// has come (or comes meanwhile), then tells the writer to write only what
// the output takes at once, and waits for it to end. Afterwards nothing is
// written behind any more.
void EndWritingBehind(bool catchUp);
