// For the tests that call the DOS services layer directly: counted texts
// from and to C++ strings, and assertions on DOS error codes that print a
// code with its name ("5 (access denied)") when they fail.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "dos/dos.h"
#include "dos/text.h"

// A zero-terminated string as a counted-text view.
inline TextRef Z(const char* text) {
    unsigned length = 0;
    while (text[length] != '\0')
        ++length;
    return TextRef(text, length);
}

inline std::string Str(TextRef text) {
    return std::string(text.Chars, text.Length);
}

struct DosCode {
    DosErrorCode Code;
};
inline bool operator==(DosCode a, DosCode b) {
    return a.Code == b.Code;
}
inline void PrintTo(DosCode code, std::ostream* out) {
    *out << code.Code << " (" << DosErrorName(code.Code) << ")";
}
#define EXPECT_DOS(actual, expected) EXPECT_EQ(DosCode{static_cast<DosErrorCode>(actual)}, DosCode{expected})
#define ASSERT_DOS(actual, expected) ASSERT_EQ(DosCode{static_cast<DosErrorCode>(actual)}, DosCode{expected})
