// The DOS services that only a program that walks a drive uses: the
// searches, the erases handed over and taken back, and the progress line.
// A program that never searches (install) links none of this, and so none
// of a back end's search machinery.
#include "dos/dos.h"

#include "dos/platform.h"
#include "dos/program.h"
#include "dos/services.h"

namespace {

// DOS leaves the found name zero-terminated in the 13 name bytes.
void RewriteNameAsCountedText(DirEntry& entry) {
    char* bytes = reinterpret_cast<char*>(&entry.Name);
    unsigned length = 0;
    while (length < DirEntryNameCapacity && bytes[length] != '\0')
        ++length;
    for (unsigned i = length; i > 0; --i)
        bytes[i] = bytes[i - 1];
    entry.Name.Length = static_cast<uint8_t>(length);
}

}  // namespace

DosErrorCode FindFirst(TextRef pattern, uint16_t attributes, DirEntry& entry) {
    CheckBreak();
    DosErrorCode code = Platform::FindFirst(ToDosName(pattern).Chars, attributes, entry);
    if (code == DosError::None)
        RewriteNameAsCountedText(entry);
    return code;
}

DosErrorCode FindNext(DirEntry& entry) {
    CheckBreak();
    DosErrorCode code = Platform::FindNext(entry);
    if (code == DosError::None)
        RewriteNameAsCountedText(entry);
    return code;
}

uint32_t PassedEntries() {
    return Platform::PassedEntries();
}

void ShowProgress(uint32_t directories, uint32_t entries, uint32_t erased, bool dryRun) {
    Platform::ShowProgress(directories, entries, erased, dryRun);
}

bool HandOverErase(TextRef name, const DirEntry& entry) {
    CheckBreak();
    return Platform::HandOverErase(ToDosName(name).Chars, entry.Attributes, entry.Size);
}

bool TakeErase(TakenErase& taken, bool wait) {
    CheckBreak();
    char name[PathCapacity + 1];
    if (!Platform::TakeErase(wait, name, taken.Attributes, taken.Size, taken.Code)) {
        // A wait that a break ended.
        if (wait)
            CheckBreak();
        return false;
    }
    (void)Recorded(taken.Code);
    unsigned length = 0;
    while (length < PathCapacity && name[length] != '\0')
        ++length;
    Assign(taken.Name, TextRef(name, length));
    return true;
}

void ChangeNothing() {
    Platform::ChangeNothing();
}

void StopErases() {
    Platform::StopErases();
}

