// A tool of the Windows tests, never shipped: writes the short name that
// Windows itself gives the last part of the path named by its argument
// (GetShortPathNameW), in UTF-8; exit code 1 when it gives none.
#include <windows.h>

int wmain(int argc, wchar_t** argv) {
    if (argc != 2)
        return 1;
    wchar_t path[4096];
    DWORD length = GetShortPathNameW(argv[1], path, 4096);
    if (length == 0 || length >= 4096)
        return 1;
    const wchar_t* name = path;
    for (const wchar_t* at = path; *at != L'\0'; ++at)
        if (*at == L'\\')
            name = at + 1;
    char bytes[1024];
    int count = WideCharToMultiByte(CP_UTF8, 0, name, -1, bytes, sizeof bytes, nullptr, nullptr);
    if (count <= 1)
        return 1;
    DWORD done;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), bytes, static_cast<DWORD>(count - 1), &done, nullptr);
    return 0;
}
