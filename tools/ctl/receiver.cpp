// SPDX-License-Identifier: MIT
#include "receiver.h"

#include "arguments.h"
#include "registers/texts.h"

#include <SoapySDR/Device.hpp>
#include <SoapySDR/Errors.hpp>
#include <SoapySDR/Formats.hpp>
#include <SoapySDR/Modules.hpp>
#include <algorithm>
#include <cmath>
#include <grp.h>
#include <pwd.h>
#include <stdexcept>
#include <unistd.h>

namespace lmx::ctl {

namespace {

// The rate chooseRate() aims at and compares candidates with; it is also its answer when the
// device reports no positive rate at all.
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

// "24 to 1766 MHz", several ranges joined by commas.
std::string rangesText(const SoapySDR::RangeList& ranges) {
    // Range limits come from SoapySDR in Hz, hence the division by 1e6. A range of 24000000 to
    // 1766000000 gives "24 to 1766 MHz"; an empty list gives an empty string.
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

// Both ends of a range count as inside it. An empty list gives false, so reaches() tests for that
// before calling here.
bool tunable(const SoapySDR::RangeList& ranges, double hz) {
    return std::any_of(ranges.begin(), ranges.end(), [hz](const SoapySDR::Range& range) {
        return hz >= range.minimum() && hz <= range.maximum();
    });
}

// The rate closest to 2.048 MS/s that the SDR offers.
double chooseRate(SoapySDR::Device& device) {
    // Zero means that no candidate has been taken yet. The first positive rate is accepted
    // whatever its distance, and later ones only when strictly closer, so on a tie the earlier
    // candidate stays.
    double best = 0;
    const auto consider = [&](double rate) {
        if (rate > 0 &&
            (best == 0 || std::abs(rate - kPreferredRateHz) < std::abs(best - kPreferredRateHz))) {
            best = rate;
        }
    };
    for (const SoapySDR::Range& range : device.getSampleRateRange(SOAPY_SDR_RX, 0)) {
        // Clamping picks the point of the range nearest the preferred rate: a range of 0.9 to 3.2
        // MS/s gives 2.048 MS/s itself, one of 5 to 10 MS/s gives 5 MS/s. A range that is a single
        // point gives that point.
        consider(std::clamp(kPreferredRateHz, range.minimum(), range.maximum()));
    }
    for (const double rate : device.listSampleRates(SOAPY_SDR_RX, 0)) {
        consider(rate);
    }
    return best > 0 ? best : kPreferredRateHz;
}

// Whether the SDR that enumerate() found opens by its driver and serial
// alone when it would not open with the arguments given: then those
// arguments, not its permissions, are what it refused.
bool opensWithoutExtras(const SoapySDR::Kwargs& found, const std::string& args) {
    // Built from what enumerate() reported, not from the user's arguments, so the trial below
    // names the device even when the user gave only, say, a driver.
    SoapySDR::Kwargs identity;
    for (const char* key : {"driver", "serial"}) {
        if (const auto at = found.find(key); at != found.end()) {
            identity.insert(*at);
        }
    }
    const SoapySDR::Kwargs given = SoapySDR::KwargsFromString(args);
    // With nothing but a driver and serial in the arguments, as in "driver=rtlsdr,serial=7", a
    // second attempt would tell nothing new. The answer is then false, and open() goes on to its
    // advice on permissions.
    const bool extras = std::ranges::any_of(
        given, [](const auto& arg) { return arg.first != "driver" && arg.first != "serial"; });
    if (identity.empty() || !extras) {
        return false;
    }
    try {
        SoapySDR::Device* device = SoapySDR::Device::make(identity);
        if (device == nullptr) {
            return false;
        }
        // The device was opened only as a test, so it is released at once. A refusal by exception
        // or by a null pointer both count as "does not open".
        SoapySDR::Device::unmake(device);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace

// Works out which step towards group membership is missing, testing in order: the group does not
// exist, this process already has it, the user has it but this session does not, the user does not
// have it. Each test relies on the earlier ones having failed, so their order matters. The text
// goes at the end of open()'s message for a device that was found but would not open.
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
    // Called with size 0, getgroups() only returns the number of groups; the second call fills the
    // vector. Both results are held at 0 or above because -1 on failure would otherwise turn into
    // a huge size.
    std::vector<gid_t> session(std::size_t(std::max(::getgroups(0, nullptr), 0)));
    session.resize(std::size_t(std::max(::getgroups(int(session.size()), session.data()), 0)));
    // The effective group is compared separately because POSIX leaves open whether getgroups()
    // includes it.
    if (std::find(session.begin(), session.end(), g->gr_gid) != session.end() ||
        ::getegid() == g->gr_gid) {
        return "This session is in the group " + std::string(kSdrGroup) +
               ", so the SDR's udev rule is what is missing, or another program holds the SDR "
               "(close it, or \"sudo rmmod dvb_usb_rtl28xxu\" when the kernel's TV driver has "
               "it). " +
               rule + ".";
    }
    // A first guess at the number of groups. When it is too small, getgrouplist() returns -1 and
    // puts the number needed in count, so the second call has room. This list comes from the group
    // database, whereas getgroups() above tells what the running process holds; the two differ
    // when the user was added after logging in.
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

// The stream belongs to the device, so it is stopped and closed before the device is released. The
// null tests cover a moved-from receiver and one whose open() failed part of the way.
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

// Swapping hands this receiver's former device and stream to the other object, whose destructor
// then releases them, so each is released once. A new member must be added here too, or a move
// will lose it. The move constructor also works through this, starting from the members' default
// values.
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

// Makes the device, settles the sample rate, sets up the stream and allocates the capture buffer,
// but does not start streaming: tune() does that. The receiver owns the device as soon as it is
// made, so a later failure releases it through the destructor.
OrExit<Receiver> Receiver::open(const std::string& args) {
    Receiver receiver;
    receiver.m_args = args;
    try {
        receiver.m_device = SoapySDR::Device::make(args);
    } catch (const std::exception& error) {
        std::string why = error.what();
        // Looking for the device again tells the causes of failure apart, each with its own exit
        // status: nothing matches, the extra arguments are refused, or the device is there but
        // cannot be opened.
        const SoapySDR::KwargsList found = SoapySDR::Device::enumerate(args);
        if (found.empty()) {
            std::string modules;
            for (const std::string& module : SoapySDR::listModules()) {
                // Keeps only the file name of the module's path. Without a slash find_last_of()
                // gives npos, and npos + 1 wraps to 0, which keeps the whole string.
                modules +=
                    (modules.empty() ? "" : ", ") + module.substr(module.find_last_of('/') + 1);
            }
            return std::unexpected(
                Exit{kExitUnavailable,
                     "no SDR matches \"" + args + "\" (" + why +
                         "): plug it in, and install the SoapySDR module for it (for an RTL-SDR, "
                         "soapysdr-module-rtlsdr); \"SoapySDRUtil --find\" lists what SoapySDR "
                         "sees. Modules loaded: " +
                         (modules.empty() ? "none" : modules)});
        }
        if (opensWithoutExtras(found.front(), args)) {
            return std::unexpected(
                Exit{kExitUsage, "the SDR \"" + args +
                                     "\" was found and opens by its driver and serial alone, but "
                                     "not with the other arguments given (" +
                                     why + "): check those arguments"});
        }
        return std::unexpected(Exit{kExitNoPerm, "the SDR \"" + args +
                                                     "\" was found but would not open (" + why +
                                                     "). " + sdrPermissionAdvice()});
    }
    if (receiver.m_device == nullptr) {
        return std::unexpected(Exit{kExitUnavailable, "no SDR matches \"" + args + "\""});
    }
    try {
        receiver.m_rateHz = chooseRate(*receiver.m_device);
        receiver.m_device->setSampleRate(SOAPY_SDR_RX, 0, receiver.m_rateHz);
        // Read back because a device may set a rate slightly different from the one asked for; the
        // tuning, the sample times and the measurement all use this value.
        receiver.m_rateHz = receiver.m_device->getSampleRate(SOAPY_SDR_RX, 0);
        receiver.m_stream = receiver.m_device->setupStream(SOAPY_SDR_RX, SOAPY_SDR_CF32);
    } catch (const std::exception& error) {
        return std::unexpected(
            Exit{kExitIoErr, "the SDR \"" + args + "\" would not stream: " + error.what()});
    }
    receiver.m_analyzer = std::make_unique<sdr::Analyzer>(kCaptureLength);
    receiver.m_samples.resize(kCaptureLength);
    return receiver;
}

std::optional<Exit> Receiver::tune(double centerHz) {
    try {
        // When the centre is unchanged the stream is left running, so repeated measurements of one
        // output do not restart it.
        if (centerHz != m_centerHz) {
            // A centre of 0 means that the stream has not been started yet, so there is nothing to
            // stop before the first tuning.
            if (m_centerHz != 0) {
                m_device->deactivateStream(m_stream);
            }
            m_device->setFrequency(SOAPY_SDR_RX, 0, centerHz);
            m_centerHz = centerHz;
            if (m_device->activateStream(m_stream) != 0) {
                return Exit{kExitIoErr, "the SDR \"" + m_args + "\" would not start"};
            }
        }
    } catch (const std::exception& error) {
        return Exit{kExitIoErr, "the SDR \"" + m_args + "\" would not tune to " +
                                    shortMhzText(centerHz / 1e6) + " MHz: " + error.what()};
    }
    return std::nullopt;
}

std::optional<Exit> Receiver::reaches(const CheckPlan& plan, const CheckSettings& settings) const {
    // The test is on the frequency the SDR would be tuned to, which tuningFor() derives from the
    // target and the rate, while the message names the output the user asked about. A device that
    // reports no ranges is let through, leaving any refusal to tune().
    const double centerHz = sdr::tuningFor(checkTarget(plan, settings), m_rateHz);
    const SoapySDR::RangeList ranges = m_device->getFrequencyRange(SOAPY_SDR_RX, 0);
    if (ranges.empty() || tunable(ranges, centerHz)) {
        return std::nullopt;
    }
    return Exit{kExitUnavailable, shortMhzText(plan.outputMHz) + " MHz is outside what the SDR \"" +
                                      m_args + "\" can tune to: " + rangesText(ranges)};
}

OrExit<CheckReport> Receiver::measure(const CheckPlan& plan, const CheckSettings& settings) {
    const sdr::Target target = checkTarget(plan, settings);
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
    // There are three outcomes: an error when the stream fails, an empty optional when samples
    // were dropped, and otherwise the start time in seconds. An overflow gives up the whole block,
    // since samples on either side of a gap are not continuous.
    const auto read = [&](sdr::Sample* into, std::size_t n) -> OrExit<std::optional<double>> {
        std::optional<double> start;
        for (std::size_t filled = 0; filled < n;) {
            void* buffers[1] = {into + filled};
            int flags = 0;
            long long timeNs = 0;
            // May return fewer samples than asked for, so the loop goes on at `into + filled`
            // until n have arrived. A timeout is also a negative code, and so ends the measurement
            // as a stopped stream.
            const int got =
                m_device->readStream(m_stream, buffers, n - filled, flags, timeNs, kReadTimeoutUs);
            if (got == SOAPY_SDR_OVERFLOW) {
                return std::optional<double>{};
            }
            if (got < 0) {
                return std::unexpected(
                    Exit{kExitIoErr, "the SDR \"" + m_args + "\" stopped streaming (" +
                                         std::string(SoapySDR::errToStr(got)) + ")"});
            }
            // Only the first piece of a block sets its time. Without a hardware time the count of
            // samples before it serves: after 102400 settling samples at 2.048 MS/s, the first
            // capture starts at 102400 / 2048000 = 0.05 s. That is why `counted` goes up only
            // after this step, and why the settling samples are counted too.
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
    // Only complete captures are added, so dropped ones do not count towards the number asked for.
    // m_samples is overwritten by each round, so a capture is measured before the next is read.
    while (int(captures.size()) < settings.captures) {
        auto start = read(m_samples.data(), m_samples.size());
        if (!start) {
            return std::unexpected(start.error());
        }
        if (!*start) {
            // Twenty dropped captures are tolerated; the twenty-first ends the measurement, so an
            // overloaded machine cannot keep the loop going for ever.
            if (++restarts > kMaxRestarts) {
                return std::unexpected(
                    Exit{kExitIoErr, "the SDR \"" + m_args + "\" kept dropping samples (" +
                                         std::to_string(kMaxRestarts) +
                                         " captures in a row): plug it into another USB port, or "
                                         "close what else loads the machine"});
            }
            continue;
        }
        // The first dereference of `start` takes the value out of the expected, the second the
        // time out of the optional; both were tested above.
        captures.push_back({m_analyzer->measure({m_samples, m_rateHz, centerHz}, target), **start});
    }
    return CheckReport{.judgement = sdr::judge(captures, target.carrierHz, settings.tolerancePpm),
                       .source = m_args,
                       .centerHz = centerHz,
                       .sampleRateHz = m_rateHz,
                       .captureLength = kCaptureLength};
}

} // namespace lmx::ctl
