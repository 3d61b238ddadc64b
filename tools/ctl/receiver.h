// SPDX-License-Identifier: MIT
#pragma once

// The SDR on the bench, through SoapySDR: opened by its device string (with
// advice when it is found but may not be opened), tuned for a plan and read
// into captures that the analysis (sdr/) measures and judges.
//
// A Receiver stays open across a sweep, with its stream and its analysis
// plans, so that each step only retunes and captures. It tunes off the
// carrier (sdr::tuningFor), so the SDR's DC spike never lands on it, lets the
// receiver settle after each retune, and starts a capture again when the SDR
// drops samples in the middle of one.

#include "checkreport.h"
#include "results.h"
#include "sdr/analysis.h"

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace SoapySDR {
class Device;
class Stream;
} // namespace SoapySDR

namespace lmx::ctl {

class Receiver {
public:
    ~Receiver();
    Receiver(Receiver&&) noexcept;
    Receiver& operator=(Receiver&&) noexcept;

    // Opens the SDR that the SoapySDR device string names. The failure tells
    // which SDRs SoapySDR can see, or how to get permission for one it found
    // but could not open.
    [[nodiscard]] static OrExit<Receiver> open(const std::string& args);

    // Whether the SDR can tune for the plan: a failure that names its range.
    [[nodiscard]] std::optional<Exit> reaches(const CheckPlan& plan,
                                              const CheckSettings& settings) const;

    // Tunes for the plan, lets the receiver settle, takes the captures and
    // judges them. An output outside the receiver's tuning range is a
    // failure that names the range.
    [[nodiscard]] OrExit<CheckReport> measure(const CheckPlan& plan, const CheckSettings& settings);

private:
    Receiver() = default;
    [[nodiscard]] std::optional<Exit> tune(double centerHz);

    std::string m_args;
    SoapySDR::Device* m_device = nullptr;
    SoapySDR::Stream* m_stream = nullptr;
    double m_rateHz = 0;
    double m_centerHz = 0;
    std::unique_ptr<sdr::Analyzer> m_analyzer;
    std::vector<sdr::Sample> m_samples;
};

// The advice for an SDR that was found but would not open: the group that
// Debian's udev rules give SDRs to, whether this user is in it, and newgrp.
[[nodiscard]] std::string sdrPermissionAdvice();

} // namespace lmx::ctl
