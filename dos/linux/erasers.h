// Linux back end: the erases handed over (platform.h), carried out by a small
// fixed pool of worker threads while the program's thread walks on.
//
// One queue of jobs, first in, first out. The program's thread alone fills a
// job (what the search found: the directory, on a descriptor that the jobs of
// one search share, the host name, the inode) and alone takes it back, oldest
// first, once it is done; a worker carries out the checked removal of its one
// job, RemoveCheckedEntry, as Platform::Erase would, and touches nothing else
// but the drive table, which must not change while a job is under way
// (FinishErases first). Jobs are claimed strictly in queue order, and a job
// once claimed is always carried out: what is erased at any moment is a
// prefix of the queue and the claimed jobs in flight. Every decision stays
// with the program's thread: what a job erases was settled when it was
// queued, and what the searches and the naming learn of it, when its result
// is taken.
//
// A job in the same directory as the job before it, while that one is still
// held, is claimed for the worker that holds it, which carries out its jobs
// in order, until it holds a run of the queue's share a worker; any other
// job is claimed by a worker that holds none. A small directory's erases so
// stay with one worker, while other workers take the directories behind
// it: two workers in one directory wait for each other on its lock in the
// kernel, for each rename and unlink. A big directory's, which fill the
// queue, spread over every worker in runs: the status and attributes read
// between the rename and the unlink, and the freeing of an unlinked file's
// blocks (a discard's wait on a disk mounted so), overlap there as they do
// across directories. Nothing of a job ties it to the worker of the job
// before it: the aside names are unique within the process whichever
// thread takes them (remove.h), the jobs of one search only read the
// descriptor they share and let go of it by a count, the results are taken
// in queue order whichever finishes first, and a later run puts back only
// the aside names of a run that has ended.
//
// The queue is a fixed table made at build time; the workers' stacks are
// mapped where they start (pool.h), at the first job that wants them,
// without which every erase is carried out at once; the threads are never
// stopped but by the end of the process.
// They block every signal, so a break always lands on the program's thread.
//
// The protocol. A job's state:
//
//   state    entered, by whom                 left, by whom                    who is woken
//   Free     the program's thread, as it      -> Queued: the program's thread  a sleeping worker,
//            takes the job's result           (QueueEraseJob), without a lock  unless the job waits
//                                                                              on one not yet claimed
//                                                                              or goes to a busy one
//   Queued   QueueEraseJob                    -> Claimed: a worker, under the  another sleeping
//                                             claim lock, only for the oldest  worker, where a job is
//                                             job not claimed, and not once    left that this one
//                                             the queue is stopped             could not claim
//   Claimed  that worker, for itself or for   -> Done: its holder, once its    the program's thread,
//            the holder of the job before     erase returns                    when it waits for
//                                                                              that job, or for all
//   Done     as above, or the program's       -> Free: the program's thread    -
//            thread for a job it refused or   (ReleaseOldestJob)
//            carried out itself (QueueDoneJob)
//
// Every wait has an owner who ends it:
// - the program's thread waits for the oldest job, and where the queue is
//   full, for a later one too, so that it takes a batch of results at a
//   wake: each job's holder makes it Done when its few system calls return,
//   and wakes the program's thread where that job is the one it waits for;
//   a job not yet claimed is claimed by the worker that is woken for it or
//   by the first that comes free; the wait ends on a break too, and once
//   StopErasers has run a job still unclaimed never is and is not waited
//   for;
// - FinishErases waits until every job queued is Done: the workers claim and
//   finish them, break or not, since the drive table must not change under
//   them; once stopped, until every claimed job is Done;
// - an idle worker sleeps until a job is queued: it counts itself asleep
//   before its last look at the queue, and whoever queues a job, or leaves
//   one unclaimed, wakes a sleeper (see above); a job that no worker holds
//   and none claims while all sleep is a wake lost.
// The workers sleep on one event of pool.h, the program's thread on another;
// a break ends its sleep through the event.
#pragma once

#include <stdint.h>

#include "dos/dos.h"
#include "dos/linux/capacities.h"
#include "dos/linux/drivetable.h"
#include "dos/linux/pool.h"
#include "dos/linux/searchtable.h"
#include "dos/settings.h"

constexpr unsigned MaxEraseThreads = EraseWorkers.Setting.Most;
// Jobs queued and not yet taken; each holds a descriptor of its directory.
constexpr unsigned EraseQueueCapacity = 64;

struct EraseJob {
    // Filled by the program's thread before the job is queued.
    int DirectoryFd;  // from ShareSearchedDirectory, let go once the erase is done
    uint8_t Share;
    uint64_t Inode;
    uint8_t Attributes;  // as handed over, for the caller
    uint32_t Size;
    bool Searched;  // Location and Place are set, and the result is still to be told
    DosLocation Location;
    SearchedPlace Place;
    // The host path of the file, for the note that names it, where that path
    // does not simply spell the DOS one; Named once HostName and the path
    // are set, whether the erase goes or not.
    bool Named;
    bool Plain;
    char HostName[HostNameCapacity];
    char DosName[DosPathCapacity];
    char HostPath[HostPathCapacity];
    // Set by whoever carries the job out.
    DosErrorCode Code;
};

// The number of erase workers; 0 when every erase is carried out at once.
// DOS_ERASE_THREADS sets it (settings.h), else it is the machine's own
// choice (ThreadsFor, pool.h); on one core it is 0 whatever the setting. Starts the pool on the first call that wants it.
[[nodiscard]] unsigned EraseThreads();
// Whether erase workers run: EraseThreads has started some.
[[nodiscard]] bool EraseWorkersRunning();

// A descriptor of the directory `fd` of the open search `search`
// (SearchedEntry), for the job about to be queued, which lets go of it once
// its erase is done. The jobs of one search share one copy of the search's
// descriptor, made for the first of them and closed by whoever lets go of
// it last: a copy, since the search may end and close its own before its
// jobs are carried out. The program's thread holds on to the copy of the
// last search that handed over a job, for the next job of that search.
// -1 where no copy can be made.
[[nodiscard]] int ShareSearchedDirectory(EraseJob& job, int fd, uint64_t search);

// The job to fill next, or nullptr while the queue is full.
[[nodiscard]] EraseJob* NextEraseJob();
// Hands the job just filled to the workers.
void QueueEraseJob();
// Puts the job just filled in the queue as done already: its Code is set,
// and it changed nothing on the disk, or the program's thread carried it
// out itself after FinishErases.
void QueueDoneJob();

// The oldest job not yet released, once it is done; nullptr when the queue
// is empty, without `wait` while that job is not done, when a break ends
// the wait, and once StopErasers has run for a job that never started.
[[nodiscard]] EraseJob* OldestDoneJob(bool wait);
void ReleaseOldestJob();

// No queued job starts from now on.
void StopErasers();
// Waits until every job queued is done, so that the program's thread may
// erase itself, in queue order, or the drive table may change.
void FinishErases();
