// SPDX-License-Identifier: MIT
// What lmx23x6ctl and the stand-in show alike: foreign bytes, and frequencies
// in running text.

#include "registers/texts.h"

#include <gtest/gtest.h>
#include <string>

namespace lmx::tools {
namespace {

TEST(Escaped, LeavesPrintableAsciiAndEscapesEverythingElse) {
    const struct {
        std::string bytes;
        const char* shown;
    } cases[] = {
        {.bytes = "OK N 4000 pump on", .shown = "OK N 4000 pump on"},
        {.bytes = std::string("A\0B", 3), .shown = "A\\x00B"},
        {.bytes = "\x1b[2J", .shown = "\\x1b[2J"},
        {.bytes = "\r\n\t\x7f", .shown = "\\r\\n\\t\\x7f"},
        {.bytes = "\xff\xe9", .shown = "\\xff\\xe9"},
        {.bytes = "a\\x00", .shown = "a\\\\x00"},
        {.bytes = "a\\r", .shown = "a\\\\r"},
        {.bytes = "~ !", .shown = "~ !"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        EXPECT_EQ(escaped(c.bytes), c.shown);
    }
}

TEST(ShortMhzText, ShowsWholeHertzWithoutTrailingZeros) {
    const struct {
        double mhz;
        const char* text;
    } rows[] = {
        {.mhz = 1000.0, .text = "1000"},         {.mhz = 1000.1, .text = "1000.1"},
        {.mhz = 10.0 / 3.0, .text = "3.333333"}, {.mhz = 0.0000004, .text = "0"},
        {.mhz = -0.0000004, .text = "0"},        {.mhz = 0.0000006, .text = "0.000001"},
        {.mhz = -5.25, .text = "-5.25"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.mhz);
        EXPECT_EQ(shortMhzText(row.mhz), row.text);
    }
}

} // namespace
} // namespace lmx::tools
