// SPDX-License-Identifier: MIT
#pragma once

// The sample formats of I/Q recordings (sdr/iqfile.h), alone, for code that
// names a format without reading files.

namespace lmx::sdr {

enum class IqFormat { Cu8, Cs16, Cf32 };

} // namespace lmx::sdr
