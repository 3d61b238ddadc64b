// SPDX-License-Identifier: MIT
// lmx23x6synth: a SoapySDR module that plays a described signal instead of
// the air, so that lmx23x6ctl's measurement runs against the real SoapySDR
// library with no receiver on the machine. Load it by pointing
// SOAPY_SDR_PLUGIN_PATH at its folder; open it as "driver=lmx23x6synth" with
// the arguments of signal.h.
//
// The device has one receive channel that streams CF32 or CS16 with no pacing:
// a read returns at once, and the stream's own clock (sample count over the
// rate, reported with every read) is its time. A dropped buffer moves that
// clock on and reports an overflow, as a real receiver does.

#include "signal.h"

#include <SoapySDR/Device.hpp>
#include <SoapySDR/Formats.hpp>
#include <SoapySDR/Registry.hpp>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

namespace lmx::soapysynth {

namespace {

constexpr const char* kDriver = "lmx23x6synth";
constexpr std::size_t kMtu = 16384;

class SynthDevice final : public SoapySDR::Device {
public:
    explicit SynthDevice(const Description& description)
        : m_description(description)
        , m_generator(description) {}

    std::string getDriverKey() const override { return kDriver; }
    std::string getHardwareKey() const override { return "lmx23x6-synthetic"; }
    SoapySDR::Kwargs getHardwareInfo() const override {
        return {{"origin", "lmx23x6 tests: a described signal, no hardware"}};
    }

    size_t getNumChannels(const int direction) const override {
        return direction == SOAPY_SDR_RX ? 1 : 0;
    }
    std::vector<std::string> listAntennas(const int, const size_t) const override { return {"RX"}; }
    std::string getAntenna(const int, const size_t) const override { return "RX"; }

    std::vector<std::string> getStreamFormats(const int, const size_t) const override {
        return {SOAPY_SDR_CF32, SOAPY_SDR_CS16};
    }
    std::string getNativeStreamFormat(const int, const size_t, double& fullScale) const override {
        fullScale = 1.0;
        return SOAPY_SDR_CF32;
    }

    void setFrequency(const int, const size_t, const double frequency,
                      const SoapySDR::Kwargs&) override {
        if (frequency < m_description.lowHz || frequency > m_description.highHz) {
            throw std::runtime_error("lmx23x6synth: " + std::to_string(frequency) +
                                     " Hz is outside the tuning range");
        }
        m_centerHz = frequency;
    }
    double getFrequency(const int, const size_t) const override { return m_centerHz; }
    std::vector<std::string> listFrequencies(const int, const size_t) const override {
        return {"RF"};
    }
    SoapySDR::RangeList getFrequencyRange(const int, const size_t) const override {
        return {SoapySDR::Range(m_description.lowHz, m_description.highHz)};
    }
    SoapySDR::RangeList getFrequencyRange(const int direction, const size_t channel,
                                          const std::string&) const override {
        return getFrequencyRange(direction, channel);
    }

    // The stream's clock: samples so far over the rate.
    bool hasHardwareTime(const std::string&) const override { return true; }
    long long getHardwareTime(const std::string&) const override {
        return std::llround(seconds() * 1e9);
    }

    void setSampleRate(const int, const size_t, const double rate) override {
        if (rate < 225e3 || rate > 3.2e6) {
            throw std::runtime_error("lmx23x6synth: sample rate out of range");
        }
        m_rateHz = rate;
    }
    double getSampleRate(const int, const size_t) const override { return m_rateHz; }
    std::vector<double> listSampleRates(const int, const size_t) const override {
        return {250e3, 1.024e6, 2.048e6, 2.4e6, 3.2e6};
    }
    SoapySDR::RangeList getSampleRateRange(const int, const size_t) const override {
        return {SoapySDR::Range(225e3, 3.2e6)};
    }

    SoapySDR::Stream* setupStream(const int direction, const std::string& format,
                                  const std::vector<size_t>& channels,
                                  const SoapySDR::Kwargs&) override {
        if (direction != SOAPY_SDR_RX) {
            throw std::runtime_error("lmx23x6synth: receive only");
        }
        if (format != SOAPY_SDR_CF32 && format != SOAPY_SDR_CS16) {
            throw std::runtime_error("lmx23x6synth: streams CF32 or CS16, not " + format);
        }
        if (channels.size() > 1 || (channels.size() == 1 && channels[0] != 0)) {
            throw std::runtime_error("lmx23x6synth: one channel, 0");
        }
        m_cs16 = format == SOAPY_SDR_CS16;
        return reinterpret_cast<SoapySDR::Stream*>(this);
    }
    void closeStream(SoapySDR::Stream*) override { m_active = false; }
    size_t getStreamMTU(SoapySDR::Stream*) const override { return kMtu; }
    int activateStream(SoapySDR::Stream*, const int, const long long, const size_t) override {
        m_active = true;
        return 0;
    }
    int deactivateStream(SoapySDR::Stream*, const int, const long long) override {
        m_active = false;
        return 0;
    }

    int readStream(SoapySDR::Stream*, void* const* buffs, const size_t numElems, int& flags,
                   long long& timeNs, const long) override {
        if (!m_active) {
            return SOAPY_SDR_STREAM_ERROR;
        }
        const std::size_t count = std::min(numElems, kMtu);
        ++m_reads;
        if (m_description.dropEvery > 0 && m_reads % m_description.dropEvery == 0) {
            m_generator.skip(count, m_centerHz, m_rateHz, seconds());
            m_samples += count;
            return SOAPY_SDR_OVERFLOW;
        }
        flags = SOAPY_SDR_HAS_TIME;
        timeNs = std::llround(seconds() * 1e9);
        if (m_cs16) {
            m_buffer.resize(count);
            m_generator.fill(m_buffer, m_centerHz, m_rateHz, seconds());
            auto* out = static_cast<std::int16_t*>(buffs[0]);
            for (std::size_t i = 0; i < count; ++i) {
                const auto word = [](float v) {
                    return std::int16_t(std::clamp(std::lround(v * 32768.0f), -32768L, 32767L));
                };
                out[2 * i] = word(m_buffer[i].real());
                out[2 * i + 1] = word(m_buffer[i].imag());
            }
        } else {
            m_generator.fill({static_cast<sdr::Sample*>(buffs[0]), count}, m_centerHz, m_rateHz,
                             seconds());
        }
        m_samples += count;
        return int(count);
    }

private:
    [[nodiscard]] double seconds() const { return double(m_samples) / m_rateHz; }

    Description m_description;
    Generator m_generator;
    double m_centerHz = 100e6;
    double m_rateHz = 2.048e6;
    bool m_active = false;
    bool m_cs16 = false;
    std::uint64_t m_samples = 0;
    std::uint64_t m_reads = 0;
    std::vector<sdr::Sample> m_buffer;
};

SoapySDR::KwargsList find(const SoapySDR::Kwargs& hint) {
    const auto driver = hint.find("driver");
    if (driver != hint.end() && driver->second != kDriver) {
        return {};
    }
    SoapySDR::Kwargs found = hint;
    found["driver"] = kDriver;
    found["label"] = "lmx23x6 synthetic SDR";
    found.emplace("serial", "synth0");
    return {found};
}

SoapySDR::Device* make(const SoapySDR::Kwargs& args) {
    return new SynthDevice(describe(args));
}

const SoapySDR::Registry registration(kDriver, &find, &make, SOAPY_SDR_ABI_VERSION);

} // namespace

} // namespace lmx::soapysynth
