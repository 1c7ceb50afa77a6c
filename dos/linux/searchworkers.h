// Linux back end, the read-ahead: its workers, started where the first
// search asks for them (ReadAheadThreads), each taking the most urgent work
// until the process ends, and the growth of a pool of the machine's own
// choice while its workers wait on the disk.
#pragma once

#include "dos/linux/listings.h"

namespace ReadAhead {
// Descriptors that the walk may need beside those of the read-ahead: one for
// each search, and the program's own files and directories.
constexpr unsigned DescriptorsForTheWalk = 128;
extern unsigned GrowthLimit;
// Whether the pool may still grow; read by workers without Lock to decide
// whether to look at their reads at all.
extern std::atomic<bool> MayGrow;
// The blocks that this worker had read from a disk when it last looked.
extern thread_local long BlocksRead;
extern pthread_t Workers[MaxReadAheadThreads];
// Mapped with the table, for as many workers as the pool may grow to.
extern PoolStack* WorkerStacks;

// Outside Lock, by a worker after a piece of work: whether its system calls
// have read from a disk since it last looked. A listing or status that the
// kernel has cached costs a few microseconds of processor time and reads
// nothing; one that is not waits for the disk, and there more workers keep
// more reads in flight (a fresh mount walked two to three times as fast
// with twelve as with four), where on a cached tree they only compete with the
// program's thread for the kernel's locks (slower by a tenth). The counts
// are the thread's own, whatever else runs on the machine.
bool ReadFromDisk();

// Under Lock, by a worker whose reads waited on the disk: one more worker,
// where the pool may grow and the walk has caught up with the read-ahead
// since the last one started. Where the walk waits for its erases instead,
// more reads in flight only make those wait longer for the disk (on fresh
// mounts of the CAD tree, fifteen workers were at times twice as slow as
// eight; the walk catches up often enough on a cold tree that this rule
// slows the growth there rather than stops it). The
// new worker starts by taking Lock, so it finds work once this thread lets
// go. Only while the read-ahead has all the descriptors it may hold: a
// worker holds none of its own but for a moment, inside StatEntry or
// StatEntryAttributes, and the
// pool grows only where the walk and the read-ahead leave plenty.
void Grow();

// One worker: takes the most urgent work until the process ends.
void* Work(void*);

// `grown` is the most that the pool may grow to.
void StartWorkers(unsigned wanted, unsigned grown);
}  // namespace ReadAhead
