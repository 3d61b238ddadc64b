// SPDX-License-Identifier: MIT
#pragma once

// The chip's rules as the parts' datasheet gives them, written apart from
// lmx::checkSetting so that tests and the fuzz target have something
// independent to hold it to. Plain C++ with no test framework: the fuzz build
// (clang, no Qt, no GoogleTest) includes it too.
//
// The R counter takes 3..16383. A part's P/(P+1) prescaler splits N into
// B = N div P of 3..8191 and A = N mod P of at most B (A < P follows from the
// division, and P ≤ 32 keeps it within 5 bits), with N below the charge-pump
// bit. The output must be within the part's highest input when it is known.
// Under Any, some part must take the setting.

#include "registers/chip.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace support {

struct ModelPart {
    lmx::Chip chip;
    std::int64_t prescaler;    // P
    std::int64_t maxOutputMHz; // highest RF input
};

inline constexpr std::array<ModelPart, 3> kModelParts{{
    {.chip = lmx::Chip::Lmx2306, .prescaler = 8, .maxOutputMHz = 550},
    {.chip = lmx::Chip::Lmx2316, .prescaler = 32, .maxOutputMHz = 1200},
    {.chip = lmx::Chip::Lmx2326, .prescaler = 32, .maxOutputMHz = 2800},
}};

// The 14-bit R counter and the 4-digit hexadecimal R text.
inline constexpr std::int64_t kModelRCounterMin = 3;
inline constexpr std::int64_t kModelRCounterMax = 16383;
inline constexpr std::int64_t kModelRTextMax = 65535;
// The 18 bits of N below the charge-pump bit.
inline constexpr std::int64_t kModelNMax = 262143;

// nullptr for Any.
[[nodiscard]] constexpr const ModelPart* modelPart(lmx::Chip chip) {
    for (const ModelPart& part : kModelParts) {
        if (part.chip == chip) {
            return &part;
        }
    }
    return nullptr;
}

// R and N are of any integer type wide enough for the caller's values (the
// planner's tests use __int128).
template <class Int> [[nodiscard]] constexpr bool modelRCounterTakes(Int r) {
    return r >= kModelRCounterMin && r <= kModelRCounterMax;
}

// Whether the part's prescaler can make N: B and A within their counters.
template <class Int> [[nodiscard]] constexpr bool modelCountersTake(const ModelPart& part, Int n) {
    if (n < 1 || n > kModelNMax) {
        return false;
    }
    const auto b = n / part.prescaler;
    const auto a = n % part.prescaler;
    return b >= 3 && b <= 8191 && a <= b;
}

// An output that is not known (NaN, infinite) breaks no output rule.
[[nodiscard]] inline bool modelWithinInput(const ModelPart& part, double outputMHz) {
    return !std::isfinite(outputMHz) || outputMHz <= static_cast<double>(part.maxOutputMHz);
}

// withinInput(const ModelPart&) says whether the output is within the part's
// highest input, in whatever arithmetic the caller keeps the output.
template <class R, class N, class WithinInput>
[[nodiscard]] constexpr bool modelChipTakes(lmx::Chip chip, R r, N n,
                                            const WithinInput& withinInput) {
    if (!modelRCounterTakes(r)) {
        return false;
    }
    return std::any_of(kModelParts.begin(), kModelParts.end(), [&](const ModelPart& part) {
        return (chip == lmx::Chip::Any || chip == part.chip) && modelCountersTake(part, n) &&
               withinInput(part);
    });
}

template <class R, class N>
[[nodiscard]] bool modelChipTakes(lmx::Chip chip, R r, N n, double outputMHz) {
    return modelChipTakes(chip, r, n,
                          [&](const ModelPart& part) { return modelWithinInput(part, outputMHz); });
}

} // namespace support
