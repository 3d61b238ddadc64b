// SPDX-License-Identifier: MIT
#pragma once

// The sample formats of I/Q recordings (sdr/iqfile.h), alone, for code that
// names a format without reading files.

#include <array>
#include <string_view>

namespace lmx::sdr {

enum class IqFormat { Cu8, Cs16, Cf32 };

// The formats as the tools name them (lower case), the default first.
struct IqFormatName {
    IqFormat format;
    std::string_view name;
};
inline constexpr std::array<IqFormatName, 3> kIqFormatNames{{
    {.format = IqFormat::Cu8, .name = "cu8"},
    {.format = IqFormat::Cs16, .name = "cs16"},
    {.format = IqFormat::Cf32, .name = "cf32"},
}};

} // namespace lmx::sdr
