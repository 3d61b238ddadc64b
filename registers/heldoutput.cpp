// SPDX-License-Identifier: MIT
#include "registers/heldoutput.h"

#include "registers/setup.h"
#include "registers/texts.h"
#include "registers/wire.h"

#include <cmath>

namespace lmx {

namespace {

// Frequencies in a note: to the hertz (or the millihertz for kHz), with no
// trailing zeros.
std::string rounded(double value, double unitsPerStep) {
    return decimalText(std::round(value * unitsPerStep) / unitsPerStep);
}

} // namespace

std::optional<std::string> heldOutputNote(double frefMHz, double fcompKHz, double foutMHz,
                                          std::string_view rText, std::string_view nText) {
    const auto frequency = [](double v) { return std::isfinite(v) && v > 0; };
    if (!frequency(frefMHz) || !frequency(fcompKHz) || !frequency(foutMHz)) {
        return std::nullopt;
    }
    // The held texts read once: R as the module takes it, N as the chip
    // decodes the word.
    const auto rHeld = registerTextValue(rText);
    const auto nWord = registerTextValue(nText);
    const auto entries =
        computeSetting({.frefMHz = frefMHz, .fcompKHz = fcompKHz, .foutMHz = foutMHz});
    if (!rHeld || !nWord || !entries || !entries->realOutputMHz) {
        return std::nullopt;
    }
    const std::uint32_t r = *rHeld;
    const std::int32_t n = decodeNWord(*nWord).n;
    const auto held = realOutputOf(frefMHz, r, n);
    if (!held || std::fabs(*held - *entries->realOutputMHz) * 1e6 < 1.0) {
        return std::nullopt;
    }
    // The entries' R as its text carries it, as the module would take it.
    const bool rStale = r != registerTextValue(entries->r.text).value_or(0);
    const bool nStale = n != decodeNWord(static_cast<std::uint32_t>(entries->nWord.value)).n;

    std::string note = "The module runs at " + rounded(*held, 1e6) + " MHz: ";
    const double heldCompKHz = frefMHz * 1000.0 / r;
    const std::string rFor = "R was set for " + rounded(heldCompKHz, 1e3) + " kHz";
    // Both stale: N was worked out with that R, at its comparison frequency,
    // not at the one typed since. Only N stale: at the one typed, as R is.
    const double nCompKHz = rStale ? heldCompKHz : fcompKHz;
    const std::string nFor = rounded(static_cast<double>(n) * nCompKHz / 1000.0, 1e6) + " MHz";
    if (rStale && nStale) {
        note += rFor + " and N for " + nFor + ". Press Set R, then Set N.";
    } else if (rStale) {
        note += rFor + ". Press Set R, then Set N.";
    } else {
        note += "N was set for " + nFor + ". Press Set N.";
    }
    return note;
}

} // namespace lmx
