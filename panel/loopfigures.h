// SPDX-License-Identifier: MIT
#pragma once

// The loop's figures as the panel's windows write them: the setting that the
// panel's entries give the loop (N and the real comparison frequency, by the
// arithmetic of Set R and Set N), and each figure of lmx::analyseLoop() as a
// short text with its unit, in the same words in the Loop window, the plan's
// columns and what a screen reader is given for the plots.

#include "registers/loop.h"

#include <QString>

namespace lmx {

// The loop's setting for the panel's entries and the "Charge Pump 1mA" box:
// R and N as Set R and Set N work them out, and the comparison frequency that
// R really gives (Fref / R). An Error that says which entry to fix.
[[nodiscard]] Result<LoopSetting> loopSetting(const QString& fref, const QString& fout,
                                              const QString& fcomp, bool chargePump);

// Three significant figures in the unit that suits the size: "950 Hz",
// "10.2 kHz", "1 MHz"; "152 µs", "1.5 ms"; a figure that is not finite
// reads "—".
[[nodiscard]] QString frequencyText(double hz);
[[nodiscard]] QString durationText(double seconds);
// "49.2°", "2.1 dB", "42.1 ns", "-95.3 dBc/Hz".
[[nodiscard]] QString degreesText(double degrees);
[[nodiscard]] QString decibelText(double db);
[[nodiscard]] QString nanosecondsText(double ns);
[[nodiscard]] QString noiseText(double dbcPerHz);
// A plain number to three significant figures, no exponent and no trailing
// zeros: "0.145", "47.8", "1".
[[nodiscard]] QString significant(double value, int digits = 3);

// The hop as the figures name it: "a 1 MHz hop to within 1 kHz".
[[nodiscard]] QString hopText(const Hop& hop);

// What the phase detector's largest error in the hop means for the chip's
// digital lock detect, which goes high once the error stays under 15 ns and
// drops only above 30 ns.
[[nodiscard]] QString lockDetectText(double peakPhaseErrorNs);

} // namespace lmx
