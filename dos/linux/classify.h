// Linux back end, the read-ahead: a listing read from its directory, and
// the statuses of its entries found (StatEntry, or a file's attributes
// alone where no whole search may want it). Outside Lock: the thread that
// set a listing Reading reads it, each claimant classifies the entries it
// claimed.
#pragma once

#include "dos/linux/listings.h"
#include "dos/names.h"

namespace ReadAhead {
// Indexes the records; outside Lock, by the one thread that fills them.
void IndexRecords(Listing& listing);

// Opens and reads a queued listing; outside Lock, by the thread that set it
// Reading. False when the directory cannot be read or is too large to hold;
// `outOfDescriptors` then says whether the open found no descriptor free.
bool ReadListing(Listing& listing, bool& outOfDescriptors);

// Gives a whole listing just read the DOS names of its records, as a search
// of a directory with no names retired would give them; outside Lock, by
// the thread that read it. Leaves NamesReady false where it gives none.
void NameListing(Listing& listing);

// Whether the entry at `index` is a sub-directory that a walk may enter
// (one that is hidden or system it enters only at its start); false too
// while its status is unknown.
bool IsSubdirectoryToRead(const Listing& above, unsigned index);

// Outside Lock: finds the statuses of the claimed entries; true when one
// of them is a sub-directory that may be read ahead.
bool Classify(Listing& listing, unsigned first, unsigned last);

// Notes the pattern of a whole search (NoteWholeSearch, readahead.h).
void NotePattern(const FcbName& pattern);
// Notes a search that wants the attributes of its files (NoteAttributesSearch).
void NoteFilesAttributesWanted();
}  // namespace ReadAhead
