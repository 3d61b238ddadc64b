// SPDX-License-Identifier: MIT
// lmx23x6ctl check: see check.h.

#include "check.h"

#include "arguments.h"
#include "registers/texts.h"
#include "sdr/iqfile.h"

#include <QJsonArray>
#include <QString>
#include <SoapySDR/Device.hpp>
#include <SoapySDR/Errors.hpp>
#include <SoapySDR/Formats.hpp>
#include <SoapySDR/Modules.hpp>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <grp.h>
#include <pwd.h>
#include <stdexcept>
#include <unistd.h>

namespace lmx::ctl {

namespace {

// 2^18 samples at 2.048 MS/s: 128 ms a capture, 7.8 Hz bins.
constexpr std::size_t kCaptureLength = std::size_t(1) << 18;
constexpr double kPreferredRateHz = 2.048e6;
// After a retune the tuner's PLL and the SDR's filters settle; samples of the
// first 50 ms are thrown away.
constexpr double kSettleSeconds = 0.05;
// A read that brings nothing for this long means the SDR has stopped.
constexpr long kReadTimeoutUs = 1'000'000;
// Captures started again after dropped samples before giving up.
constexpr int kMaxRestarts = 20;
// Debian's udev rules for SDRs (librtlsdr0's, hackrf's, airspy's) give the
// devices to this group.
constexpr const char* kSdrGroup = "plugdev";

std::string fixed(double value, int decimals) {
    char text[64];
    const auto end =
        std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
    std::string result(text, end.ptr);
    // A value that rounds to zero prints without a sign.
    const bool negativeZero =
        result.starts_with('-') && result.find_first_not_of("-0.") == std::string::npos;
    return negativeZero ? result.substr(1) : result;
}

std::string signedFixed(double value, int decimals) {
    const std::string text = fixed(value, decimals);
    return text.front() == '-' ? text : "+" + text;
}

QJsonValue optionalNumber(const std::optional<double>& value) {
    return value && std::isfinite(*value) ? QJsonValue(*value) : QJsonValue(QJsonValue::Null);
}

// "-2·Fcomp", "+Fcomp"
std::string orderText(int order) {
    const std::string sign = order < 0 ? "-" : "+";
    const int size = std::abs(order);
    return sign + (size == 1 ? "" : std::to_string(size) + "·") + "Fcomp";
}

// "24 to 1766 MHz", several ranges joined by commas.
std::string rangesText(const SoapySDR::RangeList& ranges) {
    std::string text;
    for (const SoapySDR::Range& range : ranges) {
        if (!text.empty()) {
            text += ", ";
        }
        text += shortMhzText(range.minimum() / 1e6) + " to " + shortMhzText(range.maximum() / 1e6) +
                " MHz";
    }
    return text;
}

bool tunable(const SoapySDR::RangeList& ranges, double hz) {
    return std::any_of(ranges.begin(), ranges.end(), [hz](const SoapySDR::Range& range) {
        return hz >= range.minimum() && hz <= range.maximum();
    });
}

// The rate closest to 2.048 MS/s that the SDR offers.
double chooseRate(SoapySDR::Device& device) {
    double best = 0;
    const auto consider = [&](double rate) {
        if (rate > 0 &&
            (best == 0 || std::abs(rate - kPreferredRateHz) < std::abs(best - kPreferredRateHz))) {
            best = rate;
        }
    };
    for (const SoapySDR::Range& range : device.getSampleRateRange(SOAPY_SDR_RX, 0)) {
        consider(std::clamp(kPreferredRateHz, range.minimum(), range.maximum()));
    }
    for (const double rate : device.listSampleRates(SOAPY_SDR_RX, 0)) {
        consider(rate);
    }
    return best > 0 ? best : kPreferredRateHz;
}

sdr::Target targetOf(const CheckPlan& plan, const CheckSettings& settings) {
    sdr::Target target{.carrierHz = plan.outputMHz * 1e6, .sdrPpm = settings.sdrPpm};
    if (plan.fcompKHz) {
        target.fcompHz = *plan.fcompKHz * 1e3;
    }
    return target;
}

} // namespace

std::expected<CheckPlan, Failure> checkPlanFor(const Setup& setup) {
    const auto setting = computeSetting(setup);
    if (!setting) {
        return std::unexpected(Failure{kExitDataErr, setting.error().message});
    }
    if (!setting->realOutputMHz || !setup.frefMHz) {
        return std::unexpected(
            Failure{kExitDataErr, "R is 0: the module has no output to measure"});
    }
    // The phase detector runs at Fref over R as the text carries it.
    const double rSent = double(std::stoul(setting->r.text, nullptr, 16));
    return CheckPlan{.outputMHz = *setting->realOutputMHz,
                     .fcompKHz = *setup.frefMHz * 1e3 / rSent};
}

std::vector<std::string> CheckReport::text() const {
    const sdr::Judgement& j = judgement;
    std::vector<std::string> lines;
    lines.push_back("plan      " + mhzText(j.expectedHz / 1e6) + " MHz");
    if (j.frequencyHz) {
        lines.push_back("measured  " + mhzText(*j.frequencyHz / 1e6) + " MHz, " +
                        hzText(*j.offsetHz) + " Hz (" + ppmText(*j.offsetPpm) +
                        " ppm) from the plan");
        lines.push_back("level     " + fixed(j.last.levelDbfs, 1) + " dBFS, SNR " +
                        fixed(j.last.snrDb, 1) + " dB (noise " + fixed(j.last.noiseDbfsPerHz, 1) +
                        " dBFS/Hz)");
        for (const sdr::Spur& spur : j.last.spurs) {
            std::string line = "spur " + orderText(spur.order);
            line.resize(15, ' ');
            line += signedFixed(spur.offsetHz / 1e3, 3) + " kHz: ";
            if (!spur.inCapture) {
                line += "outside the capture";
            } else if (spur.seen) {
                line += fixed(spur.levelDbc, 1) + " dBc";
            } else {
                line += "none above the noise floor, " + fixed(spur.levelDbc, 1) + " dBc";
            }
            lines.push_back(line);
        }
    } else {
        lines.push_back("measured  nothing above the noise (" + fixed(j.last.noiseDbfsPerHz, 1) +
                        " dBFS/Hz)");
    }
    if (j.driftHzPerS) {
        lines.push_back("drift     " + signedFixed(*j.driftHzPerS, 1) + " Hz/s, spread " +
                        fixed(j.spreadHz.value_or(0), 1) + " Hz over " +
                        std::to_string(j.withCarrier) + " captures");
    }
    std::string verdict = "verdict   " + std::string(sdr::verdictText(j.verdict));
    switch (j.verdict) {
    case sdr::Verdict::AtPlan:
        verdict += " (within " + numberText(j.tolerancePpm) + " ppm)";
        break;
    case sdr::Verdict::OffPlan:
        verdict += " by " + hzText(*j.offsetHz) + " Hz (" + ppmText(*j.offsetPpm) +
                   " ppm; the tolerance is " + numberText(j.tolerancePpm) + " ppm)";
        break;
    case sdr::Verdict::Unstable:
        if (j.withCarrier < j.captures) {
            verdict += ": a carrier in " + std::to_string(j.withCarrier) + " of " +
                       std::to_string(j.captures) + " captures";
        } else if (j.driftHzPerS) {
            verdict += ": drifting " + signedFixed(*j.driftHzPerS, 1) + " Hz/s";
        }
        break;
    case sdr::Verdict::NoCarrier:
        verdict += " in " + std::to_string(j.captures) + " captures";
        break;
    }
    lines.push_back(verdict);
    lines.push_back("from      " + source + ", tuned to " + mhzText(centerHz / 1e6) + " MHz at " +
                    numberText(sampleRateHz / 1e6) + " MS/s, " + std::to_string(j.captures) +
                    " captures of " + std::to_string(captureLength) + " samples");
    return lines;
}

std::string CheckReport::brief() const {
    const sdr::Judgement& j = judgement;
    std::string text(sdr::verdictText(j.verdict));
    if (j.frequencyHz) {
        text += ", " + hzText(*j.offsetHz) + " Hz (" + ppmText(*j.offsetPpm) + " ppm)";
    }
    if (j.verdict == sdr::Verdict::Unstable && j.driftHzPerS) {
        text += ", drifting " + signedFixed(*j.driftHzPerS, 1) + " Hz/s";
    }
    return text;
}

QJsonObject CheckReport::json() const {
    const sdr::Judgement& j = judgement;
    QJsonArray spurs;
    for (const sdr::Spur& spur : j.last.spurs) {
        spurs.append(QJsonObject{
            {"order", spur.order},
            {"offset_hz", spur.offsetHz},
            {"in_capture", spur.inCapture},
            {"seen", spur.seen},
            // Seen: the spur's level; not seen: the noise floor in its bin.
            {"level_dbc", spur.inCapture ? QJsonValue(spur.levelDbc) : QJsonValue::Null},
        });
    }
    const bool carrier = j.frequencyHz.has_value();
    return QJsonObject{
        {"verdict", QString::fromUtf8(sdr::verdictText(j.verdict).data(),
                                      qsizetype(sdr::verdictText(j.verdict).size()))},
        {"plan_mhz", j.expectedHz / 1e6},
        {"measured_mhz", carrier ? QJsonValue(*j.frequencyHz / 1e6) : QJsonValue::Null},
        {"offset_hz", optionalNumber(j.offsetHz)},
        {"offset_ppm", optionalNumber(j.offsetPpm)},
        {"tolerance_ppm", j.tolerancePpm},
        {"level_dbfs", carrier ? QJsonValue(j.last.levelDbfs) : QJsonValue::Null},
        {"snr_db", carrier ? QJsonValue(j.last.snrDb) : QJsonValue::Null},
        {"noise_dbfs_per_hz", j.last.noiseDbfsPerHz},
        {"spurs", spurs},
        {"drift_hz_per_s", optionalNumber(j.driftHzPerS)},
        {"spread_hz", optionalNumber(j.spreadHz)},
        {"captures", j.captures},
        {"captures_with_carrier", j.withCarrier},
        {"source", QString::fromStdString(source)},
        {"center_mhz", centerHz / 1e6},
        {"sample_rate_hz", sampleRateHz},
        {"capture_samples", qint64(captureLength)},
    };
}

int CheckReport::status() const {
    return judgement.verdict == sdr::Verdict::AtPlan ? 0 : 1;
}

std::string sdrPermissionAdvice() {
    const passwd* pw = ::getpwuid(::geteuid());
    const std::string user = pw ? pw->pw_name : "<user>";
    const std::string newgrp = "\"newgrp " + std::string(kSdrGroup) +
                               "\" in the shell that starts the program (or log out and in again)";
    const std::string rule =
        "Debian's udev rules give SDRs to the group " + std::string(kSdrGroup) +
        ": for an RTL-SDR the rule comes with the package librtlsdr0 (which rtl-sdr and "
        "soapysdr-module-rtlsdr pull in; \"dpkg -L librtlsdr0 | grep rules\" shows it), "
        "and after installing it, plug the SDR in again";
    const group* g = ::getgrnam(kSdrGroup);
    if (g == nullptr) {
        return "This machine has no group " + std::string(kSdrGroup) + ". " + rule + ".";
    }
    std::vector<gid_t> session(std::size_t(std::max(::getgroups(0, nullptr), 0)));
    session.resize(std::size_t(std::max(::getgroups(int(session.size()), session.data()), 0)));
    if (std::find(session.begin(), session.end(), g->gr_gid) != session.end() ||
        ::getegid() == g->gr_gid) {
        return "This session is in the group " + std::string(kSdrGroup) +
               ", so the SDR's udev rule is what is missing, or another program holds the SDR "
               "(close it, or \"sudo rmmod dvb_usb_rtl28xxu\" when the kernel's TV driver has "
               "it). " +
               rule + ".";
    }
    int count = 32;
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    bool member = false;
    if (pw != nullptr) {
        if (::getgrouplist(pw->pw_name, pw->pw_gid, groups.data(), &count) < 0) {
            groups.resize(std::size_t(count));
            ::getgrouplist(pw->pw_name, pw->pw_gid, groups.data(), &count);
        }
        groups.resize(std::size_t(std::max(count, 0)));
        member = std::find(groups.begin(), groups.end(), g->gr_gid) != groups.end();
    }
    if (member) {
        return "User \"" + user + "\" is in the group " + std::string(kSdrGroup) +
               ", but this session started before joining it: run " + newgrp + ".";
    }
    return rule + ". User \"" + user + "\" must be in it: run \"sudo usermod -aG " +
           std::string(kSdrGroup) + " " + user + "\", then " + newgrp + ".";
}

Receiver::~Receiver() {
    if (m_device != nullptr) {
        if (m_stream != nullptr) {
            m_device->deactivateStream(m_stream);
            m_device->closeStream(m_stream);
        }
        SoapySDR::Device::unmake(m_device);
    }
}

Receiver::Receiver(Receiver&& other) noexcept {
    *this = std::move(other);
}

Receiver& Receiver::operator=(Receiver&& other) noexcept {
    std::swap(m_args, other.m_args);
    std::swap(m_device, other.m_device);
    std::swap(m_stream, other.m_stream);
    std::swap(m_rateHz, other.m_rateHz);
    std::swap(m_centerHz, other.m_centerHz);
    std::swap(m_analyzer, other.m_analyzer);
    std::swap(m_samples, other.m_samples);
    return *this;
}

std::expected<Receiver, Failure> Receiver::open(const std::string& args) {
    Receiver receiver;
    receiver.m_args = args;
    try {
        receiver.m_device = SoapySDR::Device::make(args);
    } catch (const std::exception& error) {
        std::string why = error.what();
        if (SoapySDR::Device::enumerate(args).empty()) {
            std::string modules;
            for (const std::string& module : SoapySDR::listModules()) {
                modules +=
                    (modules.empty() ? "" : ", ") + module.substr(module.find_last_of('/') + 1);
            }
            return std::unexpected(Failure{
                kExitUnavailable,
                "no SDR matches \"" + args + "\" (" + why +
                    "): plug it in, and install the SoapySDR module for it (for an RTL-SDR, "
                    "soapysdr-module-rtlsdr); \"SoapySDRUtil --find\" lists what SoapySDR "
                    "sees. Modules loaded: " +
                    (modules.empty() ? "none" : modules)});
        }
        return std::unexpected(Failure{kExitNoPerm, "the SDR \"" + args +
                                                        "\" was found but would not open (" + why +
                                                        "). " + sdrPermissionAdvice()});
    }
    if (receiver.m_device == nullptr) {
        return std::unexpected(Failure{kExitUnavailable, "no SDR matches \"" + args + "\""});
    }
    try {
        receiver.m_rateHz = chooseRate(*receiver.m_device);
        receiver.m_device->setSampleRate(SOAPY_SDR_RX, 0, receiver.m_rateHz);
        receiver.m_rateHz = receiver.m_device->getSampleRate(SOAPY_SDR_RX, 0);
        receiver.m_stream = receiver.m_device->setupStream(SOAPY_SDR_RX, SOAPY_SDR_CF32);
    } catch (const std::exception& error) {
        return std::unexpected(
            Failure{kExitIoErr, "the SDR \"" + args + "\" would not stream: " + error.what()});
    }
    receiver.m_analyzer = std::make_unique<sdr::Analyzer>(kCaptureLength);
    receiver.m_samples.resize(kCaptureLength);
    return receiver;
}

std::optional<Failure> Receiver::tune(double centerHz) {
    try {
        if (centerHz != m_centerHz) {
            if (m_centerHz != 0) {
                m_device->deactivateStream(m_stream);
            }
            m_device->setFrequency(SOAPY_SDR_RX, 0, centerHz);
            m_centerHz = centerHz;
            if (m_device->activateStream(m_stream) != 0) {
                return Failure{kExitIoErr, "the SDR \"" + m_args + "\" would not start"};
            }
        }
    } catch (const std::exception& error) {
        return Failure{kExitIoErr, "the SDR \"" + m_args + "\" would not tune to " +
                                       shortMhzText(centerHz / 1e6) + " MHz: " + error.what()};
    }
    return std::nullopt;
}

std::optional<Failure> Receiver::reaches(const CheckPlan& plan,
                                         const CheckSettings& settings) const {
    const double centerHz = sdr::tuningFor(targetOf(plan, settings), m_rateHz);
    const SoapySDR::RangeList ranges = m_device->getFrequencyRange(SOAPY_SDR_RX, 0);
    if (ranges.empty() || tunable(ranges, centerHz)) {
        return std::nullopt;
    }
    return Failure{kExitUnavailable, shortMhzText(plan.outputMHz) +
                                         " MHz is outside what the SDR \"" + m_args +
                                         "\" can tune to: " + rangesText(ranges)};
}

std::expected<CheckReport, Failure> Receiver::measure(const CheckPlan& plan,
                                                      const CheckSettings& settings) {
    const sdr::Target target = targetOf(plan, settings);
    const double centerHz = sdr::tuningFor(target, m_rateHz);
    if (auto failure = reaches(plan, settings)) {
        return std::unexpected(*failure);
    }
    if (auto failure = tune(centerHz)) {
        return std::unexpected(*failure);
    }

    // Reads n samples into `into`; the time of the first on the SDR's clock, or
    // nothing when samples were dropped on the way.
    std::uint64_t counted = 0; // samples read, the clock when the SDR gives none
    const auto read = [&](sdr::Sample* into,
                          std::size_t n) -> std::expected<std::optional<double>, Failure> {
        std::optional<double> start;
        for (std::size_t filled = 0; filled < n;) {
            void* buffers[1] = {into + filled};
            int flags = 0;
            long long timeNs = 0;
            const int got =
                m_device->readStream(m_stream, buffers, n - filled, flags, timeNs, kReadTimeoutUs);
            if (got == SOAPY_SDR_OVERFLOW) {
                return std::optional<double>{};
            }
            if (got < 0) {
                return std::unexpected(
                    Failure{kExitIoErr, "the SDR \"" + m_args + "\" stopped streaming (" +
                                            std::string(SoapySDR::errToStr(got)) + ")"});
            }
            if (filled == 0) {
                start = (flags & SOAPY_SDR_HAS_TIME) != 0 ? double(timeNs) * 1e-9
                                                          : double(counted) / m_rateHz;
            }
            filled += std::size_t(got);
            counted += std::uint64_t(got);
        }
        return start;
    };

    // Settling: samples from just after the retune are thrown away.
    std::vector<sdr::Sample> settle(std::size_t(kSettleSeconds * m_rateHz));
    if (auto settled = read(settle.data(), settle.size()); !settled) {
        return std::unexpected(settled.error());
    }

    std::vector<sdr::TimedMeasurement> captures;
    int restarts = 0;
    while (int(captures.size()) < settings.captures) {
        auto start = read(m_samples.data(), m_samples.size());
        if (!start) {
            return std::unexpected(start.error());
        }
        if (!*start) {
            if (++restarts > kMaxRestarts) {
                return std::unexpected(Failure{
                    kExitIoErr, "the SDR \"" + m_args + "\" kept dropping samples (" +
                                    std::to_string(kMaxRestarts) +
                                    " captures in a row): plug it into another USB port, or "
                                    "close what else loads the machine"});
            }
            continue;
        }
        captures.push_back({m_analyzer->measure({m_samples, m_rateHz, centerHz}, target), **start});
    }
    return CheckReport{.judgement = sdr::judge(captures, target.carrierHz, settings.tolerancePpm),
                       .source = m_args,
                       .centerHz = centerHz,
                       .sampleRateHz = m_rateHz,
                       .captureLength = kCaptureLength};
}

std::expected<CheckReport, Failure> checkRecording(const std::string& path, sdr::IqFormat format,
                                                   double sampleRateHz, double centerHz,
                                                   const CheckPlan& plan,
                                                   const CheckSettings& settings) {
    // Up to 16 usual captures; a longer recording's rest is left unread.
    const auto samples = sdr::readIqFile(path, format, 16 * kCaptureLength);
    if (!samples) {
        return std::unexpected(Failure{kExitIoErr, samples.error()});
    }
    if (samples->size() < 64) {
        return std::unexpected(Failure{kExitDataErr, path + " holds " +
                                                         std::to_string(samples->size()) +
                                                         " samples; a capture needs at least 64"});
    }
    const std::size_t length = sdr::captureLengthFor(samples->size());
    const sdr::Target target = targetOf(plan, settings);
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

Setup checkSetupOf(const Invocation& inv, double foutMHz) {
    Setup setup;
    setup.frefMHz = inv.frefMHz;
    setup.fcompKHz = inv.fcompsKHz.empty() ? setup.fcompKHz : inv.fcompsKHz.front();
    setup.foutMHz = foutMHz;
    setup.chip = inv.chip;
    setup.chargePump = inv.chargePump;
    setup.ldPin = inv.ldPin;
    setup.negativePhaseDetector = inv.negativePhaseDetector;
    return setup;
}

CheckSettings checkSettingsOf(const Invocation& inv) {
    return {.sdrPpm = inv.sdrPpm, .tolerancePpm = inv.tolerancePpm};
}

std::expected<Receiver, Failure> openReceiverFor(const Invocation& inv,
                                                 std::span<const CheckPlan> plans) {
    if (!inv.sdr) {
        return std::unexpected(
            Failure{kExitUsage, "--check needs --sdr with the SoapySDR device string of the SDR, "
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

std::expected<CheckReport, Failure> checkResult(const Invocation& inv) {
    if (inv.sdr.has_value() == inv.iq.has_value()) {
        return std::unexpected(Failure{
            kExitUsage, "check needs either --sdr ARGS (an SDR) or --iq FILE (a recording)"});
    }
    CheckPlan plan;
    if (inv.expectMHz) {
        plan.outputMHz = *inv.expectMHz;
        if (!inv.fcompsKHz.empty()) {
            plan.fcompKHz = inv.fcompsKHz.front();
        }
    } else if (inv.frefMHz > 0 && inv.foutMHz > 0 && !inv.fcompsKHz.empty()) {
        auto made = checkPlanFor(checkSetupOf(inv, inv.foutMHz));
        if (!made) {
            return std::unexpected(made.error());
        }
        plan = *made;
    } else {
        return std::unexpected(Failure{
            kExitUsage, "check needs the output to look for: --expect MHZ, or --fref, --fcomp "
                        "and --fout for the real output of that setting"});
    }
    if (!(plan.outputMHz > 0)) {
        return std::unexpected(Failure{kExitUsage, "--expect needs an output above 0 MHz"});
    }
    if (inv.iq) {
        if (!(inv.rateHz > 0) || !(inv.centerHz > 0)) {
            return std::unexpected(Failure{
                kExitUsage, "--iq needs the recording's --rate HZ and --center HZ (above 0)"});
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
