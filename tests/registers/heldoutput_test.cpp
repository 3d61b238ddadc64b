// SPDX-License-Identifier: MIT
#include "registers/heldoutput.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace lmx {
namespace {

TEST(HeldOutput, AStaleRegisterIsToldWithTheOutputAndWhatToPress) {
    struct Case {
        const char* why;
        double fref, fcomp, fout;
        const char* r;
        const char* n;
        std::optional<std::string> note;
    };
    const Case cases[] = {
        {.why = "R set at 250 kHz, comparison typed as 200, N set after it",
         .fref = 10,
         .fcomp = 200,
         .fout = 1000,
         .r = "0028",
         .n = "41388",
         .note = "The module runs at 1250 MHz: R was set for 250 kHz. Press Set R, then Set N."},
        {.why = "both set for the entries",
         .fref = 10,
         .fcomp = 250,
         .fout = 1000,
         .r = "0028",
         .n = "40FA0",
         .note = std::nullopt},
        {.why = "the same output on another comparison frequency is no difference",
         .fref = 10,
         .fcomp = 200,
         .fout = 1000,
         .r = "0028",
         .n = "40FA0",
         .note = std::nullopt},
        {.why = "the charge pump alone changes no output",
         .fref = 10,
         .fcomp = 250,
         .fout = 1000,
         .r = "0028",
         .n = "00FA0",
         .note = std::nullopt},
        {.why = "output typed anew, N not yet set",
         .fref = 10,
         .fcomp = 250,
         .fout = 1100,
         .r = "0028",
         .n = "40FA0",
         .note = "The module runs at 1000 MHz: N was set for 1000 MHz. Press Set N."},
        {.why = "reference changed after both were set",
         .fref = 20,
         .fcomp = 250,
         .fout = 1000,
         .r = "0028",
         .n = "40FA0",
         .note = "The module runs at 2000 MHz: R was set for 500 kHz. Press Set R, then Set N."},
        {.why = "comparison changed and the output too",
         .fref = 10,
         .fcomp = 200,
         .fout = 1100,
         .r = "0028",
         .n = "40FA0",
         // N 4000 was set at R's 250 kHz for 1000 MHz, not at the 200 typed since.
         .note = "The module runs at 1000 MHz: R was set for 250 kHz and N for 1000 MHz. Press "
                 "Set R, then Set N."},
        {.why = "R box cleared: nothing held to compare",
         .fref = 10,
         .fcomp = 200,
         .fout = 1000,
         .r = "",
         .n = "41388",
         .note = std::nullopt},
        {.why = "R of 0 puts out nothing",
         .fref = 10,
         .fcomp = 250,
         .fout = 1000,
         .r = "0000",
         .n = "40FA0",
         .note = std::nullopt},
        {.why = "an entry that is no frequency",
         .fref = 0,
         .fcomp = 250,
         .fout = 1000,
         .r = "0028",
         .n = "40FA0",
         .note = std::nullopt},
        {.why = "below 1 Hz is no difference: 12.8 MHz at 250 kHz both ways",
         .fref = 12.8,
         .fcomp = 250,
         .fout = 1000,
         .r = "0033",
         .n = "40FA0",
         .note = std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(heldOutputNote(c.fref, c.fcomp, c.fout, c.r, c.n), c.note);
    }
}

} // namespace
} // namespace lmx
