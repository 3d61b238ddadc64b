// SPDX-License-Identifier: MIT
// The "Loop..." button and the Loop window, driven as the operator does, with
// the module port on a pseudo-terminal so that anything the window might send
// would show on the wire; and the plan's loop columns.

#include "panel/loopfigures.h"
#include "panel/loopsource.h"
#include "panel/loopwindow.h"
#include "panel/planmodel.h"
#include "panel/planwindow.h"
#include "registers/loop.h"
#include "setups/loopfile.h"
#include "support/panel.h"
#include "support/ports.h"
#include "support/pty.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QChart>
#include <QChartView>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineSeries>
#include <QPushButton>
#include <QScatterSeries>
#include <QTableView>
#include <QTest>
#include <cmath>
#include <gtest/gtest.h>

namespace {

// Banerjee's worked example of a 2nd-order filter ("PLL Performance,
// Simulation and Design", 4th ed., ch. 22 / 37): Kvco 60 MHz/V, 1 mA, C1
// 0.145 nF, C2 0.906 nF, R2 47.8 kOhm, for about 10 kHz and 49 degrees at a
// 50 kHz comparison frequency near 1960 MHz.
lmx::LoopDescription banerjee() {
    lmx::LoopDescription loop;
    loop.kvcoMHzPerV = 60;
    loop.icpCheckedMA = 1.0;
    loop.filter = {.order = lmx::FilterOrder::Second, .c1nF = 0.145, .c2nF = 0.906, .r2kOhm = 47.8};
    return loop;
}

class LoopTest : public PanelOnModule {
protected:
    void SetUp() override {
        // Each test starts with no kept loop.
        QFile::remove(lmx::loadModuleLoop().where);
        PanelOnModule::SetUp();
    }
    void TearDown() override {
        PanelOnModule::TearDown();
        QFile::remove(lmx::loadModuleLoop().where);
    }

    static void keep(const lmx::LoopDescription& loop) { ASSERT_TRUE(lmx::saveModuleLoop(loop)); }

    // The panel's entries for N = 39200 at a real 50 kHz.
    void enterBanerjeeSetting() {
        retype("Fref", QStringLiteral("10"));
        retype("Fout", QStringLiteral("1960"));
        QLineEdit* field = comparisonField();
        retype(field, QStringLiteral("50"));
    }

    lmx::LoopWindow* openLoop() { return openWindow<lmx::LoopWindow>("Loop", "LoopWindow"); }
    // The figures table's value for the figure's name; "<none>" without that row.
    QString figure(QWidget* window, const QString& name) const {
        const QAbstractItemModel* model = in<QTableView>(window, "LoopFigures")->model();
        for (int r = 0; r < model->rowCount(); ++r) {
            if (model->index(r, 0).data().toString() == name) {
                return model->index(r, 1).data().toString();
            }
        }
        return QStringLiteral("<none>");
    }
    int figureRows(QWidget* window) const {
        return in<QTableView>(window, "LoopFigures")->model()->rowCount();
    }
    QString label(QWidget* window, const char* name) const {
        return in<QLabel>(window, name)->text();
    }
    static QString setTo(QLineEdit* box, const QString& text) {
        box->setFocus();
        box->selectAll();
        QTest::keyClick(box, Qt::Key_Delete);
        QTest::keyClicks(box, text);
        return box->text();
    }
};

TEST_F(LoopTest, ButtonSitsInFreeSpaceAndOpensTheWindowByKeys) {
    auto* loop = find<QPushButton>("Loop");
    ASSERT_NE(loop, nullptr);
    EXPECT_EQ(loop->text(), QStringLiteral("Loop\u2026"));
    EXPECT_TRUE(loop->isVisible());
    EXPECT_TRUE(panel->rect().contains(loop->geometry()));
    EXPECT_TRUE(clearOfOthers(loop));
    EXPECT_LE(loop->fontMetrics().horizontalAdvance(loop->text()) + 6, loop->width());
    EXPECT_TRUE(loop->accessibleName().contains(QStringLiteral("Loop")))
        << loop->accessibleName().toStdString();

    panel->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(panel.get()));
    find("Setups")->setFocus();
    QTest::keyClick(find("Setups"), Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), loop) << "after Setups";
    QTest::keyClick(loop, Qt::Key_Return);
    auto* window = panel->findChild<lmx::LoopWindow*>(QStringLiteral("LoopWindow"));
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Loop"));
    EXPECT_TRUE(window->isWindow());
    EXPECT_EQ(window->font(), panel->font());
    EXPECT_EQ(window->focusWidget(), in(window, "LoopFigures"))
        << "the keyboard starts at the figures";
    QTest::keyClick(window, Qt::Key_Escape);
    EXPECT_FALSE(window->isVisible()) << "Escape closes it, as the other windows";
}

TEST_F(LoopTest, WithNoLoopTheWindowSaysWhatIsMissing) {
    enterBanerjeeSetting();
    lmx::LoopWindow* window = openLoop();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(figureRows(window), 0);
    EXPECT_TRUE(label(window, "LoopSummary").startsWith(QStringLiteral("No loop is described")))
        << label(window, "LoopSummary").toStdString();
    EXPECT_TRUE(label(window, "LoopSummary").contains(QStringLiteral("VCO gain")));
    EXPECT_EQ(in<QTableView>(window, "LoopFigures")->accessibleDescription(),
              label(window, "LoopSummary"))
        << "what the table's reader hears";
    EXPECT_TRUE(label(window, "LoopStatus").contains(QStringLiteral("No loop is kept")));
    EXPECT_FALSE(in<QPushButton>(window, "LoopSave")->isEnabled());
    for (const char* plot : {"LoopBodeText", "LoopHopText"}) {
        SCOPED_TRACE(plot);
        EXPECT_TRUE(label(window, plot).startsWith(QStringLiteral("No ")))
            << label(window, plot).toStdString();
    }
    EXPECT_TRUE(module.sent(QByteArray()));
}

TEST_F(LoopTest, FiguresAreTheModelsForThePanelsSettingAndFollowIt) {
    keep(banerjee());
    enterBanerjeeSetting();
    lmx::LoopWindow* window = openLoop();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(in<QLineEdit>(window, "LoopC1")->text(), QStringLiteral("0.145"));
    EXPECT_EQ(in<QLineEdit>(window, "LoopR2")->text(), QStringLiteral("47.8"));
    EXPECT_TRUE(
        label(window, "LoopStatus").startsWith(QStringLiteral("Kept as the module's loop")));

    struct Step {
        const char* proves;
        const char* fref;
        const char* fcomp;
        const char* fout;
        double n;
        double fcompHz;
    };
    // At 12.8 MHz and 250 kHz R rounds to 51: the phase detector runs at
    // 250.98 kHz, and N = 4000.
    for (const Step& step : {Step{"the setting as entered", "10", "50", "1960", 39200, 50e3},
                             Step{"a new output moves N", "10", "50", "1990", 39800, 50e3},
                             Step{"the real comparison frequency, not the asked one", "12.8", "250",
                                  "1000", 4000, 12.8e6 / 51}}) {
        SCOPED_TRACE(step.proves);
        auto* table = in<QTableView>(window, "LoopFigures");
        if (table->model()->rowCount() > 2) {
            table->setCurrentIndex(table->model()->index(2, 0));
        }
        retype("Fref", QLatin1String(step.fref));
        retype(comparisonField(), QLatin1String(step.fcomp));
        retype("Fout", QLatin1String(step.fout));
        const lmx::Result<lmx::LoopAnalysis> expected = lmx::analyseLoop(
            banerjee(), {.n = step.n, .fcompHz = step.fcompHz, .chargePump = true});
        ASSERT_TRUE(expected) << expected.error().message;
        const lmx::LoopAnalysis& a = *expected;
        const struct {
            const char* name;
            QString value;
        } rows[] = {
            {"Loop bandwidth", lmx::frequencyText(a.bandwidthHz)},
            {"Phase margin", lmx::degreesText(a.phaseMarginDeg)},
            {"Closed-loop -3 dB", lmx::frequencyText(a.closedLoop3dBHz)},
            {"Peaking", lmx::decibelText(a.peakingDb)},
        };
        for (const auto& row : rows) {
            EXPECT_EQ(figure(window, QLatin1String(row.name)), row.value) << row.name;
        }
        ASSERT_TRUE(a.lockTimeS);
        EXPECT_TRUE(figure(window, QStringLiteral("Lock time"))
                        .startsWith(lmx::durationText(*a.lockTimeS) +
                                    QStringLiteral(" for a 1 MHz hop to within 1 kHz")))
            << figure(window, QStringLiteral("Lock time")).toStdString();
        EXPECT_TRUE(figure(window, QStringLiteral("Peak phase error"))
                        .startsWith(lmx::nanosecondsText(a.peakPhaseErrorNs)));
        EXPECT_TRUE(figure(window, QStringLiteral("Peak phase error"))
                        .contains(QStringLiteral("ns window")));
        EXPECT_TRUE(
            figure(window, QStringLiteral("In-band noise")).contains(QStringLiteral("PN1Hz")))
            << "no floor given, none assumed";
        EXPECT_TRUE(figure(window, QStringLiteral("Setting"))
                        .startsWith(QStringLiteral("N = %1, comparison %2, charge pump 1 mA")
                                        .arg(step.n)
                                        .arg(lmx::frequencyText(step.fcompHz))));

        if (step.n != 39200) {
            EXPECT_EQ(table->currentIndex().row(), 2) << "the reader keeps their place";
        }
        // What each plot shows, and the same in words beside it and for a reader.
        auto* bode = in<QChartView>(window, "LoopBodePlot");
        auto* hop = in<QChartView>(window, "LoopHopPlot");
        EXPECT_EQ(bode->accessibleDescription(), label(window, "LoopBodeText"));
        EXPECT_EQ(hop->accessibleDescription(), label(window, "LoopHopText"));
        EXPECT_TRUE(label(window, "LoopBodeText").contains(lmx::frequencyText(a.bandwidthHz)));
        EXPECT_TRUE(label(window, "LoopBodeText").contains(lmx::degreesText(a.phaseMarginDeg)));
        EXPECT_TRUE(label(window, "LoopHopText").contains(lmx::durationText(*a.lockTimeS)));
        QScatterSeries* crossover = nullptr;
        QLineSeries* gain = nullptr;
        for (QAbstractSeries* series : bode->chart()->series()) {
            if (series->name().startsWith(QStringLiteral("Crossover"))) {
                crossover = qobject_cast<QScatterSeries*>(series);
            }
            if (series->name() == QStringLiteral("Gain")) {
                gain = qobject_cast<QLineSeries*>(series);
            }
        }
        ASSERT_NE(crossover, nullptr);
        ASSERT_NE(gain, nullptr);
        ASSERT_EQ(crossover->count(), 1);
        EXPECT_NEAR(crossover->at(0).x(), a.bandwidthHz / 1e3, 1e-9)
            << "marked at the crossover, in kHz";
        EXPECT_GT(gain->count(), 100);
        // The gain curve crosses 0 dB where the marker says.
        for (int i = 1; i < gain->count(); ++i) {
            if (gain->at(i - 1).y() > 0 && gain->at(i).y() <= 0) {
                EXPECT_GE(a.bandwidthHz / 1e3, gain->at(i - 1).x());
                EXPECT_LE(a.bandwidthHz / 1e3, gain->at(i).x());
            }
        }
    }

    SCOPED_TRACE("the box unchecked, with no current given for it");
    auto* pump = find<QCheckBox>("CPump");
    QTest::mouseClick(pump, Qt::LeftButton);
    ASSERT_FALSE(pump->isChecked());
    const auto unchecked =
        lmx::analyseLoop(banerjee(), {.n = 4000, .fcompHz = 12.8e6 / 51, .chargePump = false});
    ASSERT_FALSE(unchecked);
    EXPECT_EQ(label(window, "LoopSummary"), QString::fromStdString(unchecked.error().message));
    EXPECT_EQ(figureRows(window), 0);
    SCOPED_TRACE("given, the box's other current is used");
    setTo(in<QLineEdit>(window, "LoopIcpUnchecked"), QStringLiteral("4"));
    EXPECT_TRUE(figure(window, QStringLiteral("Setting"))
                    .contains(QStringLiteral("charge pump 4 mA (box unchecked)")))
        << figure(window, QStringLiteral("Setting")).toStdString();
    EXPECT_TRUE(module.sent(QByteArray())) << "the window sends nothing";
}

TEST_F(LoopTest, ALoopKeptElsewhereIsFollowedUnlessTheEntriesHoldUnsavedEdits) {
    keep(banerjee());
    enterBanerjeeSetting();
    lmx::LoopWindow* window = openLoop();
    ASSERT_NE(window, nullptr);
    click("Plan");
    auto* plan = panel->findChild<lmx::PlanWindow*>(QStringLiteral("PlanWindow"));
    ASSERT_NE(plan, nullptr);
    const auto columns = [&] { return in<QTableView>(plan, "PlanTable")->model()->columnCount(); };
    const int withLoop = columns();
    EXPECT_EQ(withLoop, lmx::PlanWindow::headers().size() + 3);

    SCOPED_TRACE("written as lmx23x6ctl loop save writes it");
    lmx::LoopDescription other = banerjee();
    other.filter.c2nF = 2.2;
    other.pn1HzDbc = -216;
    ASSERT_TRUE(lmx::writeLoopFile(lmx::defaultLoopFile(), other));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return in<QLineEdit>(window, "LoopC2")->text() == QStringLiteral("2.2"); }, 5000))
        << in<QLineEdit>(window, "LoopC2")->text().toStdString();
    EXPECT_EQ(in<QLineEdit>(window, "LoopPn1Hz")->text(), QStringLiteral("-216"));
    EXPECT_TRUE(
        label(window, "LoopStatus").startsWith(QStringLiteral("Kept as the module's loop")));
    EXPECT_EQ(columns(), withLoop + 1) << "the plan follows: PN1Hz adds the noise";

    SCOPED_TRACE("an edit not saved stays when the file changes again");
    setTo(in<QLineEdit>(window, "LoopR2"), QStringLiteral("39"));
    other.pn1HzDbc.reset();
    ASSERT_TRUE(lmx::writeLoopFile(lmx::defaultLoopFile(), other));
    EXPECT_TRUE(QTest::qWaitFor([&] { return columns() == withLoop; }, 5000))
        << "the plan takes the file";
    EXPECT_EQ(in<QLineEdit>(window, "LoopR2")->text(), QStringLiteral("39"));
    EXPECT_EQ(in<QLineEdit>(window, "LoopPn1Hz")->text(), QStringLiteral("-216"));
    EXPECT_TRUE(label(window, "LoopStatus").startsWith(QStringLiteral("Not saved")));

    SCOPED_TRACE("removed, the plan loses its loop columns");
    ASSERT_TRUE(QFile::remove(lmx::defaultLoopFile()));
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return columns() == lmx::PlanWindow::headers().size(); }, 5000));
}

TEST_F(LoopTest, BadEntriesAreRefusedByNameAndGoodOnesAreKept) {
    enterBanerjeeSetting();
    lmx::LoopWindow* window = openLoop();
    ASSERT_NE(window, nullptr);
    const struct {
        const char* entry;
        const char* value;
        const char* proves;
        const char* says;
    } good[] = {
        {"LoopKvco", "60", "", ""},  {"LoopIcpChecked", "1", "", ""}, {"LoopC1", "0.145", "", ""},
        {"LoopC2", "0.906", "", ""}, {"LoopR2", "47.8", "", ""},
    };
    for (const auto& row : good) {
        setTo(in<QLineEdit>(window, row.entry), QLatin1String(row.value));
    }
    auto* save = in<QPushButton>(window, "LoopSave");
    ASSERT_TRUE(save->isEnabled()) << label(window, "LoopSummary").toStdString();
    EXPECT_EQ(figure(window, QStringLiteral("Loop bandwidth")),
              lmx::frequencyText(
                  lmx::analyseLoop(banerjee(), {.n = 39200, .fcompHz = 50e3})->bandwidthHz));

    const struct {
        const char* proves;
        const char* entry;
        const char* value;
        const char* says;
    } bad[] = {
        {"a word", "LoopC1", "abc", "C1 nF reads \u201cabc\u201d"},
        {"a unit after the number", "LoopR2", "47.8k", "R2 k\u03a9 reads"},
        {"zero", "LoopC2", "0", "C2 nF must be above 0"},
        {"a negative gain", "LoopKvco", "-60", "VCO gain MHz/V must be above 0"},
        {"nothing", "LoopKvco", "", "VCO gain MHz/V is empty"},
        {"a floor that is not a number", "LoopPn1Hz", "-220x", "PN1Hz dBc/Hz reads"},
        {"no hop", "LoopStep", "0", "Hop MHz must be above 0"},
    };
    for (const auto& row : bad) {
        SCOPED_TRACE(row.proves);
        auto* box = in<QLineEdit>(window, row.entry);
        const QString before = box->text();
        setTo(box, QLatin1String(row.value));
        EXPECT_TRUE(label(window, "LoopSummary").contains(QString::fromUtf8(row.says)))
            << label(window, "LoopSummary").toStdString();
        EXPECT_EQ(figureRows(window), 0);
        if (QLatin1String(row.entry) != QLatin1String("LoopStep")) {
            EXPECT_FALSE(save->isEnabled());
        }
        setTo(box, before);
        EXPECT_TRUE(save->isEnabled());
    }

    SCOPED_TRACE("the third order needs R3 and C3");
    auto* order = in<QComboBox>(window, "LoopOrder");
    order->setCurrentIndex(order->findData(int(lmx::FilterOrder::Third)));
    EXPECT_TRUE(label(window, "LoopSummary").contains(QStringLiteral("R3 k\u03a9 is empty")));
    EXPECT_FALSE(save->isEnabled());
    setTo(in<QLineEdit>(window, "LoopR3"), QStringLiteral("10"));
    setTo(in<QLineEdit>(window, "LoopC3"), QStringLiteral("0.05"));
    setTo(in<QLineEdit>(window, "LoopPn1Hz"), QStringLiteral("-216"));
    ASSERT_TRUE(save->isEnabled()) << label(window, "LoopSummary").toStdString();

    QTest::mouseClick(save, Qt::LeftButton);
    lmx::LoopDescription expected = banerjee();
    expected.filter.order = lmx::FilterOrder::Third;
    expected.filter.r3kOhm = 10;
    expected.filter.c3nF = 0.05;
    expected.pn1HzDbc = -216;
    const lmx::ModuleLoop kept = lmx::loadModuleLoop();
    ASSERT_TRUE(kept.problem.isEmpty()) << kept.problem.toStdString();
    ASSERT_TRUE(kept.loop);
    EXPECT_EQ(*kept.loop, expected) << "kept as typed";
    EXPECT_TRUE(
        label(window, "LoopStatus").startsWith(QStringLiteral("Kept as the module's loop")));
    setTo(in<QLineEdit>(window, "LoopC3"), QStringLiteral("0.06"));
    EXPECT_TRUE(label(window, "LoopStatus").startsWith(QStringLiteral("Not saved")))
        << "an edit since is not kept until saved";
    EXPECT_TRUE(module.sent(QByteArray()));
}

TEST_F(LoopTest, ThePlanGainsLoopColumnsOnlyWhileALoopIsKept) {
    enterBanerjeeSetting();
    click("Plan");
    auto* plan = panel->findChild<lmx::PlanWindow*>(QStringLiteral("PlanWindow"));
    ASSERT_NE(plan, nullptr);
    auto* table = in<QTableView>(plan, "PlanTable");
    const auto headers = [&] {
        QStringList shown;
        for (int c = 0; c < table->model()->columnCount(); ++c) {
            shown << table->model()->headerData(c, Qt::Horizontal).toString();
        }
        return shown;
    };
    EXPECT_EQ(headers(), lmx::PlanWindow::headers()) << "no loop: the table as it always was";

    // Kept from the Loop window, as the operator does.
    lmx::LoopWindow* window = openLoop();
    ASSERT_NE(window, nullptr);
    const struct {
        const char* entry;
        const char* value;
    } entries[] = {{"LoopKvco", "60"},
                   {"LoopC1", "0.145"},
                   {"LoopC2", "0.906"},
                   {"LoopR2", "47.8"},
                   {"LoopIcpChecked", "1"}};
    for (const auto& e : entries) {
        setTo(in<QLineEdit>(window, e.entry), QLatin1String(e.value));
    }
    EXPECT_EQ(headers(), lmx::PlanWindow::headers()) << "typed but not kept yet";
    QTest::mouseClick(in<QPushButton>(window, "LoopSave"), Qt::LeftButton);
    const QStringList loopHeaders{"Bandwidth kHz", "Phase margin \u00b0", "Lock time \u00b5s"};
    EXPECT_EQ(headers(), lmx::PlanWindow::headers() + loopHeaders);

    const auto cell = [&](int row, const QString& header) {
        return table->model()->index(row, int(headers().indexOf(header))).data().toString();
    };
    int current = -1;
    for (int r = 0; r < table->model()->rowCount(); ++r) {
        if (cell(r, QStringLiteral("Fcomp kHz")) == QStringLiteral("50")) {
            current = r;
        }
    }
    ASSERT_GE(current, 0);
    const auto a = lmx::analyseLoop(banerjee(), {.n = 39200, .fcompHz = 50e3});
    ASSERT_TRUE(a);
    EXPECT_EQ(cell(current, QStringLiteral("Bandwidth kHz")),
              lmx::significant(a->bandwidthHz / 1e3));
    EXPECT_EQ(cell(current, QStringLiteral("Phase margin \u00b0")),
              lmx::significant(a->phaseMarginDeg));
    EXPECT_EQ(cell(current, QStringLiteral("Lock time \u00b5s")),
              lmx::significant(*a->lockTimeS * 1e6));
    EXPECT_TRUE(
        in<QLabel>(plan, "PlanSummary")
            ->text()
            .contains(QStringLiteral("Loop: bandwidth ") + lmx::frequencyText(a->bandwidthHz)));

    SCOPED_TRACE("sorted by bandwidth, the rows are in the bandwidth's order");
    const int bandwidth = int(headers().indexOf(QStringLiteral("Bandwidth kHz")));
    table->sortByColumn(bandwidth, Qt::AscendingOrder);
    double last = -1;
    for (int r = 0; r < table->model()->rowCount(); ++r) {
        const QVariant value = table->model()->index(r, bandwidth).data(lmx::PlanModel::SortRole);
        ASSERT_GE(value.toDouble(), last) << r;
        last = value.toDouble();
    }

    SCOPED_TRACE("with PN1Hz, the in-band noise too");
    setTo(in<QLineEdit>(window, "LoopPn1Hz"), QStringLiteral("-216"));
    QTest::mouseClick(in<QPushButton>(window, "LoopSave"), Qt::LeftButton);
    ASSERT_EQ(headers().size(), lmx::PlanWindow::headers().size() + 4);
    EXPECT_EQ(headers().last(), QStringLiteral("In-band noise dBc/Hz"));
    table->sortByColumn(-1, Qt::AscendingOrder);
    for (int r = 0; r < table->model()->rowCount(); ++r) {
        if (cell(r, QStringLiteral("Fcomp kHz")) == QStringLiteral("50")) {
            // -216 + 10 log10(50 kHz) + 20 log10(39200) = -77.14
            EXPECT_EQ(cell(r, QStringLiteral("In-band noise dBc/Hz")), QStringLiteral("-77.1"));
        }
    }
    EXPECT_TRUE(module.sent(QByteArray()));
}

} // namespace
