// DOS paths, shared by the back ends: may use the C library's string
// helpers.
#include "dos/paths.h"

#include <string.h>

#include "dos/names.h"

bool IsDosSeparator(char c) {
    return c == '\\' || c == '/';
}

namespace {

// Appends "\NAME" to a DOS directory.
bool AppendDosComponent(char* directory, size_t capacity, const char* component, size_t length) {
    size_t used = strlen(directory);
    // Counts the backslash and keeps a place for the zero: with capacity 64 and 60 used, a part of
    // 2 fits and one of 3 is refused.
    if (used + 1 + length >= capacity)
        return false;
    directory[used++] = '\\';
    for (size_t i = 0; i < length; ++i)
        directory[used++] = DosUpper(component[i]);
    directory[used] = '\0';
    return true;
}

// A directory that is not the root begins with a backslash, so "\WORK" becomes "", the root.
void DropLastDosComponent(char* directory) {
    char* last = strrchr(directory, '\\');
    if (last != nullptr)
        *last = '\0';
}

}  // namespace

// Walks the path part by part, building the directory in place. In current directory "WORK",
// "..\plans\*.txt" starts from "\WORK", drops to "", and ends as "\PLANS" and "*.TXT". After a
// failure the outputs may be partly filled.
DosErrorCode SplitDosPath(const char* path, uint8_t currentDrive, const char* currentDirectory, size_t capacity,
                          uint8_t& drive, char* directory, char* name) {
    const char* at = path;
    drive = currentDrive;
    if (at[0] != '\0' && at[1] == ':') {
        char letter = DosUpper(at[0]);
        if (letter < 'A' || letter > 'Z')
            return DosError::PathNotFound;
        drive = static_cast<uint8_t>(letter - 'A');
        at += 2;
    }
    directory[0] = '\0';
    if (IsDosSeparator(*at)) {
        ++at;
    } else if (drive == currentDrive && currentDirectory[0] != '\0') {
        directory[0] = '\\';
        // Copied without a check: the limit on `currentDirectory` leaves room for the backslash
        // and the zero.
        strcpy(directory + 1, currentDirectory);
    }
    for (;;) {
        const char* end = at;
        while (*end != '\0' && !IsDosSeparator(*end))
            ++end;
        size_t length = static_cast<size_t>(end - at);
        // Only a part followed by a separator joins the directory, so a final ".." is answered as
        // the name.
        if (*end == '\0') {
            if (length >= capacity)
                return DosError::PathNotFound;
            for (size_t i = 0; i < length; ++i)
                name[i] = DosUpper(at[i]);
            name[length] = '\0';
            return DosError::None;
        }
        // An empty part, from two separators in a row, is neither dot case and fails as an invalid
        // name.
        if (length == 1 && at[0] == '.') {
        } else if (length == 2 && at[0] == '.' && at[1] == '.') {
            if (directory[0] == '\0')
                return DosError::PathNotFound;
            DropLastDosComponent(directory);
        } else if (!IsValidShortName(at, static_cast<unsigned>(length)) ||
                   !AppendDosComponent(directory, capacity, at, length)) {
            return DosError::PathNotFound;
        }
        at = end + 1;
    }
}
