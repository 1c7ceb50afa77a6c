// Linux back end: what its pools of worker threads share: how many workers
// to start, the cores and descriptors they may take, their memory and
// stacks, the threads themselves and the short looks of a wait. Called by
// the program's thread when a pool starts; SpinUntil by any thread.
#pragma once

#include <pthread.h>
#include <stddef.h>

// How many workers a pool of this back end starts: the one-digit setting in
// the environment variable named `variable` (at most `most`), else one a core
// up to `byDefault`, and none on one core, where a worker would only take
// turns with the program's own thread.
unsigned WorkersWanted(const char* variable, unsigned most, unsigned byDefault);

// The cores the process may run on; 1 where the system does not say.
[[nodiscard]] unsigned CoresToRunOn();

// How many descriptors a pool may hold open: of those the process may open
// above `keptBack` (left for the walk and the program's files), one part in
// `parts`, at most `most`; none where no more than `keptBack` may be open,
// and `most` where there is no limit.
unsigned DescriptorShare(unsigned keptBack, unsigned parts, unsigned most);

// Each worker of a pool runs on a stack of the pool's own memory. Sanitizers
// need far more stack than the workers' own calls, the thread sanitizer more
// again.
#ifdef __SANITIZE_THREAD__
constexpr size_t PoolWorkerStackSize = 2048 * 1024;
#else
constexpr size_t PoolWorkerStackSize = 512 * 1024;
#endif

// A wait for another thread that is about to finish (a status being found,
// a listing being read, an erase being carried out, or, for an erase
// worker, the next job) looks first for a little while, about 70 us here,
// where the machine has cores to spare (each pool says which): a sleep and
// its wake cost about as much again, and the walk waits for each one,
// hundreds of times a run (hot, 15 cores, the small tree took a quarter less
// time with the looks). `ready` is polled with atomic loads alone; true as
// soon as it answers true.
constexpr unsigned SpinPauses = 2000;
template <typename Ready>
[[nodiscard]] bool SpinUntil(Ready ready) {
    for (unsigned i = 0; i < SpinPauses; ++i) {
        if (ready())
            return true;
        __builtin_ia32_pause();
    }
    return ready();
}

using PoolStack = char[PoolWorkerStackSize];

// The memory of a pool, its tables and its workers' stacks, is mapped where
// the pool starts, zero-filled, and never given back but by the end of the
// process: a program that starts no pool (install, a run with no workers)
// carries none of it, and one that runs under a limit of its address space
// goes on without the pool where the memory cannot be had. This is the one
// memory the back end takes at run time; the programs and the walker take
// none. Null where it cannot be had.
[[nodiscard]] void* MapPoolMemory(size_t bytes);
// Gives back memory that a pool mapped and could not use (null does nothing).
void UnmapPoolMemory(void* memory, size_t bytes);

// Starts up to `wanted` threads running `work`, thread i on stacks[i], with
// every signal blocked in them, so that a break always reaches the program's
// own thread. Answers how many started: the first that fails to start ends
// the count, and the pool then runs with those it has.
unsigned StartPoolThreads(pthread_t* threads, PoolStack* stacks, unsigned wanted, void* (*work)(void*));
