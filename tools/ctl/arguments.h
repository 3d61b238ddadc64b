// SPDX-License-Identifier: MIT
#pragma once

// The command line of lmx23x6ctl, read into one Invocation: QCommandLineParser
// cuts it into options and words, a table of command forms says which options
// each command takes and needs, and numbers are read strictly
// (common/numbers.h), as the stand-in reads its own.

#include "common/numbers.h"
#include "registers/chip.h"
#include "registers/registers.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lmx::ctl {

// sysexits(3), plus 130 for a sweep stopped by Ctrl-C.
enum ExitStatus : int {
    kExitOk = 0,
    kExitUsage = 64,
    kExitDataErr = 65,
    kExitUnavailable = 69,
    kExitIoErr = 74,
    kExitTempFail = 75,
    kExitNoPerm = 77,
    kExitInterrupted = 130,
};

// One N line's time on the wire at 9600 baud (8 characters of 10 bits is
// 8.33 ms), rounded up: the shortest dwell of a sweep.
inline constexpr int kMinDwellMs = 9;

enum class Command { None, Ports, Set, Plan, Sweep, Monitor };

struct Invocation {
    Command command = Command::None;
    bool help = false;
    bool version = false;

    // Where the lines go: a port number as the panel numbers ports, or a path.
    std::optional<int> port;
    std::optional<std::string> device;
    bool dryRun = false;
    int waitMs = 300;
    bool json = false;

    double frefMHz = 0;
    double foutMHz = 0;
    // Every --fcomp in the order given; set and sweep take exactly one.
    std::vector<double> fcompsKHz;
    bool chargePump = true;
    LdPin ldPin = LdPin::None;
    bool negativePhaseDetector = false;
    bool update = false;
    bool store = false;

    // The part behind the module, whose rules set and sweep keep; with force
    // they send what the panel would, warning of every rule broken.
    Chip chip = kDefaultChip;
    bool force = false;

    double fromMHz = 0;
    double toMHz = 0;
    double stepMHz = 0;
    int dwellMs = 0;
};

using tools::numberText;
using tools::quoted;
using tools::strictNumber;
using tools::strictWhole;
using tools::UsageError;

// Reads the arguments after the program name.
[[nodiscard]] std::expected<Invocation, UsageError>
parseArguments(const std::vector<std::string>& args);

// The outputs of a sweep: from + i * step for i = 0, 1, ... up to the last one
// that does not pass `to`. When `to` is reached within rounding it is the last
// output, exactly. Only the count is worked out here; sweepOutput() gives each.
struct SweepSteps {
    double fromMHz = 0;
    double toMHz = 0;
    double stepMHz = 0;
    std::int64_t count = 0;
    bool endsOnTo = false;
};
[[nodiscard]] std::expected<SweepSteps, UsageError> sweepSteps(double fromMHz, double toMHz,
                                                               double stepMHz);
[[nodiscard]] double sweepOutput(const SweepSteps& steps, std::int64_t i);

// --help, and the first lines of it that a usage error points to.
[[nodiscard]] std::string helpText();

} // namespace lmx::ctl
