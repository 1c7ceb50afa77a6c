// Linux back end: the sizes of the read-ahead's listings (readahead.h), which
// the searches that take them (search.cpp, searchtable.h) and the files of
// the read-ahead itself share.
#pragma once

#include "dos/linux/pool.h"

constexpr unsigned ListingBufferSize = 65536;
// A getdents record takes at least 24 bytes.
constexpr unsigned ListingEntryCapacity = ListingBufferSize / 24;
constexpr unsigned MaxReadAheadThreads = SearchWorkers.Setting.Most;
constexpr unsigned ReadAheadLimit = 64;
constexpr int NoListing = -1;
