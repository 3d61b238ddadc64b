// SPDX-License-Identifier: MIT
#pragma once

// CPU time of this process, to tell an idle event loop from one that spins on
// a dead descriptor. Checks built on it use generous bounds: they catch a
// busy loop, not a slow machine.

namespace support {

// CPU seconds this process has used so far, all threads together.
[[nodiscard]] double processCpuSeconds();

// Runs the event loop for the given time; returns the CPU seconds it took.
[[nodiscard]] double cpuSecondsOfEventLoop(int milliseconds);

} // namespace support
