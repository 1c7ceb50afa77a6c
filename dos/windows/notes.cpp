// Windows back end: may use the Win32 API's standard handles, console
// output and tick count, and the C library's formatting and string helpers.
//
// What the run tells its user on standard error beside the DOS program's
// own output, as the Linux build does: lines that name the program, the
// long name of a file whose DOS name is a short one, and the progress of a
// walk, rewritten in place on one line of a console. The progress line
// shows only where standard error is a console and once the walk has gone
// on for a second; any other line, and the end of the program, clear it
// first. Lines end with CR LF; a console is handed their characters, a file
// or pipe their bytes (UTF-8, names in WTF-8).
#include <stdio.h>
#include <string.h>
#include <wchar.h>

#include "dos/hostnotes.h"
#include "dos/platform.h"
#include "dos/windows/internal.h"

char HostProgramName[HostProgramNameCapacity] = "vosker";

namespace {

enum class Console : uint8_t { Unknown, Yes, No };

Console ErrorIsConsole = Console::Unknown;
ProgressTimer Progress;
unsigned Shown = 0;  // the characters of the progress line on the console

bool IsConsole(HANDLE handle) {
    DWORD mode;
    return GetConsoleMode(handle, &mode) != 0;
}

bool WriteBytes(HANDLE handle, const char* bytes, unsigned length) {
    while (length > 0) {
        DWORD written = 0;
        if (!WriteFile(handle, bytes, length, &written, nullptr) || written == 0)
            return false;
        bytes += written;
        length -= written;
    }
    return true;
}

bool WriteConsoleText(HANDLE handle, const char* bytes, unsigned length) {
    wchar_t text[1024];
    while (length > 0) {
        unsigned take = length < 400 ? length : 400;
        unsigned consumed = 0;
        unsigned units = BytesToConsole(bytes, take, text, sizeof text / sizeof text[0], consumed);
        // A character cut by the chunk's end goes with the next one.
        if (consumed == 0)
            consumed = take;
        DWORD written;
        if (units > 0 && !WriteConsoleW(handle, text, units, &written, nullptr))
            return false;
        bytes += consumed;
        length -= consumed;
    }
    return true;
}

bool WriteText(HANDLE handle, bool console, const char* bytes, unsigned length) {
    return console ? WriteConsoleText(handle, bytes, length) : WriteBytes(handle, bytes, length);
}

char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

// A host path as the user knows it: without the "\\?\" of the back end,
// and a network one as \\server\share.
void UserPath(const wchar_t* hostPath, char* bytes, unsigned capacity) {
    static wchar_t shown[HostPathCapacity];
    if (wcsncmp(hostPath, L"\\\\?\\UNC\\", 8) == 0) {
        shown[0] = L'\\';
        wcscpy(shown + 1, hostPath + 7);
    } else if (wcsncmp(hostPath, L"\\\\?\\", 4) == 0) {
        wcscpy(shown, hostPath + 4);
    } else {
        wcscpy(shown, hostPath);
    }
    if (!HostToBytes(shown, static_cast<unsigned>(wcslen(shown)), bytes, capacity))
        snprintf(bytes, capacity, "(a path too long to show)");
}

bool WriteHostText(DWORD standardHandle, const char* bytes, unsigned length) {
    HANDLE handle = GetStdHandle(standardHandle);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE)
        return false;
    bool console = IsConsole(handle);
    // Lines end with CR LF on Windows, whatever the text has.
    while (length > 0) {
        const char* end = static_cast<const char*>(memchr(bytes, '\n', length));
        unsigned line = end != nullptr ? static_cast<unsigned>(end - bytes) : length;
        if (line > 0 && !WriteText(handle, console, bytes, line))
            return false;
        if (end == nullptr)
            break;
        if (!WriteText(handle, console, "\r\n", 2))
            return false;
        bytes += line + 1;
        length -= line + 1;
    }
    return true;
}

void ClearProgress() {
    if (Shown == 0)
        return;
    Progress.Shown = false;
    char blank[160];
    unsigned length = Shown + 2 < sizeof blank ? Shown : static_cast<unsigned>(sizeof blank) - 2;
    blank[0] = '\r';
    memset(blank + 1, ' ', length);
    blank[length + 1] = '\r';
    Shown = 0;
    HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    WriteConsoleText(error, blank, length + 2);
}

void TellOnStandardError(const char* first, const char* second, const char* third) {
    ClearProgress();
    // One write for the whole line where it fits, so that lines of other
    // writers to the same output do not cut into it.
    static char line[2 * HostPathCapacity];
    snprintf(line, sizeof line, "%s%s%s\n", first, second, third);
    (void)WriteHostText(STD_ERROR_HANDLE, line, static_cast<unsigned>(strlen(line)));
}

void TellLongName(const char* dosName, const wchar_t* hostPath, bool always) {
    static char shown[3 * HostPathCapacity];
    UserPath(hostPath, shown, sizeof shown);
    // The host path spells the DOS one where only the case differs.
    bool plain = strlen(shown) == strlen(dosName);
    for (unsigned i = 0; plain && dosName[i] != '\0'; ++i)
        plain = Lower(dosName[i]) == Lower(shown[i]);
    if (plain && !always)
        return;
    TellOnStandardError(dosName, " is ", shown);
}

void Platform::TellHost(const char* line) {
    TellOnStandardError(HostProgramName, ": ", line);
}

namespace {

// Two disk files are one where their volume and index are. Where Windows
// cannot tell (two pipes; files whose handles may not read their identity,
// as Wine's standard handles) they count as one: the output then takes one
// write more a note.
bool SameOutput(HANDLE output, HANDLE errors) {
    if (output == nullptr || output == INVALID_HANDLE_VALUE || errors == nullptr || errors == INVALID_HANDLE_VALUE)
        return false;
    DWORD type = GetFileType(output);
    if (type != GetFileType(errors))
        return false;
    if (type == FILE_TYPE_PIPE)
        return true;
    if (type != FILE_TYPE_DISK)
        return false;
    BY_HANDLE_FILE_INFORMATION a, b;
    if (!GetFileInformationByHandle(output, &a) || !GetFileInformationByHandle(errors, &b))
        return true;
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
           a.nFileIndexLow == b.nFileIndexLow;
}

}  // namespace

// Asked once: the standard handles stay where the run started them.
bool Platform::NotesShareOutput() {
    static int shared = -1;
    if (shared < 0)
        shared = SameOutput(GetStdHandle(STD_OUTPUT_HANDLE), GetStdHandle(STD_ERROR_HANDLE));
    return shared == 1;
}

// A console's input has events besides keys (focus, mouse), so a console
// counts as one that will wait.
void Platform::TellBeforeInput(const char* line) {
    if (!IsConsole(GetStdHandle(STD_ERROR_HANDLE)) || IsConsole(GetStdHandle(STD_OUTPUT_HANDLE)) ||
        !IsConsole(GetStdHandle(STD_INPUT_HANDLE)))
        return;
    TellOnStandardError(HostProgramName, ": ", line);
}

void Platform::ShowProgress(uint32_t directories, uint32_t entries, uint32_t erased, bool dryRun) {
    if (ErrorIsConsole == Console::No)
        return;
    int64_t now = static_cast<int64_t>(GetTickCount64());
    switch (NextProgressStep(Progress, now)) {
    case ProgressStep::Started:
        ErrorIsConsole = IsConsole(GetStdHandle(STD_ERROR_HANDLE)) ? Console::Yes : Console::No;
        return;
    case ProgressStep::Wait:
        return;
    case ProgressStep::Draw:
        break;
    }
    // Back to the start of the line; a line shorter than the last leaves
    // nothing of it behind, as the counts only grow.
    char line[160] = "\r";
    unsigned length = 1 + FormatProgress(line + 1, sizeof line - 1, HostProgramName, directories, entries, erased,
                                         dryRun);
    if (!WriteConsoleText(GetStdHandle(STD_ERROR_HANDLE), line, length))
        return;
    Shown = length - 1;
    ProgressDrawn(Progress, now);
}
