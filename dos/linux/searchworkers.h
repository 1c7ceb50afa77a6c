// Linux back end, the read-ahead: its workers, each taking the most urgent
// work (PickWork) until the process ends, and the growth of a pool of the
// machine's own choice while its workers wait on the disk. Started by the
// first search that wants them (ReadAheadThreads, readahead.cpp).
#pragma once

namespace ReadAhead {

// Maps the table of listings and the workers' stacks, and starts `wanted`
// workers, which may grow to `grown`; ThreadCount says how many started (0
// where the memory cannot be had, and the searches read for themselves).
void StartWorkers(unsigned wanted, unsigned grown);

}  // namespace ReadAhead
