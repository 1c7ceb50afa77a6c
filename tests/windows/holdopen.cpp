// A tool of the Windows tests, never shipped: opens the file named by its
// argument for reading with no sharing, as AutoCAD or an editor may hold
// ACAD.PGP, says "held" on standard output, and keeps it open until its
// standard input ends. Exit code 1 when the open fails.
#include <windows.h>

int wmain(int argc, wchar_t** argv) {
    if (argc != 2)
        return 1;
    HANDLE file = CreateFileW(argv[1], GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 1;
    DWORD done;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), "held\r\n", 6, &done, nullptr);
    char buffer[64];
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &done, nullptr) && done > 0) {
    }
    CloseHandle(file);
    return 0;
}
