// SPDX-License-Identifier: MIT
#include "check.h"

#include "arguments.h"
#include "sdr/iqfile.h"

namespace lmx::ctl {

OrExit<CheckPlan> checkPlanFor(const Setup& setup) {
    const auto setting = computeSetting(setup);
    if (!setting) {
        return std::unexpected(Exit{kExitDataErr, setting.error().message});
    }
    if (!setting->realOutputMHz || !setting->realComparisonKHz) {
        return std::unexpected(Exit{kExitDataErr, "R is 0: the module has no output to measure"});
    }
    return CheckPlan{.outputMHz = *setting->realOutputMHz, .fcompKHz = *setting->realComparisonKHz};
}

OrExit<CheckReport> checkRecording(const std::string& path, sdr::IqFormat format,
                                   double sampleRateHz, double centerHz, const CheckPlan& plan,
                                   const CheckSettings& settings) {
    // Up to 16 usual captures; a longer recording's rest is left unread.
    const auto samples = sdr::readIqFile(path, format, 16 * kCaptureLength);
    if (!samples) {
        return std::unexpected(Exit{kExitIoErr, samples.error() +
                                                    "; give --iq the path of a recording file you "
                                                    "can read"});
    }
    if (samples->size() < 64) {
        return std::unexpected(Exit{kExitDataErr, path + " holds " +
                                                      std::to_string(samples->size()) +
                                                      " samples; a capture needs at least 64"});
    }
    const std::size_t length = sdr::captureLengthFor(samples->size());
    const sdr::Target target = checkTarget(plan, settings);
    sdr::Analyzer analyzer(length);
    std::vector<sdr::TimedMeasurement> captures;
    for (std::size_t start = 0; start + length <= samples->size(); start += length) {
        const std::span<const sdr::Sample> capture(samples->data() + start, length);
        captures.push_back({analyzer.measure({capture, sampleRateHz, centerHz}, target),
                            double(start) / sampleRateHz});
    }
    return CheckReport{.judgement = sdr::judge(captures, target.carrierHz, settings.tolerancePpm),
                       .source = path,
                       .centerHz = centerHz,
                       .sampleRateHz = sampleRateHz,
                       .captureLength = length};
}

CheckSettings checkSettingsOf(const Invocation& inv) {
    return {.sdrPpm = inv.sdrPpm, .tolerancePpm = inv.tolerancePpm};
}

OrExit<Receiver> openReceiverFor(const Invocation& inv, std::span<const CheckPlan> plans) {
    if (!inv.sdr) {
        return std::unexpected(
            Exit{kExitUsage, "--check needs --sdr with the SoapySDR device string of the SDR, "
                             "such as --sdr driver=rtlsdr"});
    }
    auto receiver = Receiver::open(*inv.sdr);
    if (!receiver) {
        return std::unexpected(receiver.error());
    }
    for (const CheckPlan& plan : plans) {
        if (auto far = receiver->reaches(plan, checkSettingsOf(inv))) {
            return std::unexpected(*far);
        }
    }
    return receiver;
}

OrExit<CheckReport> checkResult(const Invocation& inv) {
    if (inv.sdr.has_value() == inv.iq.has_value()) {
        return std::unexpected(
            Exit{kExitUsage, "check needs either --sdr ARGS (an SDR) or --iq FILE (a recording)"});
    }
    CheckPlan plan;
    if (inv.expectMHz) {
        plan.outputMHz = *inv.expectMHz;
        if (inv.gave(Option::Fcomp)) {
            plan.fcompKHz = inv.setup.fcompKHz;
        }
    } else if (inv.setup.frefMHz.value_or(0) > 0 && inv.setup.foutMHz.value_or(0) > 0 &&
               inv.gave(Option::Fcomp)) {
        auto made = checkPlanFor(inv.setup);
        if (!made) {
            return std::unexpected(made.error());
        }
        plan = *made;
    } else {
        return std::unexpected(
            Exit{kExitUsage, "check needs the output to look for: --expect MHZ, or --fref, --fcomp "
                             "and --fout for the real output of that setting"});
    }
    if (!(plan.outputMHz > 0)) {
        return std::unexpected(Exit{kExitUsage, "--expect needs an output above 0 MHz"});
    }
    if (inv.iq) {
        if (!(inv.rateHz > 0) || !(inv.centerHz > 0)) {
            return std::unexpected(
                Exit{kExitUsage, "--iq needs the recording's --rate HZ and --center HZ (above 0)"});
        }
        return checkRecording(*inv.iq, inv.iqFormat, inv.rateHz, inv.centerHz, plan,
                              checkSettingsOf(inv));
    }
    auto receiver = Receiver::open(*inv.sdr);
    if (!receiver) {
        return std::unexpected(receiver.error());
    }
    return receiver->measure(plan, checkSettingsOf(inv));
}

} // namespace lmx::ctl
