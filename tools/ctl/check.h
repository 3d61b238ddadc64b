// SPDX-License-Identifier: MIT
#pragma once

// lmx23x6ctl's measurement of what the module really puts out: a receiver
// opened through SoapySDR (or a recording read from a file) gives captures,
// the capture analysis (sdr/) measures and judges them against the plan's
// real output, and the result prints itself as text or JSON.
//
// A Receiver stays open across a sweep, with its stream and its analysis
// plans, so that each step only retunes and captures. It tunes off the
// carrier (sdr::tuningFor), so the SDR's DC spike never lands on it, lets the
// receiver settle after each retune, and starts a capture again when the SDR
// drops samples in the middle of one.

#include "registers/setup.h"
#include "results.h"
#include "sdr/analysis.h"
#include "sdr/iqformat.h"
#include "sdr/verdict.h"

#include <QJsonObject>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace SoapySDR {
class Device;
class Stream;
} // namespace SoapySDR

namespace lmx::ctl {

// What is measured against: the output the plan really gives and the
// comparison frequency the phase detector really runs at (for the spurs).
struct CheckPlan {
    double outputMHz = 0;
    std::optional<double> fcompKHz;
};

// The plan for a setup, from the shared model (registers/setup.h): the real
// output of the registers as sent, and Fref / R as sent.
[[nodiscard]] std::expected<CheckPlan, Failure> checkPlanFor(const Setup& setup);

struct CheckSettings {
    double sdrPpm = 0; // the receiver reads frequencies this many ppm high
    double tolerancePpm = 10;
    int captures = 3;
};

// Everything that check prints.
struct CheckReport {
    sdr::Judgement judgement;
    std::string source; // "driver=rtlsdr", or the recording's path
    double centerHz = 0;
    double sampleRateHz = 0;
    std::size_t captureLength = 0;

    [[nodiscard]] std::vector<std::string> text() const;
    // The one-line verdict beside a sweep's step.
    [[nodiscard]] std::string brief() const;
    [[nodiscard]] QJsonObject json() const;
    // 0 at plan, 1 for any other verdict.
    [[nodiscard]] int status() const;
};

class Receiver {
public:
    ~Receiver();
    Receiver(Receiver&&) noexcept;
    Receiver& operator=(Receiver&&) noexcept;

    // Opens the SDR that the SoapySDR device string names. The failure tells
    // which SDRs SoapySDR can see, or how to get permission for one it found
    // but could not open.
    [[nodiscard]] static std::expected<Receiver, Failure> open(const std::string& args);

    // Whether the SDR can tune for the plan: a failure that names its range.
    [[nodiscard]] std::optional<Failure> reaches(const CheckPlan& plan,
                                                 const CheckSettings& settings) const;

    // Tunes for the plan, lets the receiver settle, takes the captures and
    // judges them. An output outside the receiver's tuning range is a
    // failure that names the range.
    [[nodiscard]] std::expected<CheckReport, Failure> measure(const CheckPlan& plan,
                                                              const CheckSettings& settings);

private:
    Receiver() = default;
    [[nodiscard]] std::optional<Failure> tune(double centerHz);

    std::string m_args;
    SoapySDR::Device* m_device = nullptr;
    SoapySDR::Stream* m_stream = nullptr;
    double m_rateHz = 0;
    double m_centerHz = 0;
    std::unique_ptr<sdr::Analyzer> m_analyzer;
    std::vector<sdr::Sample> m_samples;
};

// A recording: split into captures (sdr::captureLengthFor) and judged as the
// SDR's would be; the recording was tuned to centerHz.
[[nodiscard]] std::expected<CheckReport, Failure>
checkRecording(const std::string& path, sdr::IqFormat format, double sampleRateHz, double centerHz,
               const CheckPlan& plan, const CheckSettings& settings);

// What the command line asks of a check: the setup of set, sweep and check
// --fref with this output, the settings of --sdr-ppm and --tolerance.
[[nodiscard]] Setup checkSetupOf(const Invocation& inv, double foutMHz);
[[nodiscard]] CheckSettings checkSettingsOf(const Invocation& inv);

// set and sweep --check: the SDR of --sdr, refused unless it can tune for
// every plan given.
[[nodiscard]] std::expected<Receiver, Failure> openReceiverFor(const Invocation& inv,
                                                               std::span<const CheckPlan> plans);

// check: the plan (--expect, or --fref, --fcomp and --fout), then the SDR of
// --sdr or the recording of --iq, measured and judged.
[[nodiscard]] std::expected<CheckReport, Failure> checkResult(const Invocation& inv);

// The advice for an SDR that was found but would not open: the group that
// Debian's udev rules give SDRs to, whether this user is in it, and newgrp.
[[nodiscard]] std::string sdrPermissionAdvice();

} // namespace lmx::ctl
