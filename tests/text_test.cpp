/*
 * Checks what the counted texts do when characters do not fit, and how they compare. Assign and
 * Append keep what fits and return false, while JoinPath is all or nothing and leaves its target
 * alone when it refuses. Comparison goes by bytes, so case counts.
 */
#include <gtest/gtest.h>

#include <string>

#include "dos/text.h"
#include "dos_checks.h"

namespace {

TEST(CountedText, StoringALongerTextKeepsItsFirstCharacters) {
    CountedText<5> text;
    EXPECT_FALSE(Assign(text, "ABCDEFG"));
    EXPECT_EQ(Str(text), "ABCDE");
    // A shorter text after a full one shows that nothing of ABCDE remains.
    EXPECT_TRUE(Assign(text, "XY"));
    EXPECT_EQ(Str(text), "XY");
}

TEST(CountedText, AppendingStopsAtTheCapacity) {
    CountedText<6> text = MakeText<6>("ABCD");
    EXPECT_FALSE(Append(text, "EFG"));
    EXPECT_EQ(Str(text), "ABCDEF");
    EXPECT_FALSE(AppendChar(text, 'Z'));
    EXPECT_EQ(Str(text), "ABCDEF");
}

TEST(CountedText, JoiningTextsCutsAt255) {
    LongText text = MakeText<MaxTextLength>(TextRef(std::string(250, 'a').c_str(), 250));
    EXPECT_EQ(text.Length, 250);
    // Five of the ten characters fit: 250 + 5 = 255.
    EXPECT_FALSE(Append(text, "0123456789"));
    EXPECT_EQ(text.Length, 255);
    EXPECT_EQ(Str(text).substr(250), "01234");
}

TEST(CountedText, JoinPathRefusesAPathThatWouldBeCut) {
    PathString path;
    std::string sixty(60, 'D');
    EXPECT_TRUE(JoinPath(path, "C:\\", TextRef(sixty.c_str(), 60), "\\*.BAK"));
    EXPECT_EQ(path.Length, 3 + 60 + 6);
    std::string seventy(70, 'D');
    // 3 + 70 + 6 = 79 still fits; the extra X further down makes 80 and is refused.
    EXPECT_TRUE(JoinPath(path, "C:\\", TextRef(seventy.c_str(), 70), "\\*.BAK"));
    EXPECT_EQ(path.Length, 79);
    path = MakeText<PathCapacity>("unchanged");
    EXPECT_FALSE(JoinPath(path, "C:\\", TextRef(seventy.c_str(), 70), "\\*.BAKX"));
    EXPECT_EQ(Str(path), "unchanged");
    EXPECT_TRUE(JoinPath(path, TextRef(seventy.c_str(), 70), "123456789"));
    EXPECT_EQ(path.Length, 79);
}

TEST(CountedText, ComparesByteForByte) {
    EXPECT_TRUE(TextEqual("PLAN.BAK", "PLAN.BAK"));
    EXPECT_FALSE(TextEqual("PLAN.BAK", "plan.bak"));
    EXPECT_FALSE(TextEqual("PLAN", "PLAN.BAK"));
    EXPECT_TRUE(TextStartsWith("TQ,TQ /N", "TQ,"));
    EXPECT_FALSE(TextStartsWith("TQ", "TQ,"));
    EXPECT_FALSE(TextStartsWith("tq,", "TQ,"));
    EXPECT_TRUE(TextEqual("\xE9\x80", "\xE9\x80"));
}

}  // namespace
