// SPDX-License-Identifier: MIT
#pragma once

// lmx23x6ctl's check of what the module really puts out, from the command
// line to a report: the plan from --expect or from the setup, then the SDR of
// --sdr (receiver.h) or the recording of --iq, measured and judged
// (checkreport.h). set and sweep --check open their SDR here too.

#include "checkreport.h"
#include "receiver.h"
#include "registers/setup.h"
#include "results.h"
#include "sdr/iqformat.h"

#include <expected>
#include <span>
#include <string>

namespace lmx::ctl {

// The plan for a setup, from the shared model (registers/setup.h): the real
// output of the registers as sent, and Fref / R as sent.
[[nodiscard]] OrExit<CheckPlan> checkPlanFor(const Setup& setup);

// A recording: split into captures (sdr::captureLengthFor) and judged as the
// SDR's would be; the recording was tuned to centerHz.
[[nodiscard]] OrExit<CheckReport> checkRecording(const std::string& path, sdr::IqFormat format,
                                                 double sampleRateHz, double centerHz,
                                                 const CheckPlan& plan,
                                                 const CheckSettings& settings);

// What the command line asks of a check: the settings of --sdr-ppm and
// --tolerance (the setup is the invocation's).
[[nodiscard]] CheckSettings checkSettingsOf(const Invocation& inv);

// set and sweep --check: the SDR of --sdr, refused unless it can tune for
// every plan given.
[[nodiscard]] OrExit<Receiver> openReceiverFor(const Invocation& inv,
                                               std::span<const CheckPlan> plans);

// check: the plan (--expect, or --fref, --fcomp and --fout), then the SDR of
// --sdr or the recording of --iq, measured and judged.
[[nodiscard]] OrExit<CheckReport> checkResult(const Invocation& inv);

} // namespace lmx::ctl
