/*
 * Checks a table of DOS attribute bytes against two functions: EraseBarOf, which names what bars
 * an erase, and EraseRule, which gives the resulting error code.
 */
#include <gtest/gtest.h>

#include "dos/erase_rule.h"

namespace {

TEST(EraseRule, KeepsReadOnlyFilesDirectoriesAndVolumeLabelsAlone) {
    using namespace Attribute;
    const struct {
        uint8_t Attributes;
        EraseBar Bar;
    } cases[] = {
        {0, EraseBar::None},
        {Archive, EraseBar::None},
        {Hidden | System | Archive, EraseBar::None},
        {ReadOnly, EraseBar::ReadOnly},
        {ReadOnly | Hidden | System | Archive, EraseBar::ReadOnly},
        {Directory, EraseBar::Directory},
        // A read-only directory is a directory first: no file is kept.
        {Directory | ReadOnly, EraseBar::Directory},
        {Directory | Hidden | System, EraseBar::Directory},
        {VolumeLabel, EraseBar::VolumeLabel},
        {VolumeLabel | ReadOnly | Archive, EraseBar::VolumeLabel},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EraseBarOf(c.Attributes), c.Bar) << int(c.Attributes);
        // The expected error is derived from the bar, so the two functions cannot drift apart:
        // Hidden | System | Archive expects None from both, while ReadOnly expects AccessDenied.
        EXPECT_EQ(EraseRule(c.Attributes), c.Bar == EraseBar::None ? DosError::None : DosError::AccessDenied)
            << int(c.Attributes);
    }
}

}  // namespace
