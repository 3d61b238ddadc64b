// SPDX-License-Identifier: MIT
// The synthetic SDR module behind the real SoapySDR library: SoapySDR's own
// tool finds and probes it, and what it streams, measured by the capture
// analysis, is the signal its arguments describe (carrier, spurs, its own
// ppm error, drift, dropped buffers, no carrier, the stand-in's published
// output). SOAPY_SDR_PLUGIN_PATH points at the module's build folder (CTest
// sets it).

#include "sdr/analysis.h"
#include "sdr/published.h"
#include "sdr/verdict.h"

#include <SoapySDR/Device.hpp>
#include <SoapySDR/Formats.hpp>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace lmx::sdr {
namespace {

namespace fs = std::filesystem;

constexpr double kRate = 2.048e6;
constexpr std::size_t kLength = 65536;

// Runs a command and returns what it printed (stdout and stderr) and its status.
std::pair<std::string, int> run(const std::string& command) {
    std::string output;
    std::FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) {
        return {"", -1};
    }
    std::array<char, 4096> chunk{};
    while (const std::size_t got = std::fread(chunk.data(), 1, chunk.size(), pipe)) {
        output.append(chunk.data(), got);
    }
    return {output, pclose(pipe)};
}

bool haveSoapyUtil() {
    return run("command -v SoapySDRUtil").second == 0;
}

TEST(SoapySynth, SoapySdrUtilFindsAndProbesIt) {
    if (!haveSoapyUtil()) {
        GTEST_SKIP() << "SoapySDRUtil is not installed (Debian package soapysdr-tools)";
    }
    const auto [found, findStatus] = run("SoapySDRUtil --find=driver=lmx23x6synth");
    EXPECT_EQ(findStatus, 0) << found;
    EXPECT_NE(found.find("driver = lmx23x6synth"), std::string::npos) << found;
    EXPECT_NE(found.find("lmx23x6 synthetic SDR"), std::string::npos) << found;

    // Another driver's name finds nothing of ours.
    const auto [other, otherStatus] = run("SoapySDRUtil --find=driver=nosuchdriver");
    EXPECT_EQ(other.find("lmx23x6synth"), std::string::npos) << other;

    const auto [probe, probeStatus] =
        run("SoapySDRUtil --probe=driver=lmx23x6synth,range=50e6:2000e6");
    EXPECT_EQ(probeStatus, 0) << probe;
    EXPECT_NE(probe.find("lmx23x6synth"), std::string::npos) << probe;
    // The tuning range given in the arguments, as SoapySDR reports it.
    EXPECT_NE(probe.find("Full freq range: [50, 2000] MHz"), std::string::npos) << probe;
    EXPECT_NE(probe.find("CF32"), std::string::npos) << probe;
}

// Opens the device, tunes it for the target and reads `count` captures.
struct Reading {
    std::vector<TimedMeasurement> captures;
    int overflows = 0;
};

Reading readCaptures(const std::string& args, const Target& target, int count,
                     const std::string& format = SOAPY_SDR_CF32) {
    Reading reading;
    SoapySDR::Device* device = SoapySDR::Device::make(args);
    EXPECT_NE(device, nullptr);
    if (device == nullptr) {
        return reading;
    }
    device->setSampleRate(SOAPY_SDR_RX, 0, kRate);
    const double center = tuningFor(target, kRate);
    device->setFrequency(SOAPY_SDR_RX, 0, center);
    SoapySDR::Stream* stream = device->setupStream(SOAPY_SDR_RX, format);
    device->activateStream(stream);
    Analyzer analyzer(kLength);
    std::vector<Sample> samples(kLength);
    std::vector<std::int16_t> words(2 * kLength);
    while (int(reading.captures.size()) < count) {
        std::size_t filled = 0;
        double start = 0;
        while (filled < kLength) {
            void* buffs[1] = {format == SOAPY_SDR_CS16 ? static_cast<void*>(&words[2 * filled])
                                                       : static_cast<void*>(&samples[filled])};
            int flags = 0;
            long long timeNs = 0;
            const int got = device->readStream(stream, buffs, kLength - filled, flags, timeNs);
            if (got == SOAPY_SDR_OVERFLOW) {
                ++reading.overflows;
                filled = 0; // a capture with a hole in it is no capture
                continue;
            }
            EXPECT_GT(got, 0);
            if (got <= 0) {
                return reading;
            }
            if (filled == 0) {
                EXPECT_TRUE(flags & SOAPY_SDR_HAS_TIME);
                start = double(timeNs) * 1e-9;
            }
            filled += std::size_t(got);
        }
        if (format == SOAPY_SDR_CS16) {
            for (std::size_t i = 0; i < kLength; ++i) {
                samples[i] = {float(words[2 * i]) / 32768.0f, float(words[2 * i + 1]) / 32768.0f};
            }
        }
        reading.captures.push_back({analyzer.measure({samples, kRate, center}, target), start});
    }
    device->deactivateStream(stream);
    device->closeStream(stream);
    SoapySDR::Device::unmake(device);
    return reading;
}

struct StreamCase {
    const char* why;
    std::string args;
    const char* format = SOAPY_SDR_CF32;
    double tolerancePpm = 10;
    Verdict verdict;
    std::optional<double> offsetPpm{};
    std::optional<double> driftHzPerS{};
    std::optional<double> levelDbfs{};
    std::optional<double> spurDbc{}; // at +Fcomp
    bool overflows = false;
};

TEST(SoapySynth, StreamsTheDescribedSignal) {
    const std::string base = "driver=lmx23x6synth,carrier=433.92e6";
    const StreamCase cases[] = {
        {.why = "a clean carrier at -30 dBFS",
         .args = base + ",level=-30",
         .verdict = Verdict::AtPlan,
         .offsetPpm = 0,
         .levelDbfs = -30},
        {.why = "as 16-bit samples",
         .args = base + ",level=-30",
         .format = SOAPY_SDR_CS16,
         .verdict = Verdict::AtPlan,
         .offsetPpm = 0,
         .levelDbfs = -30},
        {.why = "a reference spur at +Fcomp, -55 dBc",
         .args = base + ",level=-20,noise=-80,spurs=250e3:-55",
         .verdict = Verdict::AtPlan,
         .spurDbc = -55},
        {.why = "the receiver's own 40 ppm",
         .args = base + ",ppm=40",
         .verdict = Verdict::OffPlan,
         .offsetPpm = 40},
        {.why = "an unlocked VCO drifting 30 kHz/s",
         .args = base + ",drift=30e3",
         .verdict = Verdict::Unstable,
         .driftHzPerS = 30e3},
        {.why = "dropped buffers are reported and skipped",
         .args = base + ",drop=10",
         .verdict = Verdict::AtPlan,
         .overflows = true},
        {.why = "no carrier", .args = "driver=lmx23x6synth", .verdict = Verdict::NoCarrier},
        // 1.5 MHz off at 2.048 MS/s: without the filters it would fold back
        // to about -0.5 MHz and read as a carrier far off plan.
        {.why = "a carrier beyond half the sample rate is not in the capture",
         .args = "driver=lmx23x6synth,carrier=435.42e6",
         .verdict = Verdict::NoCarrier},
    };
    const Target target{.carrierHz = 433.92e6, .fcompHz = 250e3};
    for (const StreamCase& c : cases) {
        SCOPED_TRACE(c.why);
        const Reading reading = readCaptures(c.args, target, 3, c.format);
        ASSERT_EQ(reading.captures.size(), 3u);
        const Judgement j = judge(reading.captures, target.carrierHz, c.tolerancePpm);
        EXPECT_EQ(verdictText(j.verdict), verdictText(c.verdict));
        if (c.offsetPpm) {
            ASSERT_TRUE(j.offsetPpm.has_value());
            EXPECT_NEAR(*j.offsetPpm, *c.offsetPpm, 0.01);
        }
        if (c.driftHzPerS) {
            ASSERT_TRUE(j.driftHzPerS.has_value());
            EXPECT_NEAR(*j.driftHzPerS, *c.driftHzPerS, 0.05 * *c.driftHzPerS);
        }
        if (c.levelDbfs) {
            EXPECT_NEAR(j.last.levelDbfs, *c.levelDbfs, 0.2);
        }
        if (c.spurDbc) {
            ASSERT_EQ(j.last.spurs.size(), 4u);
            EXPECT_TRUE(j.last.spurs[2].seen);
            EXPECT_NEAR(j.last.spurs[2].levelDbc, *c.spurDbc, 1.0);
            EXPECT_FALSE(j.last.spurs[1].seen);
        }
        EXPECT_EQ(reading.overflows > 0, c.overflows);
    }
}

TEST(SoapySynth, TellsItsTuningRangeAndRefusesOutsideIt) {
    SoapySDR::Device* device = SoapySDR::Device::make("driver=lmx23x6synth,range=24e6:1766e6");
    ASSERT_NE(device, nullptr);
    const SoapySDR::RangeList ranges = device->getFrequencyRange(SOAPY_SDR_RX, 0);
    ASSERT_EQ(ranges.size(), 1u);
    EXPECT_DOUBLE_EQ(ranges[0].minimum(), 24e6);
    EXPECT_DOUBLE_EQ(ranges[0].maximum(), 1766e6);
    EXPECT_THROW(device->setFrequency(SOAPY_SDR_RX, 0, 2400e6), std::runtime_error);
    SoapySDR::Device::unmake(device);

    EXPECT_THROW(SoapySDR::Device::make("driver=lmx23x6synth,level=loud"), std::runtime_error);
}

TEST(SoapySynth, FollowsTheOutputTheStandInPublishes) {
    const fs::path file = fs::temp_directory_path() / ("lmx-published-" + std::to_string(getpid()));
    const std::string args = "driver=lmx23x6synth,follow=" + file.string();
    const Target target{.carrierHz = 1000e6, .fcompHz = 250e3};

    // Nothing published yet: nothing locked.
    auto reading = readCaptures(args, target, 2);
    EXPECT_EQ(judge(reading.captures, target.carrierHz, 10).verdict, Verdict::NoCarrier);

    ASSERT_TRUE(publish(file, 1000e6).has_value());
    reading = readCaptures(args, target, 2);
    auto j = judge(reading.captures, target.carrierHz, 10);
    EXPECT_EQ(j.verdict, Verdict::AtPlan);

    // The 12.8 MHz, R = 51 case: what the module really puts out.
    ASSERT_TRUE(publish(file, 1003.921569e6).has_value());
    reading = readCaptures(args, {.carrierHz = 1003.921569e6, .fcompHz = 250e3}, 2);
    j = judge(reading.captures, 1003.921569e6, 10);
    EXPECT_EQ(j.verdict, Verdict::AtPlan);

    ASSERT_TRUE(publish(file, std::nullopt).has_value());
    reading = readCaptures(args, target, 2);
    EXPECT_EQ(judge(reading.captures, target.carrierHz, 10).verdict, Verdict::NoCarrier);
    fs::remove(file);
}

TEST(Published, ReadsBackWhatIsWritten) {
    for (const std::optional<double> hz :
         {std::optional<double>(1003921569.0), std::optional<double>(24.5e6),
          std::optional<double>()}) {
        const auto back = parsePublished(publishedText(hz));
        ASSERT_TRUE(back.has_value()) << back.error();
        EXPECT_EQ(back->has_value(), hz.has_value());
        if (hz) {
            EXPECT_NEAR(**back, *hz, 1e-3);
        }
    }
    EXPECT_FALSE(parsePublished("output_hz = 12abc\n").has_value());
    EXPECT_FALSE(parsePublished("output_hz = -5\n").has_value());
    EXPECT_FALSE(parsePublished("# nothing here\n").has_value());
}

} // namespace
} // namespace lmx::sdr
