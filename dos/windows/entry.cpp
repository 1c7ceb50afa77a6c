// Windows back end: the process entry point. May use the Win32 API's
// command line, and its standard handles for the one message of a start
// that cannot go on.
#include <string.h>

#include "dos/program.h"
#include "dos/windows/internal.h"

namespace {

// The current directory has no place on a DOS drive.
constexpr int DriveProblemExitCode = 3;

void WriteProblem(const char* program, const char* problem) {
    HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    if (error == nullptr || error == INVALID_HANDLE_VALUE)
        return;
    DWORD written;
    const char* texts[] = {program, ": ", problem, "\r\n"};
    for (const char* text : texts)
        WriteFile(error, text, static_cast<DWORD>(strlen(text)), &written, nullptr);
}

// "/?" anywhere after the name asks for the help, as DOS's own commands
// take it; every other argument is ignored.
bool HelpAsked() {
    const wchar_t* line = GetCommandLineW();
    // The program's name, quoted or not, comes first.
    bool quoted = false;
    for (; *line != L'\0' && (quoted || (*line != L' ' && *line != L'\t')); ++line)
        if (*line == L'"')
            quoted = !quoted;
    for (; *line != L'\0'; ++line)
        if (line[0] == L'/' && line[1] == L'?')
            return true;
    return false;
}

}  // namespace

int main(int, char** argv) {
    if (HelpAsked())
        RunProgram(true);
    char problem[256];
    if (!StartWindowsDrives(problem, sizeof problem)) {
        const char* name = argv[0] != nullptr ? argv[0] : "program";
        for (const char* at = name; *at != '\0'; ++at)
            if (*at == '\\' || *at == '/')
                name = at + 1;
        WriteProblem(name, problem);
        return DriveProblemExitCode;
    }
    RunProgram(false);
}
