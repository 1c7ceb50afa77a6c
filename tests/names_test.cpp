/*
 * Two tables of names drive two tests, one of the check for valid 8.3 names and one of wildcard
 * matching. Each row holds its input and the expected answer, so a new rule needs only a new row.
 * EXPECT_EQ lets the loop go on after a failing row.
 */
#include <gtest/gtest.h>

#include <string.h>

#include "dos/names.h"

namespace {

struct NameCase {
    const char* Name;
    bool Valid;
};

// Lower case and bytes above 0x7F are valid. The long punctuation row fails on length alone, with
// 15 characters before the dot; the row after it has 7 and 3.
constexpr NameCase ShortNameCases[] = {
    {"PLAN.BAK", true},      {"plan.bak", true},      {"A", true},           {"ABCDEFGH.ABC", true},
    {"TEMP.PG$", true},      {"{}~!#%&'()-@^_`.X", false}, {"{}~!#%&.'()", true}, {"\xE9T\xE9.BAK", true},
    {"ABCDEFGHI", false},    {"ABCDEFGHI.BAK", false}, {"PLAN.BAKUP", false}, {"PLAN.", false},
    {".profile", false},     {".", false},            {"..", false},         {"", false},
    {"A B.BAK", false},      {"A.B.C", false},        {"A*.BAK", false},     {"A?.BAK", false},
    {"A\\B", false},         {"A:B", false},          {"A+B", false},        {"A\x01", false},
    {"x.bak.old", false},    {"report.bakup", false}, {"A=B.C", false},      {"A,B", false},
};

TEST(ShortNames, WhichHostNamesAreValidEightDotThreeNames) {
    for (const NameCase& c : ShortNameCases)
        EXPECT_EQ(IsValidShortName(c.Name, static_cast<unsigned>(strlen(c.Name))), c.Valid) << c.Name;
}

struct MatchCase {
    const char* Pattern;
    const char* Name;
    bool Matches;
};

constexpr MatchCase MatchCases[] = {
    {"*.BAK", "PLAN.BAK", true},    {"*.bak", "PLAN.BAK", true},     {"*.BAK", "plan.bak", true},
    {"*.BAK", "PLAN.BAX", false},   {"*.BAK", "PLAN", false},        {"*.BAK", "PLAN.BA", false},
    {"*.*", "PLAN", true},          {"*.*", "PLAN.BAK", true},       {"*.*", ".", true},
    {"*.*", "..", true},            {"*.BAK", ".", false},           {"*", "PLAN", true},
    {"*", "PLAN.BAK", false},       {"P?AN.*", "PLAN.X", true},      {"PLAN?.BAK", "PLAN.BAK", true},
    {"PL*N.BAK", "PLOT.BAK", true}, {"???.BAK", "PLAN.BAK", false},  {"????????.???", "A.B", true},
    {"PLAN.B?K", "PLAN.BAK", true}, {"PLAN.B*", "PLAN.B", true},     {"ABCDEFGHIJ.BAK", "ABCDEFGH.BAK", true},
    {"*.BAKUP", "X.BAK", true},     {"\xE9*.*", "\xE9T\xE9", true},  {"\xE9*.*", "\xC9T\xC9", false},
};

TEST(Wildcards, MatchAsDosMatchesEightDotThreeNames) {
    for (const MatchCase& c : MatchCases)
        EXPECT_EQ(WildcardMatches(c.Pattern, static_cast<unsigned>(strlen(c.Pattern)), c.Name,
                                  static_cast<unsigned>(strlen(c.Name))),
                  c.Matches)
            << c.Pattern << " against " << c.Name;
}

}  // namespace
