// SPDX-License-Identifier: MIT
// Runs the built lmx23x6ctl as its own process against a pseudo-terminal that
// stands in for the module: what it sends is read byte for byte from the
// master, replies are written back in pieces, and its output, stderr and exit
// status are checked as a script would see them.

#include "support/child.h"
#include "support/manpage.h"
#include "support/ports.h"
#include "support/print.h"
#include "support/pty.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <arpa/inet.h>
#include <csignal>
#include <grp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using support::FakeModule;
using support::PortMapping;

const QString kStamp = QStringLiteral(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3})");

using support::Finished;

// One run of the tool; the caller may talk to the module while it runs.
class Ctl : public support::Child {
public:
    explicit Ctl(const QStringList& args,
                 const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment(),
                 const QString& program = QStringLiteral(CTL_PATH))
        : Child(program, args, env) {}
};

Finished run(const QStringList& args,
             const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
    return support::run(QStringLiteral(CTL_PATH), args, env);
}

QStringList lines(const QByteArray& text) {
    QStringList all = QString::fromLatin1(text).split(QLatin1Char('\n'));
    if (!all.isEmpty() && all.back().isEmpty()) {
        all.removeLast();
    }
    return all;
}

// The lines of the form "<stamp> <marker> <text>", without their stamps.
QStringList traffic(const QByteArray& text) {
    static const QRegularExpression stamped(QStringLiteral("^%1 ([<>=]) (.*)$").arg(kStamp));
    QStringList found;
    for (const QString& line : lines(text)) {
        const auto m = stamped.match(line);
        if (m.hasMatch()) {
            found.append(m.captured(1) + QLatin1Char(' ') + m.captured(2));
        }
    }
    return found;
}

// The stamp of the first line that ends with `tail`.
QDateTime stampOf(const QByteArray& text, const QString& tail) {
    for (const QString& line : lines(text)) {
        if (line.endsWith(tail)) {
            return QDateTime::fromString(line.left(23), QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
        }
    }
    return {};
}

QSet<QString> keysOf(const QJsonObject& object) {
    const QStringList keys = object.keys();
    return QSet<QString>(keys.begin(), keys.end());
}

::testing::AssertionResult oneLineSaying(const QByteArray& err, const QString& part) {
    const QStringList said = lines(err);
    if (said.size() == 1 && said[0].startsWith("lmx23x6ctl: ") && said[0].contains(part)) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << "stderr is not one line with \"" << part.toStdString() << "\": " << err.toStdString();
}

const QStringList kTypical = {"set", "--fref", "10", "--fcomp", "250", "--fout", "1000.1"};

TEST(Ctl, SendsTheTypicalRequestByteForByteAndPrintsWhatWentAndCame) {
    FakeModule module;
    ASSERT_TRUE(module.ok());
    const PortMapping mapping(3, module.device());
    // A zone far from UTC shows that the stamps are local time.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TZ", "XST-5:30");
    Ctl ctl(QStringList{"--port", "3", "--wait", "1500"} + kTypical, env);

    ASSERT_TRUE(module.sent("R0028\r\nN40FA0\r\nF00020\r\n"));
    // Replies in pieces, a line split across two writes, a NUL and an escape
    // sequence, a line feed alone, and a last line with no end.
    module.reply("OK R 40\r\nOK N");
    ASSERT_TRUE(ctl.waitForOut("< OK R 40\n"));
    module.reply(" 4000\r\n");
    module.reply(QByteArray("A\0B\x1b[2J\\\n", 9));
    module.reply("tail");
    const Finished done = ctl.finish();
    EXPECT_EQ(done.status, 0) << done.err.toStdString();
    EXPECT_TRUE(done.err.isEmpty()) << done.err.toStdString();
    EXPECT_TRUE(module.wire().isEmpty()) << "nothing after F without --update or --store";

    EXPECT_TRUE(done.out.startsWith("R register 0028  value 40\n"
                                    "N register 40FA0  value 266144 (N 4000, charge pump on, "
                                    "frequency error -100000 Hz)\n"
                                    "F register 00020  value 32\n"
                                    "Non-integer division needed; Freq error-100000Hz\n"))
        << done.out.toStdString();
    EXPECT_EQ(traffic(done.out), (QStringList{"> R0028", "> N40FA0", "> F00020", "< OK R 40",
                                              "< OK N 4000", R"(< A\x00B\x1b[2J\\)", "< tail"}));
    const QDateTime now = QDateTime::currentDateTimeUtc().addSecs(5 * 3600 + 1800);
    const QDateTime sent = stampOf(done.out, "> R0028");
    ASSERT_TRUE(sent.isValid()) << done.out.toStdString();
    EXPECT_LT(std::abs(sent.secsTo(QDateTime(now.date(), now.time()))), 60)
        << "stamped in local time";
    EXPECT_FALSE(done.out.contains('\x1b')) << "no byte of the module reaches the terminal";
}

TEST(Ctl, SendsUpdateAndStoreLastInThatOrder) {
    const struct {
        QStringList extra;
        QByteArray wire;
    } cases[] = {
        {.extra = {"--update"}, .wire = "R0028\r\nN40FA0\r\nF00020\r\nU\r\n"},
        {.extra = {"--store"}, .wire = "R0028\r\nN40FA0\r\nF00020\r\nW\r\n"},
        {.extra = {"--store", "--update"}, .wire = "R0028\r\nN40FA0\r\nF00020\r\nU\r\nW\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extra.join(' ').toStdString());
        FakeModule module;
        const Finished done =
            run(QStringList{"--device", module.device(), "--wait", "0"} + kTypical + c.extra);
        EXPECT_EQ(done.status, 0) << done.err.toStdString();
        EXPECT_TRUE(module.sent(c.wire));
        QStringList shown;
        for (const QString& line : traffic(done.out)) {
            shown.append(line.mid(2));
        }
        EXPECT_EQ(shown.join("\r\n") + "\r\n", QString::fromLatin1(c.wire));
    }
}

TEST(Ctl, DryRunAndJsonGiveTheRegistersForATableOfEntries) {
    const struct {
        const char* why;
        QStringList args;
        QStringList lines;
        int r, n, word, f, errorHz;
        const char* warning; // the panel's text
        // And as stderr and "warning" give it, on one line.
        const char* oneLine = nullptr;
        double realOutputMHz;
        // A rule of the chip that --force sends anyway, warned of on stderr.
        const char* broken = nullptr;
    } cases[] = {
        {.why = "the typical request",
         .args = kTypical,
         .lines = {"R0028", "N40FA0", "F00020"},
         .r = 40,
         .n = 4000,
         .word = 0x40FA0,
         .f = 32,
         .errorHz = -100000,
         .warning = "Non-integer division needed\r\nFreq error-100000Hz",
         .oneLine = "Non-integer division needed; Freq error-100000Hz",
         .realOutputMHz = 1000},
        {.why = "charge pump off, update and store",
         .args = {"set", "--fref", "10", "--fcomp", "250", "--fout", "1000", "--charge-pump", "off",
                  "--update", "--store"},
         .lines = {"R0028", "N00FA0", "F00020", "U", "W"},
         .r = 40,
         .n = 4000,
         .word = 4000,
         .f = 32,
         .errorHz = 0,
         .warning = nullptr,
         .realOutputMHz = 1000},
        {.why = "12.5 kHz, Rdiv, negative phase detector",
         .args = {"set", "--fref", "10", "--fcomp", "12.5", "--fout", "1000", "--ld-pin", "rdiv",
                  "--negative-pd"},
         .lines = {"R0320", "N53880", "F00010"},
         .r = 800,
         .n = 80000,
         .word = 0x53880,
         .f = 16,
         .errorHz = 0,
         .warning = nullptr,
         .realOutputMHz = 1000},
        {.why = "333.33333333 kHz: whole dividers within rounding, Ndiv",
         .args = {"set", "--fref", "10", "--fcomp", "333.33333333", "--fout", "1000", "--ld-pin",
                  "ndiv"},
         .lines = {"R001E", "N40BB8", "F00028"},
         .r = 30,
         .n = 3000,
         .word = 0x40BB8,
         .f = 40,
         .errorHz = 0,
         .warning = nullptr,
         .realOutputMHz = 1000},
        {.why = "a half rounds to even, and the error is positive; digital lock detect",
         .args = {"set", "--fref", "10", "--fcomp", "1000", "--fout", "3.5", "--ld-pin", "dld",
                  "--force"},
         .lines = {"R000A", "N40004", "F00024"},
         .r = 10,
         .n = 4,
         .word = 0x40004,
         .f = 36,
         .errorHz = 500000,
         .warning = "Non-integer division needed\r\nFreq error 500000Hz",
         .oneLine = "Non-integer division needed; Freq error 500000Hz",
         .realOutputMHz = 4,
         .broken = "N = 4 gives B = 0"},
        // The chip takes N from the word's 18 bits below the pump bit: 0x3FFFB.
        {.why = "a negative output keeps its two's complement",
         .args = {"set", "--fref", "10", "--fcomp", "1000", "--fout", "-5", "--force"},
         .lines = {"R000A", "NFFFFB", "F00020"},
         .r = 10,
         .n = -5,
         .word = -5,
         .f = 32,
         .errorHz = 0,
         .warning = nullptr,
         .realOutputMHz = 262139,
         .broken = "N = -5 "},
        {.why = "a reference of 0 gives R = 0, which divides nothing",
         .args = {"set", "--fref", "0", "--fcomp", "250", "--fout", "1000", "--force"},
         .lines = {"R0000", "N40FA0", "F00020"},
         .r = 0,
         .n = 4000,
         .word = 0x40FA0,
         .f = 32,
         .errorHz = 0,
         .warning = nullptr,
         .realOutputMHz = 0,
         .broken = "R = 0 is no divider"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const Finished text = run(QStringList{"--dry-run"} + c.args);
        EXPECT_EQ(text.status, 0) << text.err.toStdString();
        EXPECT_EQ(lines(text.out), c.lines);
        const QByteArray warning = c.oneLine ? QByteArray(c.oneLine) + '\n' : QByteArray();
        if (c.broken) {
            // Nothing went out, and the warning says so.
            EXPECT_TRUE(text.err.startsWith("lmx23x6ctl: warning: would be sent anyway (--force); "
                                            "dry run, nothing sent: "))
                << text.err.toStdString();
            EXPECT_TRUE(text.err.contains(c.broken)) << text.err.toStdString();
            EXPECT_TRUE(text.err.endsWith(warning)) << text.err.toStdString();
        } else {
            EXPECT_EQ(text.err, warning);
        }
        EXPECT_FALSE(text.err.contains('\r')) << "a script reads stderr by line";

        const Finished json = run(QStringList{"--dry-run", "--json"} + c.args);
        ASSERT_EQ(json.status, 0) << json.err.toStdString();
        QJsonParseError error{};
        const QJsonObject o = QJsonDocument::fromJson(json.out, &error).object();
        ASSERT_EQ(error.error, QJsonParseError::NoError) << json.out.toStdString();
        EXPECT_EQ(keysOf(o), (QSet<QString>{"r", "n", "f", "error_hz", "warning", "panel_warning",
                                            "lines", "real_output_mhz", "chip"}));
        EXPECT_EQ(o["chip"].toString(), "any");
        EXPECT_TRUE(o["n"]["b"].isNull() && o["n"]["a"].isNull()) << "no B and A under any";
        EXPECT_EQ(o["r"]["value"].toInt(), c.r);
        EXPECT_EQ(o["r"]["text"].toString(), c.lines[0].mid(1));
        EXPECT_EQ(o["n"]["value"].toInt(), c.n);
        EXPECT_EQ(o["n"]["word"].toInt(), c.word);
        EXPECT_EQ(o["n"]["text"].toString(), c.lines[1].mid(1));
        EXPECT_EQ(o["f"]["value"].toInt(), c.f);
        EXPECT_EQ(o["f"]["text"].toString(), c.lines[2].mid(1));
        EXPECT_EQ(o["error_hz"].toInt(), c.errorHz);
        if (c.warning) {
            EXPECT_EQ(o["warning"].toString(), c.oneLine);
            EXPECT_EQ(o["panel_warning"].toString(), c.warning);
        } else {
            EXPECT_TRUE(o["warning"].isNull());
            EXPECT_TRUE(o["panel_warning"].isNull());
        }
        QStringList jsonLines;
        for (const QJsonValue& line : o["lines"].toArray()) {
            jsonLines.append(line.toString());
        }
        EXPECT_EQ(jsonLines, c.lines);
        if (c.realOutputMHz > 0) {
            EXPECT_DOUBLE_EQ(o["real_output_mhz"].toDouble(), c.realOutputMHz);
        } else {
            EXPECT_TRUE(o["real_output_mhz"].isNull()) << "R = 0 gives no output";
        }
    }
}

TEST(Ctl, PlanRanksTheComparisonFrequenciesAndGivesTheNearestOutputs) {
    const Finished json = run({"plan", "--fref", "10", "--fout", "1000.1", "--json"});
    ASSERT_EQ(json.status, 0) << json.err.toStdString();
    const QJsonObject o = QJsonDocument::fromJson(json.out).object();
    const QJsonArray rows = o["rows"].toArray();
    ASSERT_EQ(rows.size(), 10) << "the panel's list";
    const QJsonObject best = rows[0].toObject();
    EXPECT_EQ(keysOf(best),
              (QSet<QString>{"fcomp_khz", "r", "n", "b", "a", "real_comparison_khz",
                             "real_output_mhz", "error_hz", "ppm", "usable", "reason"}));
    // 100 kHz is the highest that reaches 1000.1 MHz exactly from 10 MHz.
    EXPECT_EQ(best["fcomp_khz"].toDouble(), 100);
    EXPECT_EQ(best["r"].toInt(), 100);
    EXPECT_EQ(best["n"].toInt(), 10001);
    EXPECT_EQ(best["error_hz"].toDouble(), 0);
    EXPECT_TRUE(best["usable"].toBool());
    EXPECT_TRUE(best["reason"].isNull());
    EXPECT_EQ(o["nearest"]["below_mhz"].toDouble(), 1000);
    EXPECT_EQ(o["nearest"]["above_mhz"].toDouble(), 1000.25);

    // 1000 and 250 kHz, not 2000: at 2000 kHz N = 500, which no LMX23x6 part
    // takes at 1000 MHz, so that row is no longer usable.
    const Finished chosen =
        run({"plan", "--fref", "10", "--fout", "1000.1", "--fcomp", "1000", "--fcomp", "250"});
    ASSERT_EQ(chosen.status, 0) << chosen.err.toStdString();
    const QStringList shown = lines(chosen.out);
    ASSERT_EQ(shown.size(), 4) << chosen.out.toStdString();
    EXPECT_TRUE(shown[1].trimmed().startsWith("1000 ")) << "the higher of two equal errors first";
    EXPECT_EQ(shown[3], "Nearest exact outputs at 1000 kHz: 1000.000000 MHz below, "
                        "1001.000000 MHz above");
}

// On a named part the rows carry its B and A, and 2000 kHz (N = 500: B = 15
// < A = 20 on 32/33) is no longer usable for 1000 MHz; under any, B and A are
// null, as each part splits N otherwise.
TEST(Ctl, PlanOnANamedChipGivesBAndAAndRefusesWhatItCannotDo) {
    const Finished named =
        run({"plan", "--chip", "lmx2326", "--fref", "10", "--fout", "1000", "--json"});
    ASSERT_EQ(named.status, 0) << named.err.toStdString();
    const QJsonArray rows = QJsonDocument::fromJson(named.out).object()["rows"].toArray();
    ASSERT_EQ(rows.size(), 10);
    bool seen2000 = false;
    for (const QJsonValue& value : rows) {
        const QJsonObject row = value.toObject();
        SCOPED_TRACE(row["fcomp_khz"].toDouble());
        const int n = row["n"].toInt();
        EXPECT_EQ(row["b"].toInt(-1), n / 32);
        EXPECT_EQ(row["a"].toInt(-1), n % 32);
        if (row["fcomp_khz"].toDouble() == 2000) {
            seen2000 = true;
            EXPECT_FALSE(row["usable"].toBool());
            EXPECT_TRUE(row["reason"].toString().contains("B = 15 < A = 20"));
        }
    }
    EXPECT_TRUE(seen2000);
    EXPECT_EQ(rows[0].toObject()["fcomp_khz"].toDouble(), 1000) << "the best usable first";

    const Finished text = run({"plan", "--chip", "lmx2326", "--fref", "10", "--fout", "1000"});
    ASSERT_EQ(text.status, 0);
    for (const QString& line : lines(text.out)) {
        if (line.trimmed().startsWith("2000 ")) {
            EXPECT_TRUE(line.contains("  no: N = 500 gives B = 15 < A = 20")) << line.toStdString();
        }
    }

    const Finished any = run({"plan", "--fref", "10", "--fout", "1000", "--json"});
    const QJsonObject first =
        QJsonDocument::fromJson(any.out).object()["rows"].toArray()[0].toObject();
    EXPECT_TRUE(first["b"].isNull() && first["a"].isNull());
}

TEST(Ctl, SweepsFiveStepsInOrderWithItsDwell) {
    FakeModule module;
    constexpr int kDwellMs = 200;
    Ctl ctl({"--device", module.device(), "sweep", "--fref", "10", "--fcomp", "250", "--from",
             "1000", "--to", "1001", "--step", "0.25", "--dwell", QString::number(kDwellMs),
             "--update"});
    const QByteArray expected = "R0028\r\nN40FA0\r\nU\r\nN40FA1\r\nU\r\nN40FA2\r\nU\r\n"
                                "N40FA3\r\nU\r\nN40FA4\r\nU\r\n";
    ASSERT_TRUE(module.sent(expected.left(18)));
    module.reply("OK N 4000\r\n");
    const Finished done = ctl.finish();
    EXPECT_EQ(done.status, 0) << done.err.toStdString();
    EXPECT_TRUE(module.sent(expected.mid(18))) << "no W, nothing more";
    EXPECT_EQ(traffic(done.out),
              (QStringList{"> R0028", "= 1000 MHz", "> N40FA0", "> U", "< OK N 4000",
                           "= 1000.25 MHz", "> N40FA1", "> U", "= 1000.5 MHz", "> N40FA2", "> U",
                           "= 1000.75 MHz", "> N40FA3", "> U", "= 1001 MHz", "> N40FA4", "> U"}));
    for (const char* n : {"N40FA1", "N40FA2", "N40FA3", "N40FA4"}) {
        const QString previous = QStringLiteral("N40FA%1").arg(QString(n).back().digitValue() - 1);
        const qint64 gap =
            stampOf(done.out, "> " + previous).msecsTo(stampOf(done.out, QString("> ") + n));
        EXPECT_GE(gap, kDwellMs - 1)
            << n << " came " << gap << " ms after " << previous.toStdString();
    }
    EXPECT_TRUE(done.err.isEmpty()) << "no progress when stderr is not a terminal";
}

// A sweep shows the output each step really sends, not only the one asked
// for, with the warning set gives for the same entries; --json has both.
TEST(Ctl, ASweepShowsEachStepsRealOutputAndSetsWarning) {
    FakeModule module;
    const QStringList args = {"sweep", "--fref", "10",     "--fcomp", "250",     "--from", "1000",
                              "--to",  "1000.2", "--step", "0.1",     "--dwell", "10"};
    const Finished text = run(QStringList{"--device", module.device()} + args);
    EXPECT_EQ(text.status, 0) << text.err.toStdString();
    // 1000.1 MHz rounds to N = 4000 (1000 MHz), 1000.2 MHz to 4001 (1000.25 MHz).
    EXPECT_TRUE(module.sent("R0028\r\nN40FA0\r\nN40FA0\r\nN40FA1\r\n"));
    EXPECT_EQ(traffic(text.out),
              (QStringList{"> R0028", "= 1000 MHz", "> N40FA0",
                           "= 1000 MHz (1000.1 MHz asked; Non-integer division needed; Freq "
                           "error-100000Hz)",
                           "> N40FA0",
                           "= 1000.25 MHz (1000.2 MHz asked; Non-integer division needed; Freq "
                           "error 50000Hz)",
                           "> N40FA1"}));

    const Finished json = run(QStringList{"--device", module.device(), "--json"} + args);
    EXPECT_EQ(json.status, 0) << json.err.toStdString();
    EXPECT_TRUE(module.sent("R0028\r\nN40FA0\r\nN40FA0\r\nN40FA1\r\n"));
    const QList<QByteArray> objects = json.out.trimmed().split('\n');
    ASSERT_EQ(objects.size(), 3) << json.out.toStdString();
    const char* requested[] = {"1000", "1000.1", "1000.2"};
    for (qsizetype i = 0; i < objects.size(); ++i) {
        SCOPED_TRACE(requested[i]);
        const QJsonObject step = QJsonDocument::fromJson(objects[i]).object();
        EXPECT_EQ(step["step"].toInt(), i + 1);
        EXPECT_EQ(step["requested_mhz"].toDouble(), QByteArray(requested[i]).toDouble());
        // What set says for the same entries.
        const Finished set = run({"--dry-run", "--json", "set", "--fref", "10", "--fcomp", "250",
                                  "--fout", requested[i]});
        const QJsonObject said = QJsonDocument::fromJson(set.out).object();
        ASSERT_FALSE(said.isEmpty()) << set.out.toStdString() << set.err.toStdString();
        EXPECT_EQ(step["real_output_mhz"], said["real_output_mhz"]);
        EXPECT_EQ(step["error_hz"], said["error_hz"]);
        EXPECT_EQ(step["warning"], said["warning"]);
        EXPECT_TRUE(step["time"].isString());
        EXPECT_TRUE(step["replies"].isArray());
    }
    EXPECT_EQ(QJsonDocument::fromJson(objects[0]).object()["lines"].toArray(),
              (QJsonArray{"R0028", "N40FA0"}));
    EXPECT_EQ(QJsonDocument::fromJson(objects[1]).object()["real_output_mhz"].toDouble(), 1000);
}

// From two seconds on, Qt's default timer may fire 5 % early; a dwell is a
// minimum that the analyser relies on.
TEST(Ctl, ADwellOfSecondsIsNeverCutShort) {
    FakeModule module;
    constexpr int kDwellMs = 2000;
    const Finished done =
        run({"--device", module.device(), "sweep", "--fref", "10", "--fcomp", "250", "--from",
             "1000", "--to", "1000.25", "--step", "0.25", "--dwell", QString::number(kDwellMs)});
    EXPECT_EQ(done.status, 0) << done.err.toStdString();
    const qint64 gap = stampOf(done.out, "> N40FA0").msecsTo(stampOf(done.out, "> N40FA1"));
    EXPECT_GE(gap, kDwellMs - 1) << "N40FA1 came " << gap << " ms after N40FA0";
}

TEST(Ctl, CtrlCStopsASweepAfterItsCurrentStepAndNamesTheLastOutput) {
    FakeModule module;
    constexpr int kDwellMs = 1000;
    Ctl ctl({"--device", module.device(), "sweep", "--fref", "10", "--fcomp", "250", "--from",
             "1000", "--to", "1010", "--step", "0.25", "--dwell", QString::number(kDwellMs)});
    ASSERT_TRUE(module.sent("R0028\r\nN40FA0\r\nN40FA1\r\nN40FA2\r\n"));
    QElapsedTimer sinceThird;
    sinceThird.start();
    ASSERT_EQ(::kill(pid_t(ctl.pid()), SIGINT), 0);
    // The module answers the third step during its dwell, after the Ctrl-C.
    QTest::qWait(50);
    module.reply("OK N 4002\r\n");
    const Finished done = ctl.finish();
    EXPECT_EQ(done.status, 130);
    // Stopping at once would end within a few milliseconds of the Ctrl-C.
    EXPECT_GE(sinceThird.elapsed(), kDwellMs / 2) << "the current step kept its dwell";
    EXPECT_TRUE(module.wire().isEmpty()) << "no step after the Ctrl-C";
    const QStringList shown = traffic(done.out);
    ASSERT_FALSE(shown.isEmpty());
    EXPECT_EQ(shown.back(), "< OK N 4002") << done.out.toStdString();
    EXPECT_FALSE(done.out.contains("N40FA3"));
    EXPECT_TRUE(oneLineSaying(done.err, "the last output sent was 1000.5 MHz (N40FA2)"));
    EXPECT_TRUE(oneLineSaying(done.err, "--from 1000.75"));
}

TEST(Ctl, MonitorPrintsUntilCtrlCOrTheLostPort) {
    for (const bool hangUp : {false, true}) {
        SCOPED_TRACE(hangUp ? "the module goes away" : "Ctrl-C");
        FakeModule module;
        Ctl ctl({"--device", module.device(), "monitor"});
        module.reply("LOCK\r\n");
        ASSERT_TRUE(ctl.waitForOut("< LOCK\n"));
        module.reply("half a li");
        QTest::qWait(100);
        if (hangUp) {
            module.hangUp();
        } else {
            ASSERT_EQ(::kill(pid_t(ctl.pid()), SIGINT), 0);
        }
        const Finished done = ctl.finish();
        EXPECT_EQ(traffic(done.out), (QStringList{"< LOCK", "< half a li"}));
        if (hangUp) {
            EXPECT_EQ(done.status, 74);
            EXPECT_TRUE(oneLineSaying(done.err, module.device() + " was lost"));
            EXPECT_TRUE(done.err.contains("then run the command again.")) << done.err.toStdString();
            // It sent nothing, so it says nothing of command lines.
            EXPECT_FALSE(done.err.contains("command line")) << done.err.toStdString();
            EXPECT_FALSE(done.err.contains(".  ")) << done.err.toStdString();
        } else {
            EXPECT_EQ(done.status, 0);
            EXPECT_TRUE(done.err.isEmpty()) << done.err.toStdString();
        }
    }
}

// A reply left in the port by an earlier run is no answer to this one: set
// and sweep drop what waits when the port opens, and still print what comes
// after; monitor, which sends nothing, prints it.
TEST(Ctl, RepliesLeftFromAnEarlierRunAreDroppedButMonitorShowsThem) {
    const QStringList sweep = {"sweep", "--fref",  "10",     "--fcomp", "250",     "--from", "1000",
                               "--to",  "1000.25", "--step", "0.25",    "--dwell", "200"};
    const struct {
        const char* why;
        QStringList args;
        QByteArray first; // the lines to wait for before this run's reply
    } rows[] = {
        {.why = "set", .args = QStringList{"--wait", "300"} + kTypical, .first = "R0028\r\n"},
        {.why = "sweep", .args = sweep, .first = "R0028\r\nN40FA0\r\n"},
        {.why = "monitor", .args = {"monitor"}, .first = {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why);
        FakeModule module;
        ASSERT_TRUE(module.ok());
        module.reply("OK F 32\r\n");
        Ctl ctl(QStringList{"--device", module.device()} + row.args);
        if (row.first.isEmpty()) {
            EXPECT_TRUE(ctl.waitForOut("< OK F 32\n")) << ctl.out().toStdString();
            ASSERT_EQ(::kill(pid_t(ctl.pid()), SIGINT), 0);
            EXPECT_EQ(ctl.finish().status, 0);
            continue;
        }
        ASSERT_TRUE(module.wire(row.first.size()).startsWith(row.first));
        module.reply("OK R 40\r\n");
        const Finished done = ctl.finish();
        EXPECT_EQ(done.status, 0) << done.err.toStdString();
        const QStringList shown = traffic(done.out);
        EXPECT_TRUE(shown.contains("< OK R 40")) << done.out.toStdString();
        EXPECT_FALSE(shown.contains("< OK F 32")) << done.out.toStdString();
    }
}

TEST(Ctl, PortsListsTheNumbersAsThePanelMapsThem) {
    FakeModule module;
    const PortMapping mapping(42, module.device());
    const Finished done = run({"ports"});
    EXPECT_EQ(done.status, 0) << done.err.toStdString();
    EXPECT_TRUE(lines(done.out).contains("42\t" + module.device() + "\tset by LMX23X6_COM42"))
        << done.out.toStdString();
}

// Each status that this machine can produce, with the one line that says what
// to do. 74 (lost) and 130 (Ctrl-C) are shown by the monitor and sweep tests.
TEST(Ctl, ExitStatusesComeWithOneLineThatSaysWhatToDo) {
    FakeModule module;
    const PortMapping mapped(5, module.device());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("LMX23X6_COM98");
    const struct {
        const char* why;
        QStringList args;
        int status;
        QString says;
    } cases[] = {
        {.why = "done",
         .args = QStringList{"--port", "5", "--wait", "0"} + kTypical,
         .status = 0,
         .says = QString()},
        {.why = "an unknown option",
         .args = {"--dry-run", "set", "--bogus"},
         .status = 64,
         .says = "unknown option \"--bogus\""},
        {.why = "a unit on a number",
         .args = {"--dry-run", "set", "--fref", "10MHz", "--fcomp", "250", "--fout", "1"},
         .status = 64,
         .says = "--fref: \"10MHz\" is not a plain decimal number"},
        {.why = "an exponent",
         .args = {"--dry-run", "set", "--fref", "1e", "--fcomp", "250", "--fout", "1"},
         .status = 64,
         .says = "--fref: \"1e\""},
        {.why = "inf",
         .args = {"--dry-run", "set", "--fref", "10", "--fcomp", "250", "--fout", "inf"},
         .status = 64,
         .says = "--fout: \"inf\""},
        {.why = "nan",
         .args = {"plan", "--fref", "nan", "--fout", "1"},
         .status = 64,
         .says = "--fref: \"nan\""},
        {.why = "no port without --dry-run",
         .args = kTypical,
         .status = 64,
         .says = "give --port N or --device PATH"},
        {.why = "comparison frequency 0",
         .args = {"--dry-run", "set", "--fref", "10", "--fcomp", "0", "--fout", "1000"},
         .status = 65,
         .says = "must not be 0 kHz"},
        {.why = "N beyond 32 bits",
         .args = {"--dry-run", "set", "--fref", "10", "--fcomp", "0.001", "--fout", "99999999"},
         .status = 65,
         .says = "beyond the 32-bit range"},
        {.why = "a sweep whose end is beyond 32 bits",
         .args = {"--dry-run", "sweep", "--fref", "10", "--fcomp", "0.001", "--from", "1", "--to",
                  "99999999", "--step", "99999998", "--dwell", "10"},
         .status = 65,
         .says = "at 99999999 MHz"},
        {.why = "a plan with no reference",
         .args = {"plan", "--fref", "0", "--fout", "1000"},
         .status = 65,
         .says = "must be a number above 0 MHz"},
        {.why = "a port number with no device",
         .args = QStringList{"--port", "98"} + kTypical,
         .status = 69,
         .says = "Port 98 has no device"},
        {.why = "a device that is not there",
         .args = QStringList{"--device", "/dev/lmx23x6-none"} + kTypical,
         .status = 69,
         .says = "/dev/lmx23x6-none cannot be opened: no such device"},
        // serve takes no --dry-run: the advice names the commands that do.
        {.why = "port 0 for serve",
         .args = {"--port", "0", "serve"},
         .status = 64,
         .says = "set and sweep print their lines without a port with --dry-run"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const Finished done = run(c.args, env);
        EXPECT_EQ(done.status, c.status) << done.err.toStdString();
        if (c.says.isEmpty()) {
            EXPECT_TRUE(done.err.isEmpty()) << done.err.toStdString();
        } else {
            EXPECT_TRUE(oneLineSaying(done.err, c.says));
        }
    }
    (void)module.wire();

    // 75: another program holds the port.
    Ctl holder({"--port", "5", "monitor"});
    module.reply("held\r\n");
    ASSERT_TRUE(holder.waitForOut("< held\n"));
    const Finished busy = run(QStringList{"--port", "5"} + kTypical);
    EXPECT_EQ(busy.status, 75);
    EXPECT_TRUE(oneLineSaying(busy.err, "the port is busy"));
    EXPECT_TRUE(module.wire().isEmpty()) << "a busy port gets nothing";
}

// A setting that a register text would cut, or that the chip cannot execute,
// is refused before the port is touched: exit 65, one line that names the rule
// with its limit, nothing on stdout and not one byte on the line. A sweep is
// checked whole, and the refusal names its first output that breaks a rule.
TEST(Ctl, RefusalsSendNothingAndNameTheRule) {
    FakeModule module;
    const QStringList sweep = {"sweep", "--fref", "10", "--dwell", "10"};
    const struct {
        const char* why;
        QStringList args;
        QStringList says;
    } cases[] = {
        {.why = "R beyond its 4-digit text",
         .args = {"set", "--fref", "10", "--fcomp", "0.1", "--fout", "1000"},
         .says = {"R = 100000 does not fit the 4-digit R text (at most 65535)",
                  "N = 10000000 reaches the charge-pump bit",
                  "best usable comparison frequency for 1000 MHz is 1000 kHz"}},
        {.why = "B below A on every part that reaches 1000 MHz",
         .args = {"set", "--fref", "10", "--fcomp", "2000", "--fout", "1000"},
         .says = {"N = 500 gives B = 15 < A = 20 on the 32/33 prescaler",
                  "above the LMX2306's highest input of 550 MHz"}},
        {.why = "a named part's highest input",
         .args = {"set", "--chip", "lmx2306", "--fref", "10", "--fcomp", "1000", "--fout", "551"},
         .says = {"551 MHz is above the LMX2306's highest input of 550 MHz",
                  "for 551 MHz on the LMX2306"}},
        {.why = "a reference of 0 makes R = 0",
         .args = {"set", "--fref", "0", "--fcomp", "250", "--fout", "1000"},
         .says = {"R = 0 is no divider"}},
        {.why = "a sweep that meets the B-and-A gaps at its second output",
         .args =
             sweep + QStringList{"--fcomp", "2000", "--from", "990", "--to", "1010", "--step", "2"},
         .says = {"at 992 MHz (step 2 of 11): ", "N = 496 gives B = 15 < A = 16"}},
        {.why = "a sweep down that starts above the part's input",
         .args = sweep + QStringList{"--chip", "lmx2306", "--fcomp", "1000", "--from", "560",
                                     "--to", "540", "--step", "-5"},
         .says = {"at 560 MHz (step 1 of 5): ", "highest input of 550 MHz"}},
        {.why = "a sweep up that ends above it",
         .args = sweep + QStringList{"--chip", "lmx2306", "--fcomp", "1000", "--from", "540",
                                     "--to", "560", "--step", "5"},
         .says = {"at 555 MHz (step 4 of 5): "}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const Finished done = run(QStringList{"--device", module.device()} + c.args);
        EXPECT_EQ(done.status, 65);
        for (const QString& part : c.says) {
            EXPECT_TRUE(oneLineSaying(done.err, part));
        }
        EXPECT_TRUE(oneLineSaying(done.err, "--force sends it as the panel would"));
        EXPECT_TRUE(done.out.isEmpty()) << done.out.toStdString();
        EXPECT_TRUE(module.wire().isEmpty()) << "not one byte on the line";

        const Finished dry = run(QStringList{"--dry-run"} + c.args);
        EXPECT_EQ(dry.status, 65);
        EXPECT_TRUE(dry.out.isEmpty()) << "no command lines: " << dry.out.toStdString();
    }

    // With --json, the refusal is one object with the same message.
    const Finished json = run({"--device", module.device(), "--json", "set", "--fref", "10",
                               "--fcomp", "2000", "--fout", "1000"});
    EXPECT_EQ(json.status, 65);
    QJsonParseError error{};
    const QJsonObject o = QJsonDocument::fromJson(json.out, &error).object();
    ASSERT_EQ(error.error, QJsonParseError::NoError) << json.out.toStdString();
    EXPECT_EQ(keysOf(o), QSet<QString>{"error"});
    EXPECT_TRUE(o["error"].toString().contains("B = 15 < A = 20"));
    EXPECT_EQ("lmx23x6ctl: " + o["error"].toString() + "\n", QString::fromUtf8(json.err));
    EXPECT_TRUE(module.wire().isEmpty());
}

// --force sends exactly what the panel would, cut texts included, warns of
// every rule on stderr and exits 0; the real output is what the cut
// registers give.
TEST(Ctl, ForceSendsWhatThePanelWouldWithTheRulesAsWarnings) {
    FakeModule module;
    const QStringList cut = {"set", "--fref", "10", "--fcomp", "0.1", "--fout", "1000", "--force"};
    const Finished done = run(QStringList{"--device", module.device(), "--wait", "0"} + cut);
    EXPECT_EQ(done.status, 0) << done.err.toStdString();
    EXPECT_TRUE(module.sent("R86A0\r\nNC9680\r\nF00020\r\n"));
    const QStringList warned = lines(done.err);
    ASSERT_FALSE(warned.isEmpty());
    for (const QString& line : warned) {
        EXPECT_TRUE(line.startsWith("lmx23x6ctl: warning: sent anyway (--force): "))
            << line.toStdString();
    }
    EXPECT_TRUE(done.err.contains("R = 100000 does not fit the 4-digit R text"));

    const Finished json = run(QStringList{"--dry-run", "--json"} + cut);
    EXPECT_EQ(json.status, 0);
    const QJsonObject o = QJsonDocument::fromJson(json.out).object();
    // R86A0 is 34464, and N 0x09680 below the pump bit is 38528.
    EXPECT_DOUBLE_EQ(o["real_output_mhz"].toDouble(), 10.0 * 38528 / 34464);

    const Finished sweep =
        run({"--device", module.device(), "sweep", "--fref", "10", "--fcomp", "2000", "--from",
             "990", "--to", "994", "--step", "2", "--dwell", "10", "--force"});
    EXPECT_EQ(sweep.status, 0) << sweep.err.toStdString();
    EXPECT_TRUE(module.sent("R0005\r\nN401EF\r\nN401F0\r\nN401F1\r\n"));
    EXPECT_TRUE(sweep.err.contains("at 992 MHz (step 2 of 3)")) << sweep.err.toStdString();
    EXPECT_TRUE(sweep.err.contains("2 of 3 outputs break a rule")) << sweep.err.toStdString();

    // A dry run sends nothing, and its warning does not claim otherwise.
    const Finished dry = run({"--dry-run", "sweep", "--fref", "10", "--fcomp", "2000", "--from",
                              "990", "--to", "994", "--step", "2", "--dwell", "10", "--force"});
    EXPECT_EQ(dry.status, 0) << dry.err.toStdString();
    EXPECT_TRUE(dry.err.startsWith("lmx23x6ctl: warning: would be sent anyway (--force); dry run, "
                                   "nothing sent: at 992 MHz (step 2 of 3)"))
        << dry.err.toStdString();
    EXPECT_FALSE(dry.err.contains("warning: sent anyway")) << dry.err.toStdString();
}

// Under a named part, set --json gives the part and how its counters split N.
TEST(Ctl, SetJsonNamesTheChipAndItsCounters) {
    const struct {
        const char* chip;
        const char* fcomp;
        const char* fout;
        int b, a;
    } cases[] = {
        // N = 4000 = 32 * 125 + 0.
        {.chip = "lmx2326", .fcomp = "250", .fout = "1000", .b = 125, .a = 0},
        // N = 500 = 8 * 62 + 4, which the 32/33 parts refuse (B = 15 < A = 20).
        {.chip = "lmx2306", .fcomp = "1000", .fout = "500", .b = 62, .a = 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chip);
        const Finished json = run({"--dry-run", "--json", "set", "--chip", c.chip, "--fref", "10",
                                   "--fcomp", c.fcomp, "--fout", c.fout});
        ASSERT_EQ(json.status, 0) << json.err.toStdString();
        const QJsonObject o = QJsonDocument::fromJson(json.out).object();
        EXPECT_EQ(o["chip"].toString(), c.chip);
        EXPECT_EQ(o["n"]["b"].toInt(-1), c.b);
        EXPECT_EQ(o["n"]["a"].toInt(-1), c.a);
    }
}

// Why this machine cannot run the tool as nobody, which the tests of 77 need;
// empty when it can.
QString whyNotAsNobody() {
    if (::geteuid() != 0) {
        return "giving a device away and running as nobody needs root";
    }
    if (QStandardPaths::findExecutable("setpriv").isEmpty()) {
        return "setpriv (util-linux) is missing";
    }
    return {};
}

// The tool run as nobody, with no groups, as a user who has joined none.
Finished runAsNobody(const QStringList& args) {
    // nobody may not reach the build tree; a copy in a world-readable folder.
    QTemporaryDir dir;
    EXPECT_TRUE(dir.isValid());
    const QString copy = dir.filePath("lmx23x6ctl");
    EXPECT_TRUE(QFile::copy(QStringLiteral(CTL_PATH), copy));
    EXPECT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
    EXPECT_EQ(::chmod(QFile::encodeName(copy).constData(), 0755), 0);

    // nobody may not write the build tree's log folder either, and would say so.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("LMX23X6_LOG", "off");
    Ctl ctl(QStringList{"--reuid=nobody", "--regid=nogroup", "--clear-groups", copy} + args, env,
            QStringLiteral("setpriv"));
    return ctl.finish();
}

// 77: the device belongs to root:dialout, mode 0660, and the tool runs as
// nobody, as for a user who has not joined the group.
TEST(Ctl, PermissionDeniedNamesTheGroupToJoin) {
    if (const QString why = whyNotAsNobody(); !why.isEmpty()) {
        GTEST_SKIP() << "SKIPPED LOUDLY: " << why.toStdString();
    }
    const group* dialout = ::getgrnam("dialout");
    if (dialout == nullptr) {
        GTEST_SKIP() << "SKIPPED LOUDLY: this machine has no dialout group";
    }
    FakeModule module;
    const QByteArray path = module.device().toLocal8Bit();
    ASSERT_EQ(::chown(path.constData(), 0, dialout->gr_gid), 0);
    ASSERT_EQ(::chmod(path.constData(), 0660), 0);
    const Finished done = runAsNobody(QStringList{"--device", module.device()} + kTypical);
    EXPECT_EQ(done.status, 77) << done.err.toStdString();
    EXPECT_TRUE(oneLineSaying(done.err, "permission denied"));
    EXPECT_TRUE(oneLineSaying(done.err, "sudo usermod -aG dialout nobody"));
    EXPECT_TRUE(module.wire().isEmpty());
}

// 77 on a device of root's group, which grants far more than the port: the
// message takes three lines, and the middle one is the udev rule alone, to be
// copied whole into a rules file.
TEST(Ctl, PermissionDeniedOnADeviceOfNoSerialGroupGivesTheUdevRuleALineOfItsOwn) {
    if (const QString why = whyNotAsNobody(); !why.isEmpty()) {
        GTEST_SKIP() << "SKIPPED LOUDLY: " << why.toStdString();
    }
    FakeModule module;
    const QByteArray path = module.device().toLocal8Bit();
    ASSERT_EQ(::chown(path.constData(), 0, 0), 0);
    ASSERT_EQ(::chmod(path.constData(), 0660), 0);
    const Finished done = runAsNobody(QStringList{"--device", module.device()} + kTypical);
    EXPECT_EQ(done.status, 77) << done.err.toStdString();
    const QStringList said = lines(done.err);
    ASSERT_EQ(said.size(), 3) << done.err.toStdString();
    EXPECT_TRUE(said[0].startsWith("lmx23x6ctl: " + module.device() +
                                   " cannot be opened: permission denied"))
        << said[0].toStdString();
    EXPECT_TRUE(said[0].endsWith("with the line")) << said[0].toStdString();
    // udev names a node by its path below /dev.
    EXPECT_EQ(said[1], QStringLiteral(R"(SUBSYSTEM=="tty", KERNEL=="%1", GROUP="dialout", )"
                                      R"(MODE="0660")")
                           .arg(module.device().mid(5)));
    EXPECT_TRUE(said[2].startsWith("then run \"sudo udevadm control --reload"))
        << said[2].toStdString();
    EXPECT_TRUE(said[2].contains("sudo usermod -aG dialout nobody")) << said[2].toStdString();
    EXPECT_TRUE(module.wire().isEmpty());
}

// Every option and status in --help is in the manual page, and the reverse.
// Each cause of a status is in the manual page's paragraph for that status.
TEST(Ctl, TheManualsStatusTableNamesEachCause) {
    const auto page = support::manualPageText(QStringLiteral(MAN_PAGE));
    ASSERT_TRUE(page.has_value());
    const auto paragraph = [&](int status) {
        const QString head = QStringLiteral(".B %1\n").arg(status);
        const qsizetype at = page->indexOf(head, page->indexOf(".SH EXIT STATUS"));
        return at < 0 ? QString() : page->mid(at, page->indexOf(".TP", at) - at).simplified();
    };

    // A TCP port another program holds.
    const int held = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(held, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(held, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(held, 1), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(::getsockname(held, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const QString busyPort = QString::number(ntohs(address.sin_port));
    FakeModule module;

    const struct {
        const char* why;
        QStringList args;
        int status;
        const char* manSays;
    } cases[] = {
        {.why = "a setup name that cannot be one",
         .args = {"setup", "show", ".hidden"},
         .status = 64,
         .manSays = "a setup name that cannot be a name"},
        {.why = "serve on a TCP port another program holds",
         .args = {"--device", module.device(), "serve", "--listen", "127.0.0.1:" + busyPort},
         .status = 69,
         .manSays = "serve: an address it cannot listen on"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const Finished done = run(c.args);
        EXPECT_EQ(done.status, c.status) << done.err.toStdString();
        EXPECT_TRUE(paragraph(c.status).contains(QString::fromUtf8(c.manSays)))
            << paragraph(c.status).toStdString();
    }
    ::close(held);
}

TEST(Ctl, HelpMatchesTheManualPage) {
    const auto page = support::manualPageText(QStringLiteral(MAN_PAGE));
    ASSERT_TRUE(page.has_value());
    const QString& man = *page;
    const Finished help = run({"--help"});
    ASSERT_EQ(help.status, 0);
    const QString text = QString::fromUtf8(help.out);

    EXPECT_EQ(support::longOptionsIn(text), support::longOptionsIn(man));
    EXPECT_GE(support::longOptionsIn(text).size(), 19);

    for (const char* command : {"ports", "set", "plan", "sweep", "monitor"}) {
        EXPECT_TRUE(text.contains(QStringLiteral("\n  %1 ").arg(command))) << command;
        EXPECT_TRUE(man.contains(QStringLiteral(".B %1").arg(command))) << command;
    }
    for (const int status : {0, 64, 65, 69, 74, 75, 77, 130}) {
        EXPECT_TRUE(text.contains(QStringLiteral("%1 ").arg(status))) << status;
        EXPECT_TRUE(man.contains(QStringLiteral(".B %1\n").arg(status))) << status;
    }
}

} // namespace
