// SPDX-License-Identifier: MIT
// The texts every face shows alike: foreign bytes, escaped and read back, and
// frequencies in running text.

#include "registers/texts.h"

#include <gtest/gtest.h>
#include <string>

namespace lmx {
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

TEST(Escaping, EveryByteReadsBackAndNoneBreaksTheLine) {
    std::string all;
    for (int b = 0; b < 256; ++b) {
        all += char(b);
    }
    const std::string text = escaped(all);
    for (const char c : text) {
        EXPECT_TRUE(c >= 0x20 && c < 0x7F) << "byte " << int(static_cast<unsigned char>(c));
    }
    EXPECT_EQ(unescaped(text), all);
    // A field may escape more than escaped() does.
    EXPECT_EQ(unescaped("a\\x20b"), "a b");
}

TEST(Escaping, RefusesEscapesThatEscapedCannotHaveWritten) {
    for (const char* text : {"\\", "a\\q", "\\x4", "\\xg0", "\\X41", "\\xA1"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(unescaped(text));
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
} // namespace lmx
