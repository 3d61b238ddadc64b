// SPDX-License-Identifier: MIT
// lmx23x6ctl check as a script sees it: its output, JSON and exit status
// against recordings synthesised here (tests' own signal model, signals.h),
// against the synthetic SDR module through SoapySDR, and the whole loop:
// lmx23x6ctl set sends to the stand-in module, which publishes the output it
// locks to, which the synthetic SDR plays, which check measures.

#include "signals.h"
#include "support/child.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <random>
#include <vector>

namespace {

using lmx::sdr::Sample;
namespace testing = lmx::sdr::testing;

constexpr double kRate = 2.048e6;

// What the tool said, as text.
struct Finished {
    int status = -1;
    QString out;
    QString err;
};

QProcessEnvironment soapyEnvironment() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("SOAPY_SDR_PLUGIN_PATH"), QStringLiteral(SYNTH_DIR));
    return env;
}

Finished ctl(const QStringList& args) {
    const support::Finished f =
        support::run(QStringLiteral(CTL_PATH), args, soapyEnvironment(), 120000);
    return {f.status, QString::fromUtf8(f.out), QString::fromUtf8(f.err)};
}

QString said(const Finished& f) {
    return f.out + f.err;
}

// rtl_sdr's bytes (offset binary), or little-endian int16 / float32 pairs.
void writeRecording(const QString& path, const QString& format,
                    const std::vector<Sample>& samples) {
    QByteArray bytes;
    for (const Sample& s : samples) {
        for (const float v : {s.real(), s.imag()}) {
            if (format == "cu8") {
                bytes.append(
                    char(std::uint8_t(std::clamp(std::lround(v * 127.5f + 127.5f), 0L, 255L))));
            } else if (format == "cs16") {
                const auto word =
                    std::int16_t(std::clamp(std::lround(v * 32768.0f), -32768L, 32767L));
                bytes.append(reinterpret_cast<const char*>(&word), 2);
            } else {
                bytes.append(reinterpret_cast<const char*>(&v), 4);
            }
        }
    }
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

struct RecordingCase {
    const char* why;
    const char* format;
    double carrierMHz; // what the recording holds; 0 for none
    double driftHzPerS = 0;
    QStringList extra{}; // beside --expect 433.92
    int status;
    const char* verdict;
};

TEST(CheckRecording, VerdictAndStatusForEachRecording) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const RecordingCase cases[] = {
        {.why = "rtl_sdr's cu8 at plan",
         .format = "cu8",
         .carrierMHz = 433.92,
         .status = 0,
         .verdict = "at plan"},
        {.why = "cs16 at plan",
         .format = "cs16",
         .carrierMHz = 433.92,
         .status = 0,
         .verdict = "at plan"},
        {.why = "cf32, 30 ppm high",
         .format = "cf32",
         .carrierMHz = 433.92 * (1 + 30e-6),
         .status = 1,
         .verdict = "off plan"},
        {.why = "the same within a 50 ppm tolerance",
         .format = "cf32",
         .carrierMHz = 433.92 * (1 + 30e-6),
         .extra = {"--tolerance", "50"},
         .status = 0,
         .verdict = "at plan"},
        {.why = "the SDR's own 30 ppm given",
         .format = "cf32",
         .carrierMHz = 433.92 * (1 + 30e-6),
         .extra = {"--sdr-ppm", "30"},
         .status = 0,
         .verdict = "at plan"},
        {.why = "drifting",
         .format = "cf32",
         .carrierMHz = 433.92,
         .driftHzPerS = 50e3,
         .status = 1,
         .verdict = "unstable"},
        {.why = "nothing but noise",
         .format = "cs16",
         .carrierMHz = 0,
         .status = 1,
         .verdict = "no carrier"},
    };
    const double center = 433.8e6;
    std::mt19937_64 random(42);
    for (const RecordingCase& c : cases) {
        SCOPED_TRACE(c.why);
        std::vector<testing::Tone> tones;
        if (c.carrierMHz > 0) {
            tones.push_back({.offsetHz = c.carrierMHz * 1e6 - center,
                             .amplitude = 0.3,
                             .driftHzPerS = c.driftHzPerS});
        }
        const auto samples =
            testing::synthesise(3 * 65536, kRate, tones, 0.09 / testing::fromDb(30), random);
        const QString path = dir.filePath(QStringLiteral("rec.") + c.format);
        writeRecording(path, c.format, samples);
        QStringList args{"check",     "--iq",     path,     "--rate",   "2048000", "--center",
                         "433800000", "--format", c.format, "--expect", "433.92"};
        args += c.extra;
        const Finished f = ctl(args);
        EXPECT_EQ(f.status, c.status) << said(f).toStdString();
        EXPECT_TRUE(f.out.contains(QStringLiteral("verdict   ") + c.verdict))
            << said(f).toStdString();
    }
}

TEST(CheckRecording, JsonHoldsTheWholeReport) {
    QTemporaryDir dir;
    std::mt19937_64 random(7);
    const std::vector<testing::Tone> tones{
        {.offsetHz = 125e3, .amplitude = 0.25},
        {.offsetHz = 125e3 + 250e3, .amplitude = 0.25 * std::pow(10.0, -50.0 / 20)}};
    const auto samples = testing::synthesise(3 * 65536, kRate, tones, 1e-7, random);
    const QString path = dir.filePath(QStringLiteral("rec.cf32"));
    writeRecording(path, "cf32", samples);
    const Finished f = ctl({"check", "--iq", path, "--rate", "2048000", "--center", "100000000",
                            "--format", "cf32", "--expect", "100.125", "--fcomp", "250", "--json"});
    ASSERT_EQ(f.status, 0) << said(f).toStdString();
    const QJsonObject json = QJsonDocument::fromJson(f.out.toUtf8()).object();
    EXPECT_EQ(json["verdict"].toString(), "at plan");
    EXPECT_NEAR(json["measured_mhz"].toDouble(), 100.125, 1e-6);
    EXPECT_NEAR(json["level_dbfs"].toDouble(), 20 * std::log10(0.25), 0.2);
    EXPECT_TRUE(json["snr_db"].isDouble());
    EXPECT_EQ(json["captures"].toInt(), 3);
    const QJsonArray spurs = json["spurs"].toArray();
    ASSERT_EQ(spurs.size(), 4);
    EXPECT_EQ(spurs[2].toObject()["order"].toInt(), 1);
    EXPECT_TRUE(spurs[2].toObject()["seen"].toBool());
    EXPECT_NEAR(spurs[2].toObject()["level_dbc"].toDouble(), -50, 1);
    EXPECT_FALSE(spurs[1].toObject()["seen"].toBool());
}

TEST(CheckRecording, UnreadableRecordingIsAnIoError) {
    QTemporaryDir dir;
    const struct {
        QString path;
        const char* says;
    } cases[] = {{"/nonexistent/rec.cu8", "cannot open /nonexistent/rec.cu8"},
                 {dir.path(), "cannot read "}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        const Finished f = ctl({"check", "--iq", c.path, "--rate", "2048000", "--center",
                                "100000000", "--expect", "100.1"});
        EXPECT_EQ(f.status, 74) << said(f).toStdString();
        EXPECT_TRUE(f.err.contains(c.says)) << said(f).toStdString();
        // And what to do about it.
        EXPECT_TRUE(f.err.endsWith("; give --iq the path of a recording file you can read\n"))
            << said(f).toStdString();
    }
}

struct SdrCase {
    const char* why;
    QString args;
    QStringList extra{};
    int status;
    const char* says;
};

TEST(CheckSdr, AgainstTheSyntheticSdr) {
    const QString synth = QStringLiteral("driver=lmx23x6synth,carrier=915e6");
    const SdrCase cases[] = {
        {.why = "at plan", .args = synth, .status = 0, .says = "verdict   at plan"},
        {.why = "the SDR's 25 ppm reads as off plan",
         .args = synth + ",ppm=25",
         .status = 1,
         .says = "verdict   off plan by +22,875 Hz (+25.0 ppm"},
        {.why = "unless --sdr-ppm takes it out",
         .args = synth + ",ppm=25",
         .extra = {"--sdr-ppm", "25"},
         .status = 0,
         .says = "verdict   at plan"},
        {.why = "an unlocked VCO",
         .args = synth + ",drift=-20e3",
         .status = 1,
         .says = "verdict   unstable: drifting -"},
        {.why = "dropped samples do not spoil it",
         .args = synth + ",drop=40",
         .status = 0,
         .says = "verdict   at plan"},
        {.why = "no carrier",
         .args = QStringLiteral("driver=lmx23x6synth"),
         .status = 1,
         .says = "verdict   no carrier"},
        {.why = "a carrier outside the capture is no carrier, not an alias off plan",
         .args = QStringLiteral("driver=lmx23x6synth,carrier=916.5e6"),
         .status = 1,
         .says = "verdict   no carrier in 3 captures, which span 913.876000 to 915.924000 MHz"},
        {.why = "outside the SDR's range",
         .args = synth + ",range=24e6:900e6",
         .status = 69,
         .says = "915 MHz is outside what the SDR \"driver=lmx23x6synth,carrier=915e6,range=24e6:"
                 "900e6\" can tune to: 24 to 900 MHz"},
        {.why = "an argument the SDR refuses is no permission problem",
         .args = synth + ",ppm=lots",
         .status = 64,
         .says = "opens by its driver and serial alone, but not with the other arguments given "
                 "(lmx23x6synth: ppm needs a number"},
        {.why = "no such SDR",
         .args = QStringLiteral("driver=nosuchsdr"),
         .status = 69,
         .says = "no SDR matches \"driver=nosuchsdr\""},
    };
    for (const SdrCase& c : cases) {
        SCOPED_TRACE(c.why);
        QStringList args{"check", "--sdr", c.args, "--expect", "915", "--fcomp", "200"};
        args += c.extra;
        const Finished f = ctl(args);
        EXPECT_EQ(f.status, c.status) << said(f).toStdString();
        EXPECT_TRUE(said(f).contains(QString::fromUtf8(c.says))) << said(f).toStdString();
    }
}

// The stand-in module on a pseudo-terminal behind a link, publishing what it
// locks to.
class StandIn {
public:
    StandIn(const QString& dir, const QString& frefMHz, const QStringList& extra = {}) {
        link = dir + "/module";
        published = dir + "/locked";
        m_process.start(QStringLiteral(STANDIN_PATH),
                        QStringList{"--fref", frefMHz, "--link", link, "--publish", published} +
                            extra);
        EXPECT_TRUE(m_process.waitForStarted());
        for (int i = 0; i < 200 && !QFile::exists(link); ++i) {
            QThread::msleep(25);
        }
        EXPECT_TRUE(QFile::exists(link));
    }
    ~StandIn() {
        m_process.terminate();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }
    // Unplugs it, as Enter or SIGUSR1 does.
    void unplug() { ::kill(pid_t(m_process.processId()), SIGUSR1); }

    QString link;
    QString published;

private:
    QProcess m_process;
};

struct LoopCase {
    const char* why;
    QString moduleFref; // the module's real reference
    QStringList set;    // what lmx23x6ctl is told
    int status;
    QStringList says;
};

TEST(CheckLoop, SetThenMeasureWhatTheStandInLocksTo) {
    const LoopCase cases[] = {
        {.why = "1000 MHz from 10 MHz at 250 kHz",
         .moduleFref = "10",
         .set = {"--fref", "10", "--fcomp", "250", "--fout", "1000"},
         .status = 0,
         .says = {"N40FA0", "plan      1000.000000 MHz", "verdict   at plan"}},
        {.why = "12.8 MHz at 250 kHz: R = 51 really gives 1003.921569 MHz, and that is the plan",
         .moduleFref = "12.8",
         .set = {"--fref", "12.8", "--fcomp", "250", "--fout", "1000"},
         .status = 0,
         .says = {"plan      1003.921569 MHz", "verdict   at plan"}},
        {.why = "the module's reference 50 ppm high",
         .moduleFref = "10.0005",
         .set = {"--fref", "10", "--fcomp", "250", "--fout", "1000"},
         .status = 1,
         .says = {"verdict   off plan by +50,000 Hz (+50.0 ppm"}},
    };
    for (const LoopCase& c : cases) {
        SCOPED_TRACE(c.why);
        QTemporaryDir dir;
        StandIn module(dir.path(), c.moduleFref);
        QStringList args{"set", "--device", module.link};
        args += c.set;
        args += {"--check", "--sdr", "driver=lmx23x6synth,follow=" + module.published};
        const Finished f = ctl(args);
        EXPECT_EQ(f.status, c.status) << said(f).toStdString();
        for (const QString& text : c.says) {
            EXPECT_TRUE(said(f).contains(text)) << text.toStdString() << "\n"
                                                << said(f).toStdString();
        }
    }
}

TEST(CheckLoop, SweepPrintsAVerdictBesideEachStep) {
    QTemporaryDir dir;
    StandIn module(dir.path(), "10");
    const Finished f = ctl({"sweep", "--device", module.link, "--fref", "10", "--fcomp", "250",
                            "--from", "900", "--to", "901", "--step", "0.5", "--dwell", "50",
                            "--check", "--sdr", "driver=lmx23x6synth,follow=" + module.published});
    EXPECT_EQ(f.status, 0) << said(f).toStdString();
    EXPECT_EQ(f.out.count(QStringLiteral("at plan")), 3) << said(f).toStdString();
    for (const char* step : {"= 900 MHz", "= 900.5 MHz", "= 901 MHz"}) {
        EXPECT_TRUE(f.out.contains(QString::fromUtf8(step))) << step << "\n"
                                                             << said(f).toStdString();
    }
}

// What gives no carrier on a real module gives none here: a part that cannot
// follow the N it was sent, and a module that is unplugged.
TEST(CheckLoop, NoLockIsNoCarrier) {
    const QString sdr = "driver=lmx23x6synth,follow=";
    {
        SCOPED_TRACE("N = 500 = 32 * 15 + 20 on the LMX2326: B < A");
        QTemporaryDir dir;
        StandIn module(dir.path(), "10", {"--chip", "lmx2326"});
        // No part reaches it, so it takes --force, as the panel sends it.
        const Finished f =
            ctl({"set", "--device", module.link, "--force", "--fref", "10", "--fcomp", "2000",
                 "--fout", "1000", "--check", "--sdr", sdr + module.published});
        EXPECT_EQ(f.status, 1) << said(f).toStdString();
        EXPECT_TRUE(said(f).contains("N401F4")) << said(f).toStdString();
        EXPECT_TRUE(said(f).contains("verdict   no carrier")) << said(f).toStdString();
        EXPECT_FALSE(QFile::exists(module.published)) << "no lock, nothing published";
    }
    {
        SCOPED_TRACE("unplugged");
        QTemporaryDir dir;
        StandIn module(dir.path(), "10", {"--away", "60000"});
        const Finished set = ctl(
            {"set", "--device", module.link, "--fref", "10", "--fcomp", "250", "--fout", "1000"});
        ASSERT_EQ(set.status, 0) << said(set).toStdString();
        for (int i = 0; i < 200 && !QFile::exists(module.published); ++i) {
            QThread::msleep(25);
        }
        ASSERT_TRUE(QFile::exists(module.published));
        module.unplug();
        for (int i = 0; i < 200 && QFile::exists(module.published); ++i) {
            QThread::msleep(25);
        }
        EXPECT_FALSE(QFile::exists(module.published)) << "an unplugged module locks to nothing";
        const Finished f =
            ctl({"check", "--expect", "1000", "--fcomp", "250", "--sdr", sdr + module.published});
        EXPECT_EQ(f.status, 1) << said(f).toStdString();
        EXPECT_TRUE(said(f).contains("verdict   no carrier")) << said(f).toStdString();
    }
}

} // namespace
