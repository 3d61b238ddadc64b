// SPDX-License-Identifier: MIT
// lmx23x6ctl's loop, run as a script runs the tool: each test on a
// configuration folder of its own (XDG_CONFIG_HOME), where the module's loop
// is kept beside the setups.

#include "registers/loop.h"
#include "support/child.h"
#include "support/ctlhome.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QSet>
#include <QTemporaryDir>
#include <cmath>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>

namespace {

using support::Finished;

class CtlLoop : public support::CtlHome {
protected:
    CtlLoop()
        : CtlHome(QStringLiteral(CTL_PATH)) {}

    QJsonObject json(const QStringList& args) {
        const Finished f = run(args + QStringList{"--json"});
        EXPECT_EQ(f.status, 0) << f.err.toStdString();
        return QJsonDocument::fromJson(f.out).object();
    }
    [[nodiscard]] QString loopFile() const {
        return home.filePath(QStringLiteral("config/lmx23x6/loop.lmxloop"));
    }
    void write(const QString& path, const std::string& text) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text.data(), qint64(text.size()));
    }
};

// Banerjee's worked 2nd-order filter (loop_test.cpp): 10 kHz, 49.2 degrees
// at 1930-1990 MHz and 50 kHz, 1 mA, 60 MHz/V.
const QStringList kBanerjee{"--kvco", "60", "--c1", "0.1455", "--c2", "0.9066", "--r2", "47.77"};
const QStringList kAtN{"--n", "39195", "--fcomp", "50"};

QSet<QString> keysOf(const QJsonObject& o) {
    const QStringList keys = o.keys();
    return {keys.begin(), keys.end()};
}

TEST_F(CtlLoop, LoopJsonHasExactlyItsKeys) {
    const QJsonObject a = json(QStringList{"loop"} + kAtN + kBanerjee);
    EXPECT_EQ(keysOf(a),
              (QSet<QString>{"n", "fcomp_khz", "icp_ma", "bandwidth_hz", "phase_margin_deg",
                             "closed_loop_3db_hz", "peaking_db", "lock_time_s",
                             "peak_phase_error_ns", "inband_noise_dbc_hz", "warnings"}));
    EXPECT_EQ(a["n"].toDouble(), 39195);
    EXPECT_EQ(a["fcomp_khz"].toDouble(), 50);
    EXPECT_EQ(a["icp_ma"].toDouble(), 1);
    EXPECT_NEAR(a["bandwidth_hz"].toDouble(), 10e3, 50);
    EXPECT_NEAR(a["phase_margin_deg"].toDouble(), 49.2, 0.1);
    EXPECT_GT(a["lock_time_s"].toDouble(), 0);
    EXPECT_TRUE(a["inband_noise_dbc_hz"].isNull());
    // The book's 10 kHz loop at 50 kHz is above a tenth of the comparison frequency.
    ASSERT_EQ(a["warnings"].toArray().size(), 1);
    EXPECT_TRUE(a["warnings"].toArray()[0].toString().contains("tenth"));

    const QJsonObject noisy =
        json(QStringList{"loop"} + kAtN + kBanerjee + QStringList{"--pn1hz", "-210"});
    EXPECT_NEAR(noisy["inband_noise_dbc_hz"].toDouble(),
                -210 + 10 * std::log10(50e3) + 20 * std::log10(39195.0), 1e-9);

    // From a reference and an output, N and the real comparison frequency as Set R and Set N give
    // them.
    const QJsonObject set =
        json(QStringList{"loop", "--fref", "10", "--fcomp", "250", "--fout", "1000.1"} + kBanerjee);
    EXPECT_EQ(set["n"].toDouble(), 4000);
    EXPECT_EQ(set["fcomp_khz"].toDouble(), 250);
}

TEST_F(CtlLoop, DesignJsonHoldsTheExactAndTheRoundedFilter) {
    const QJsonObject d =
        json({"loop",    "design", "--bandwidth", "10",   "--phase-margin", "49.2", "--order", "2",
              "--gamma", "1.024",  "--kvco",      "60",   "--icp",          "1",    "--fref",  "10",
              "--fcomp", "50",     "--from",      "1930", "--to",           "1990"});
    EXPECT_EQ(keysOf(d),
              (QSet<QString>{"c1_nf", "c2_nf", "r2_kohm", "c3_nf", "r3_kohm", "rounded"}));
    EXPECT_NEAR(d["c1_nf"].toDouble(), 0.145, 0.0015);
    EXPECT_NEAR(d["c2_nf"].toDouble(), 0.906, 0.005);
    EXPECT_NEAR(d["r2_kohm"].toDouble(), 47.8, 0.25);
    EXPECT_TRUE(d["c3_nf"].isNull());
    EXPECT_TRUE(d["r3_kohm"].isNull());
    const QJsonObject r = d["rounded"].toObject();
    EXPECT_EQ(keysOf(r), (QSet<QString>{"c1_nf", "c2_nf", "r2_kohm", "c3_nf", "r3_kohm",
                                        "bandwidth_hz", "phase_margin_deg"}));
    EXPECT_EQ(r["c1_nf"].toDouble(), 0.15);
    EXPECT_EQ(r["c2_nf"].toDouble(), 1);
    EXPECT_EQ(r["r2_kohm"].toDouble(), 47);

    const QJsonObject third = json({"loop", "design", "--bandwidth", "10", "--phase-margin", "47",
                                    "--order", "3", "--kvco", "60", "--n", "39195"});
    EXPECT_GT(third["c3_nf"].toDouble(), 0);
    EXPECT_GT(third["rounded"].toObject()["r3_kohm"].toDouble(), 0);

    const Finished t31 = run({"loop", "design", "--bandwidth", "10", "--phase-margin", "47",
                              "--order", "2", "--t31", "0.5", "--kvco", "60", "--n", "39195"});
    EXPECT_EQ(t31.status, 64);
    EXPECT_TRUE(t31.err.contains("--order 3")) << t31.err.toStdString();
}

TEST_F(CtlLoop, TheModuleLoopIsSavedShownAndUsed) {
    // Nothing described: show says so (66), loop names what to give (64).
    EXPECT_EQ(run({"loop", "show"}).status, 66);
    const Finished none = run(QStringList{"loop"} + kAtN);
    EXPECT_EQ(none.status, 64);
    EXPECT_TRUE(none.err.contains("--kvco, --c1, --c2 and --r2")) << none.err.toStdString();
    const Finished part = run({"loop", "save", "--kvco", "60", "--c3", "1"});
    EXPECT_EQ(part.status, 64);
    EXPECT_TRUE(part.err.contains("--c1, --c2, --r2 and --r3")) << part.err.toStdString();
    EXPECT_FALSE(QFile::exists(loopFile()));

    ASSERT_EQ(run(QStringList{"loop", "save"} + kBanerjee).status, 0);
    const auto saved = [this] {
        QFile f(loopFile());
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        return lmx::parseLoopText(f.readAll().toStdString());
    };
    ASSERT_TRUE(saved().has_value());
    EXPECT_EQ(saved()->filter.c1nF, 0.1455);
    EXPECT_FALSE(saved()->icpUncheckedMA.has_value());

    // A second save changes only what it gives; --charge-pump off aims --icp at the unchecked
    // state.
    ASSERT_EQ(run({"loop", "save", "--icp", "0.25", "--charge-pump", "off"}).status, 0);
    ASSERT_TRUE(saved().has_value());
    EXPECT_EQ(saved()->icpUncheckedMA, 0.25);
    EXPECT_EQ(saved()->icpCheckedMA, 1.0);
    EXPECT_EQ(saved()->filter.r2kOhm, 47.77);

    const Finished shown = run({"loop", "show"});
    EXPECT_EQ(shown.status, 0);
    const auto read = lmx::parseLoopText(shown.out.toStdString());
    ASSERT_TRUE(read.has_value()) << shown.out.toStdString();
    EXPECT_EQ(*read, *saved());

    // The saved loop is the one analysed; a value on the line wins over it.
    const QJsonObject fromFile = json(QStringList{"loop"} + kAtN);
    EXPECT_NEAR(fromFile["bandwidth_hz"].toDouble(), 10e3, 50);
    const QJsonObject unchecked = json(QStringList{"loop", "--charge-pump", "off"} + kAtN);
    EXPECT_EQ(unchecked["icp_ma"].toDouble(), 0.25);
    const QJsonObject faster = json(QStringList{"loop", "--icp", "2"} + kAtN);
    EXPECT_GT(faster["bandwidth_hz"].toDouble(), fromFile["bandwidth_hz"].toDouble());

    // --loop FILE reads another for one run, and never the module's.
    const QString other = home.filePath(QStringLiteral("other.lmxloop"));
    lmx::LoopDescription wide = *saved();
    wide.filter.c2nF = 0.5;
    write(other, lmx::loopText(wide));
    const QJsonObject fromOther = json(QStringList{"loop", "--loop", other} + kAtN);
    EXPECT_NE(fromOther["bandwidth_hz"].toDouble(), fromFile["bandwidth_hz"].toDouble());
    EXPECT_EQ(run({"loop", "show", "--loop", home.filePath(QStringLiteral("absent"))}).status, 66);
}

TEST_F(CtlLoop, ABrokenLoopFileIsRefusedNamingTheLineAndTheFieldAndNothingChanges) {
    // Values that no loop has are usage errors, and nothing is written.
    const Finished zero = run(QStringList{"loop", "save", "--c2", "0"});
    EXPECT_EQ(zero.status, 64);
    EXPECT_TRUE(zero.err.contains("--c2 needs a value above 0 in nF")) << zero.err.toStdString();
    EXPECT_EQ(run(QStringList{"loop", "save", "--order", "2", "--c3", "1"} + kBanerjee).status, 64);
    EXPECT_EQ(run(QStringList{"loop", "save", "--pn1hz", "10"} + kBanerjee).status, 64);
    EXPECT_FALSE(QFile::exists(loopFile()));

    ASSERT_TRUE(QDir().mkpath(QFileInfo(loopFile()).path()));
    write(loopFile(),
          "format = 1\nkvco-mhz-per-v = 60\norder = 2\nc1-nf = 0\nc2-nf = 1\nr2-kohm = 47\n");
    for (const QStringList& args : {QStringList{"loop", "show"}, QStringList{"loop"} + kAtN,
                                    QStringList{"plan", "--fref", "10", "--fout", "1000"},
                                    QStringList{"loop", "save", "--c1", "0.15"}}) {
        SCOPED_TRACE(args.join(' ').toStdString());
        const Finished f = run(args);
        EXPECT_EQ(f.status, 65);
        EXPECT_TRUE(f.err.contains("line 4: c1-nf")) << f.err.toStdString();
    }
    QFile f(loopFile());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_TRUE(f.readAll().contains("c1-nf = 0\n"))
        << "the bad file was left for its owner to mend";
}

// A link or a FIFO where the loop file goes is never followed: a FIFO would
// stall plan, sweep and serve, a link would lead a save elsewhere.
TEST_F(CtlLoop, ALinkOrFifoInPlaceOfTheLoopFileIsNeverFollowed) {
    ASSERT_TRUE(QDir().mkpath(QFileInfo(loopFile()).path()));
    const QString target = home.filePath(QStringLiteral("elsewhere.lmxloop"));
    write(target,
          lmx::loopText({.kvcoMHzPerV = 60, .filter = {.c1nF = 1, .c2nF = 10, .r2kOhm = 4.7}}));
    ASSERT_TRUE(QFile::link(target, loopFile()));
    const Finished shown = run({"loop", "show"});
    EXPECT_EQ(shown.status, 65);
    EXPECT_TRUE(shown.err.contains("a symbolic link")) << shown.err.toStdString();
    EXPECT_EQ(run(QStringList{"loop", "save"} + kBanerjee).status, 65);
    QFile kept(target);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_TRUE(kept.readAll().contains("c1-nf = 1\n")) << "the link's target was written through";

    ASSERT_TRUE(QFile::remove(loopFile()));
    ASSERT_EQ(::mkfifo(QFile::encodeName(loopFile()).constData(), 0600), 0);
    const Finished plan = run({"plan", "--fref", "10", "--fout", "1000"});
    EXPECT_EQ(plan.status, 65) << "and no wait for a writer";
    EXPECT_TRUE(plan.err.contains("a FIFO")) << plan.err.toStdString();
}

TEST_F(CtlLoop, PlanGainsTheLoopColumnsOnlyWhenALoopIsDescribed) {
    const QStringList plan{"plan", "--fref", "10", "--fout", "1000"};
    const Finished bare = run(plan);
    ASSERT_EQ(bare.status, 0);
    EXPECT_FALSE(bare.out.contains("BW kHz"));
    const QJsonObject bareJson = json(plan);
    EXPECT_FALSE(bareJson["rows"].toArray()[0].toObject().contains("bandwidth_hz"));

    ASSERT_EQ(run(QStringList{"loop", "save"} + kBanerjee).status, 0);
    const Finished withLoop = run(plan);
    ASSERT_EQ(withLoop.status, 0);
    const QByteArray header = withLoop.out.left(withLoop.out.indexOf('\n'));
    EXPECT_TRUE(header.contains("BW kHz") && header.contains("PM deg") && header.contains("lock"));
    EXPECT_FALSE(header.contains("noise")) << "no PN1Hz, no noise column";
    const QJsonObject row = json(plan)["rows"].toArray()[0].toObject();
    EXPECT_GT(row["bandwidth_hz"].toDouble(), 0);
    EXPECT_GT(row["lock_time_s"].toDouble(), 0);
    EXPECT_TRUE(row["inband_noise_dbc_hz"].isNull());

    ASSERT_EQ(run({"loop", "save", "--pn1hz", "-210"}).status, 0);
    EXPECT_TRUE(run(plan).out.left(300).contains("noise dBc/Hz"));
    // With the box unchecked and no current described for it, the columns say why not.
    const Finished unchecked = run(plan + QStringList{"--charge-pump", "off"});
    EXPECT_EQ(unchecked.status, 0);
    EXPECT_TRUE(unchecked.out.contains("icp-unchecked-ma")) << unchecked.out.toStdString();
}

TEST_F(CtlLoop, ASweepDwellShorterThanTheWireAndTheLockIsRefusedWithBothParts) {
    const QStringList sweep{"sweep", "--fref", "10",     "--fcomp", "50",        "--from", "1930",
                            "--to",  "1990",   "--step", "30",      "--dry-run", "--dwell"};
    // Without a loop only the wire counts: 9 ms covers an N line's 8.33 ms.
    EXPECT_EQ(run(sweep + QStringList{"9"}).status, 0);

    // The book's filter scaled to a 1 kHz loop (capacitors x100, R2 / 10):
    // its lock takes milliseconds.
    ASSERT_EQ(
        run({"loop", "save", "--kvco", "60", "--c1", "14.55", "--c2", "90.66", "--r2", "4.777"})
            .status,
        0);
    const Finished refused = run(sweep + QStringList{"9"});
    EXPECT_EQ(refused.status, 64);
    const std::string err = refused.err.toStdString();
    EXPECT_NE(err.find("8.33 ms on the wire"), std::string::npos) << err;
    EXPECT_NE(err.find("lock time for a 30 MHz step"), std::string::npos) << err;
    EXPECT_TRUE(refused.out.isEmpty()) << "nothing printed as if sent";
    // The dwell it asks for is enough, and one millisecond less is not.
    const std::size_t give = err.find("give ");
    ASSERT_NE(give, std::string::npos) << err;
    const int least = std::stoi(err.substr(give + 5));
    EXPECT_GT(least, 10);
    EXPECT_EQ(run(sweep + QStringList{QString::number(least)}).status, 0);
    EXPECT_EQ(run(sweep + QStringList{QString::number(least - 1)}).status, 64);
}

} // namespace
