// SPDX-License-Identifier: MIT
#pragma once

// The module's phase-locked loop as a linear model: the VCO gain, the
// charge-pump current that the "Charge Pump 1mA" box chooses, and the passive
// loop filter on the module (2nd order: C1, C2, R2; 3rd order: also R3, C3).
//
// From a description and a setting (N and the real comparison frequency) it
// works out what the registers alone cannot say: the loop bandwidth and phase
// margin, the closed-loop bandwidth and peaking, the lock time of a hop
// (integrated from the filter's state after the step), the phase detector's
// largest time error during it, and the in-band noise where a normalised
// floor is given. It also designs a filter for a wanted bandwidth and phase
// margin, exactly and rounded to parts one can buy.
//
// Beside it, the description's text form: "key = value" lines with a format
// number, which reads back to the same description, as a setup's does.
//
// Pure C++: no Qt, no files. Every function is a pure function of its
// arguments; errors are values whose message names what to change.

#include "registers/registers.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lmx {

enum class FilterOrder { Second = 2, Third = 3 };

// Component values in the units an engineer writes them in.
struct LoopFilter {
    FilterOrder order = FilterOrder::Second;
    double c1nF = 0;
    double c2nF = 0;
    double r2kOhm = 0;
    double c3nF = 0;   // third order only
    double r3kOhm = 0; // third order only

    friend bool operator==(const LoopFilter&, const LoopFilter&) = default;
};

struct LoopDescription {
    double kvcoMHzPerV = 0;
    // The charge-pump current for each state of the "Charge Pump 1mA" box;
    // none where it is not known, and then that state is not analysed.
    std::optional<double> icpCheckedMA{1.0};
    std::optional<double> icpUncheckedMA{};
    LoopFilter filter{};
    // The normalised phase-noise floor in dBc/Hz at 1 Hz; none unless given.
    std::optional<double> pn1HzDbc{};

    friend bool operator==(const LoopDescription&, const LoopDescription&) = default;
};

// One setting of the loop: N as the N register carries it, the comparison
// frequency the phase detector really runs at (Fref / R), and the box.
struct LoopSetting {
    double n = 0;
    double fcompHz = 0;
    bool chargePump = true;
};

// A hop: the output steps by stepMHz (the new N takes effect at t = 0) and is
// locked once it stays within toleranceHz of its new frequency.
struct Hop {
    double stepMHz = 1.0;
    double toleranceHz = 1000.0;
};

struct LoopAnalysis {
    double n = 0;
    double fcompHz = 0;
    double icpMA = 0;
    double bandwidthHz = 0;    // open-loop gain crosses 1
    double phaseMarginDeg = 0; // at that frequency
    double closedLoop3dBHz = 0;
    double peakingDb = 0;      // closed-loop peak above its low-frequency gain
    Hop hop{};
    // none when the output never stays within the tolerance (an unstable loop)
    std::optional<double> lockTimeS{};
    double peakPhaseErrorNs = 0; // largest phase-detector time error in the hop
    std::optional<double> inbandNoiseDbcHz{};
    // Each says what to change: a margin under 30 degrees, a bandwidth above a
    // tenth of the comparison frequency.
    std::vector<std::string> warnings;
};

// The current the box chooses, or an Error that says which entry is missing.
[[nodiscard]] Result<double> chargePumpMA(const LoopDescription& loop, bool chargePump);

// An Error when the description or the setting cannot be analysed (a missing
// current for the box's state, a value that is not above 0, N or Fcomp not
// above 0); its message says what is missing.
[[nodiscard]] Result<LoopAnalysis> analyseLoop(const LoopDescription& loop, const LoopSetting& setting,
                                               const Hop& hop = {});

// For the plots: open-loop gain (dB) and phase (degrees) at frequencies spaced
// evenly on a log axis, and the output's offset from its new frequency (Hz)
// against time (s) after the hop, up to a little past the lock time.
struct BodePoint {
    double hz = 0;
    double gainDb = 0;
    double phaseDeg = 0;
};
struct HopPoint {
    double seconds = 0;
    double offsetHz = 0;
};
[[nodiscard]] Result<std::vector<BodePoint>> openLoopResponse(const LoopDescription& loop,
                                                              const LoopSetting& setting, double fromHz,
                                                              double toHz, int points);
[[nodiscard]] Result<std::vector<HopPoint>> hopResponse(const LoopDescription& loop, const LoopSetting& setting,
                                                        const Hop& hop, int points);

// Banerjee's method for passive 2nd and 3rd order filters.
struct DesignRequest {
    double bandwidthHz = 0;
    double phaseMarginDeg = 0;
    FilterOrder order = FilterOrder::Second;
    double gamma = 1.0;  // the book's usual default
    double t31 = 0.6;    // T3/T1, third order only; the book's usual default
    double kvcoMHzPerV = 0;
    double icpMA = 0;
    double n = 0;        // for a band: sqrt(Nmin * Nmax)
    double fcompHz = 0;
};
struct LoopDesign {
    LoopFilter exact;
    LoopFilter rounded;            // E12 capacitors, E24 resistors
    double roundedBandwidthHz = 0; // the rounded filter analysed again
    double roundedPhaseMarginDeg = 0;
};
[[nodiscard]] Result<LoopDesign> designLoop(const DesignRequest& request);

// The text form, LF line ends, numbers as the shortest plain decimal that
// reads back to the same double; unknown entries are left out.
inline constexpr int kLoopFormat = 1;
[[nodiscard]] std::string loopText(const LoopDescription& loop);
// Refuses missing, zero, negative and non-numeric values and an order that
// does not match the parts given, naming the line and the field.
[[nodiscard]] Result<LoopDescription> parseLoopText(std::string_view text);

} // namespace lmx
