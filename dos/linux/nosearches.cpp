// Linux back end: uses nothing.
//
// For a program that never searches and never hands an erase over
// (install), in place of the files of the searches, their read-ahead and
// the erase workers (DOS_LINUX_SEARCH_SOURCES in CMakeLists.txt): the rest of the back end asks the open searches and the
// erase workers what they hold, and in such a program no search is ever
// open and no job is ever queued, so each answer is the one those files
// give before their first search or job. A program that links this file
// and searches does not link: it has no Platform::FindFirst.
#include "dos/linux/erasers.h"
#include "dos/linux/searchtable.h"

DirectoryNames* NamesOfSearchedDirectory(int, const DirectoryKey*) {
    return nullptr;
}

bool LookUpSearchedDirectory(uint8_t, const char*, char (&)[HostPathCapacity]) {
    return false;
}

bool LookUpSearchedName(uint8_t, const char*, const char*, char (&)[HostNameCapacity]) {
    return false;
}

bool LookUpSearchedEntry(uint8_t, const char*, const char*, SearchedEntry&) {
    return false;
}

void ForgetErasedEntry(uint8_t, const char*, const char*, int, const char*, uint64_t) {}

void ForgetListedStatuses() {}

void CloseAllSearches() {}

bool EraseWorkersRunning() {
    return false;
}

void FinishErases() {}
