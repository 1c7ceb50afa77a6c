// Linux back end, the read-ahead: which directories are read next. Of the
// sub-directories that the listings show, always the first in the order of
// a depth-first walk, while fewer than ReadAheadBudget listings wait
// unheld. All under Lock.
#pragma once

#include "dos/linux/listings.h"

namespace ReadAhead {
// The next sub-directory that `above` may have read ahead, skipping the
// entries that are no such; false when there is none yet.
bool NextToQueue(Listing& above, unsigned& index);

constexpr int NoQueue = -2;

// Queues the listing of the sub-directory at `index` of `parent`: the
// listing queued, NoListing where none is needed (one is in the table
// already, or the path does not fit), or NoQueue when no place is free.
int QueueSubdirectory(int parent, unsigned index);

// Fills the read-ahead with the directories that a depth-first walk enters
// next: of the sub-directories that the listings show and that are not
// queued yet, always the first in the walk's order, while fewer than
// ReadAheadLimit listings wait unheld, or while a waiting one comes later.
void TopUp();

unsigned UnheldListings();

// Whether a listing shows a sub-directory to read ahead.
bool AnyToQueue();

// Whether a listing waits to be read ahead, which an idle worker is always
// woken for.
bool AnyQueued();

// Called by the program's thread. A worker that is busy fills the
// read-ahead when it next looks for work; where all sleep, one is woken,
// but only once the read-ahead has run down to half, so that the program's
// thread pays for a wake-up every few directories and not for each, and
// only where there is a directory to read.
void RequestTopUp();
}  // namespace ReadAhead
