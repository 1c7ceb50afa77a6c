/*
 * Runs CenterText over a table of texts, fills and widths: an odd number of fills puts the extra
 * one on the right, and a text as long as the width or longer comes back whole.
 */
#include <gtest/gtest.h>

#include <string>

#include "vosker/remover.h"

namespace {

TEST(CenterText, CentresWithTheExtraFillOnTheRight) {
    // In the first case 79 - 20 leaves 59 fills, so 29 go left and 30 right.
    const struct {
        std::string Text;
        char Fill;
        uint8_t Width;
        std::string Expected;
    } cases[] = {
        {std::string(20, 'x'), ' ', 79, std::string(29, ' ') + std::string(20, 'x') + std::string(30, ' ')},
        {std::string(19, 'x'), '*', 20, std::string(19, 'x') + "*"},
        {"", '-', 5, "-----"},
        {"AB", '.', 6, "..AB.."},
        {"ABC", ' ', 0, "ABC"},
        {"ABCDEF", ' ', 4, "ABCDEF"},
        {"ABCD", ' ', 4, "ABCD"},
        {std::string(255, 'y'), ' ', 255, std::string(255, 'y')},
        {"X", ' ', 255, std::string(127, ' ') + "X" + std::string(127, ' ')},
    };
    for (const auto& c : cases) {
        LongText centred = CenterText(TextRef(c.Text.data(), static_cast<unsigned>(c.Text.size())), c.Fill, c.Width);
        EXPECT_EQ(std::string(centred.Chars, centred.Length), c.Expected) << "\"" << c.Text << "\" in " << int(c.Width);
    }
}

}  // namespace
