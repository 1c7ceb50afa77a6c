// A test of the Windows build, run under Wine by the Windows suite: the
// back end's conversions between the DOS layer's bytes (WTF-8) and UTF-16,
// and of the programs' output for the console. Writes each case that fails
// and ends with exit code 1, else writes "ok".
#include <stdio.h>
#include <string.h>
#include <wchar.h>

#include "dos/windows/internal.h"

namespace {

int Failures = 0;

void Check(bool passed, const char* what) {
    if (!passed) {
        printf("failed: %s\n", what);
        ++Failures;
    }
}

}  // namespace

int main() {
    // Host names to bytes and back: one spelling each, unpaired surrogates
    // included, so that two host names never share a DOS name's bytes.
    const struct {
        const wchar_t* Host;
        const char* Bytes;
    } names[] = {
        {L"plan.bak", "plan.bak"},
        {L"caf\x00E9.bak", "caf\xC3\xA9.bak"},
        {L"\x20AC", "\xE2\x82\xAC"},
        {L"\xD83D\xDE00", "\xF0\x9F\x98\x80"},
        {L"a\xD800" L"b", "a\xED\xA0\x80" "b"},
        {L"\xDC00", "\xED\xB0\x80"},
    };
    for (const auto& name : names) {
        char bytes[64];
        Check(HostToBytes(name.Host, static_cast<unsigned>(wcslen(name.Host)), bytes, sizeof bytes) &&
                  strcmp(bytes, name.Bytes) == 0,
              name.Bytes);
        wchar_t host[64];
        Check(BytesToHost(name.Bytes, host, 64) && wcscmp(host, name.Host) == 0, name.Bytes);
    }
    // Bytes that no host name gives are no name.
    const char* refused[] = {"\xC0\xAF", "\xE0\x80\xAF", "\xFF", "\xC3", "\xED\xA0\xBD\xED\xB8\x80", "\xF4\x90\x80\x80"};
    for (const char* bytes : refused) {
        wchar_t host[64];
        Check(!BytesToHost(bytes, host, 64), "a spelling that no host name gives is refused");
    }
    // The console: characters as their UTF-8 spells them, '?' for a byte
    // that begins none, and a character cut by the end left for later.
    const struct {
        const char* Bytes;
        const wchar_t* Shown;
        unsigned Consumed;
    } console[] = {
        {"Erasing C:\\CAF\xC3\xA9.BAK\r\n", L"Erasing C:\\CAF\x00E9.BAK\r\n", 22},
        {"\xFF" "A", L"?A", 2},
        {"\xC3(", L"?(", 2},
        {"\xED\xA0\x80", L"?", 3},
        {"ab\xC3", L"ab", 2},
        {"ab\xF0\x9F\x98", L"ab", 2},
        {"\xF0\x9F\x98\x80", L"\xD83D\xDE00", 4},
        {"\x80" "b", L"?b", 2},
    };
    for (const auto& c : console) {
        wchar_t shown[64];
        unsigned consumed = 0;
        unsigned count = static_cast<unsigned>(strlen(c.Bytes));
        unsigned units = BytesToConsole(c.Bytes, count, shown, 64, consumed);
        Check(units == wcslen(c.Shown) && wmemcmp(shown, c.Shown, units) == 0 && consumed == c.Consumed, c.Bytes);
    }
    if (Failures == 0)
        printf("ok\n");
    return Failures == 0 ? 0 : 1;
}
