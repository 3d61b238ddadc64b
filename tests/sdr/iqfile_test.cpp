// SPDX-License-Identifier: MIT
// Recorded captures: each format written here byte by byte from the tests'
// own signal, read back and measured; and the files that cannot be read.

#include "sdr/analysis.h"
#include "sdr/iqfile.h"
#include "sdr/verdict.h"
#include "signals.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <random>
#include <span>
#include <string>
#include <unistd.h>
#include <vector>

namespace lmx::sdr {
namespace {

namespace fs = std::filesystem;

class IqFiles : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = fs::temp_directory_path() / ("lmx-iq-" + std::to_string(getpid()));
        fs::create_directories(m_dir);
    }
    void TearDown() override { fs::remove_all(m_dir); }

    // rtl_sdr's bytes (offset binary), or little-endian int16 / float32 pairs.
    fs::path write(const std::string& name, IqFormat format, std::span<const Sample> samples) {
        const fs::path path = m_dir / name;
        std::ofstream out(path, std::ios::binary);
        for (const Sample& s : samples) {
            for (const float v : {s.real(), s.imag()}) {
                if (format == IqFormat::Cu8) {
                    const auto byte =
                        std::uint8_t(std::clamp(std::lround(v * 127.5f + 127.5f), 0L, 255L));
                    out.put(char(byte));
                } else if (format == IqFormat::Cs16) {
                    const auto word =
                        std::int16_t(std::clamp(std::lround(v * 32768.0f), -32768L, 32767L));
                    char bytes[2];
                    std::memcpy(bytes, &word, 2);
                    out.write(bytes, 2);
                } else {
                    char bytes[4];
                    std::memcpy(bytes, &v, 4);
                    out.write(bytes, 4);
                }
            }
        }
        return path;
    }

    fs::path m_dir;
};

TEST_F(IqFiles, EachFormatMeasuresTheSameCarrier) {
    constexpr double rate = 2.048e6;
    constexpr double center = 433.5e6;
    constexpr double carrier = 433.6e6 + 12.5;
    std::mt19937_64 random(1);
    const testing::Tone tone{.offsetHz = carrier - center, .amplitude = 0.3};
    // 0.3 of full scale with noise 30 dB below it: well inside cu8's 8 bits.
    const auto samples =
        testing::synthesise(3 * 16384 + 100, rate, {&tone, 1}, 0.09 / testing::fromDb(30), random);
    for (const IqFormat format : {IqFormat::Cu8, IqFormat::Cs16, IqFormat::Cf32}) {
        const std::string name(iqFormatName(format));
        SCOPED_TRACE(name);
        EXPECT_EQ(iqFormatOf(name), format);
        const fs::path path = write("capture." + name, format, samples);
        const auto read = readIqFile(path, format, std::size_t(1) << 22);
        ASSERT_TRUE(read.has_value()) << read.error();
        ASSERT_EQ(read->size(), samples.size());

        const std::size_t length = captureLengthFor(read->size());
        EXPECT_EQ(length, 16384u);
        Analyzer analyzer(length);
        std::vector<TimedMeasurement> captures;
        for (std::size_t start = 0; start + length <= read->size(); start += length) {
            const Capture capture{std::span(*read).subspan(start, length), rate, center};
            captures.push_back(
                {analyzer.measure(capture, {.carrierHz = carrier}), double(start) / rate});
        }
        const Judgement j = judge(captures, carrier, 10);
        EXPECT_EQ(j.captures, 3);
        EXPECT_EQ(j.verdict, Verdict::AtPlan);
        ASSERT_TRUE(j.frequencyHz.has_value());
        EXPECT_NEAR(*j.frequencyHz, carrier, 1.0);
        EXPECT_NEAR(j.last.levelDbfs, 20 * std::log10(0.3), 0.3);
    }
}

TEST_F(IqFiles, ReadsNoMoreThanAskedAndDropsAPartialSample) {
    const std::vector<Sample> samples(10, Sample(0.5f, -0.25f));
    const fs::path path = write("short.cs16", IqFormat::Cs16, samples);
    {
        std::ofstream tail(path, std::ios::binary | std::ios::app);
        tail.put('\x01'); // a recording cut in the middle of a sample
    }
    const auto all = readIqFile(path, IqFormat::Cs16, 100);
    ASSERT_TRUE(all.has_value());
    EXPECT_EQ(all->size(), 10u);
    EXPECT_FLOAT_EQ(all->front().real(), 0.5f);
    EXPECT_FLOAT_EQ(all->front().imag(), -0.25f);
    const auto some = readIqFile(path, IqFormat::Cs16, 4);
    ASSERT_TRUE(some.has_value());
    EXPECT_EQ(some->size(), 4u);
}

TEST_F(IqFiles, UnreadableFilesSayWhy) {
    const auto missing = readIqFile(m_dir / "missing.cu8", IqFormat::Cu8, 10);
    ASSERT_FALSE(missing.has_value());
    EXPECT_NE(missing.error().find("cannot open"), std::string::npos) << missing.error();
    EXPECT_NE(missing.error().find("missing.cu8"), std::string::npos) << missing.error();

    std::ofstream(m_dir / "empty.cf32").close();
    const auto empty = readIqFile(m_dir / "empty.cf32", IqFormat::Cf32, 10);
    ASSERT_FALSE(empty.has_value());
    EXPECT_NE(empty.error().find("holds no cf32 samples"), std::string::npos) << empty.error();

    EXPECT_FALSE(iqFormatOf("CU8").has_value());
    EXPECT_FALSE(iqFormatOf("cs8").has_value());
}

TEST(CaptureLength, ThreeCapturesWhenTheyFit) {
    struct Row {
        std::size_t available;
        std::size_t length;
    };
    const Row rows[] = {
        {.available = 1 << 20, .length = 1 << 18},       {.available = 3 << 18, .length = 1 << 18},
        {.available = (3 << 18) - 1, .length = 1 << 17}, {.available = 3 * 4096, .length = 4096},
        {.available = 3 * 4096 - 1, .length = 8192},     {.available = 5000, .length = 4096}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.available);
        EXPECT_EQ(captureLengthFor(row.available), row.length);
    }
}

} // namespace
} // namespace lmx::sdr
