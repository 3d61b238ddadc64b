// SPDX-License-Identifier: MIT
// The "Plan..." button and the frequency plan window, driven as the operator
// does, with the module port on a pseudo-terminal so that anything the plan
// window might send would show on the wire.

#include "panel/announcer.h"
#include "panel/lmx23x6.h"
#include "panel/planwindow.h"
#include "support/panel.h"
#include "support/ports.h"
#include "support/pty.h"

#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTableView>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <deque>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

namespace {

using support::FakeModule;
using support::PortMapping;

// The caption as shown on the button, used both to compare its text and to measure whether it
// still fits beside the warning mark.
const QString kCaption = QStringLiteral("Plan\u2026");

// Helpers shared by the tests below. They reach the plan button, the table and the labels through
// the panel by object name, so they follow the current panel after a restart. What the tests
// compare is the text the operator sees, not the planner's own numbers. The table helpers need
// openPlan() to have succeeded first, because they use the table without a null check.
class PlanTest : public PanelOnModule {
public:
    QPushButton* planButton() const { return find<QPushButton>("Plan"); }
    // The warning mark is the button's icon: a null icon means no mark. The caption plays no part
    // in it.
    bool marked() const { return !planButton()->icon().isNull(); }

    lmx::PlanWindow* openPlan() { return openWindow<lmx::PlanWindow>("Plan", "PlanWindow"); }
    // Looked up on each call and never kept, because several tests destroy the panel and start
    // another, which would leave a stored pointer dangling.
    QTableView* table() const { return panel->findChild<QTableView*>(QStringLiteral("PlanTable")); }
    int rows() const { return table()->model()->rowCount(); }
    QModelIndex at(int row, int column) const { return table()->model()->index(row, column); }
    QModelIndex at(int row, const char* header) const { return at(row, column(header)); }
    // Finds the column by its title, so a test need not know the order. A title that is not in
    // headers() gives -1.
    int column(const char* header) const {
        return static_cast<int>(lmx::PlanWindow::headers().indexOf(QLatin1String(header)));
    }
    QString cell(int row, const char* header) const {
        const QVariant text = at(row, header).data();
        // A cell without text must differ from a cell with an empty text. An unmarked row has an
        // empty Mark, and a test that expects that must fail when the row itself was not found.
        return text.isValid() ? text.toString() : QStringLiteral("<no text>");
    }
    // The row whose comparison frequency reads as the text; -1 if none.
    int rowOf(const QString& fcomp) const {
        for (int r = 0; r < rows(); ++r) {
            if (cell(r, "Fcomp kHz") == fcomp) {
                return r;
            }
        }
        return -1;
    }
    // Takes the label's object name, not its caption. The label must exist, so the plan window has
    // to be open.
    QString labelText(const char* name) const {
        return panel->findChild<QLabel*>(QLatin1String(name))->text();
    }
    // Types into the comparison box's edit field as the operator does: no pick.
    void typeComparison(const QString& keys) {
        // Nothing here presses Return or chooses a list entry, so the rule that runs on a pick
        // from the list stays out of play and only the text changes.
        QLineEdit* field = comparisonField();
        QTest::mouseClick(field, Qt::LeftButton);
        field->selectAll();
        // Emptying the field first means the keys make up the whole text, whatever was there
        // before.
        QTest::keyClick(field, Qt::Key_Delete);
        QTest::keyClicks(field, keys);
    }
    // R set for 10 MHz and 250 kHz, then 200 kHz typed and N set for
    // 1000 MHz: the module runs at 1250 MHz.
    void setRThenNFor200() {
        // Relies on the comparison box still standing at its start value of 250 kHz, so call it on
        // a fresh panel. R becomes 10 MHz / 250 kHz = 40. N is then worked out for 200 kHz as 1000
        // MHz / 200 kHz = 5000. The R already set still divides to 250 kHz, and 5000 x 250 kHz =
        // 1250 MHz.
        type("Fref", QStringLiteral("10"));
        click("SetR");
        typeComparison(QStringLiteral("200"));
        type("Fout", QStringLiteral("1000"));
        click("SetN");
    }
};

// Checks the button's place in the panel twice over: its geometry, with and without the mark, and
// its turn in the Tab order, which is walked from the control before it until it wraps round to
// Fref.
TEST_F(PlanTest, ButtonSitsInFreeSpaceAndComesLastInTheFocusOrder) {
    QPushButton* plan = planButton();
    ASSERT_NE(plan, nullptr);
    EXPECT_EQ(plan->text(), kCaption);
    EXPECT_TRUE(panel->rect().contains(plan->geometry()));
    // Every other control, shown or not yet shown, keeps clear of it.
    EXPECT_TRUE(clearOfOthers(plan));
    // With its warning mark the caption still fits.
    type("Fref", QStringLiteral("12.8"));
    // With the comparison frequency at its start value, 12.8 MHz and 1000 MHz give an output that
    // is off by several MHz, which is enough to bring up the mark before the width is measured.
    type("Fout", QStringLiteral("1000"));
    ASSERT_TRUE(marked());
    // Room for the mark, the gap after it, the text and the button's frame.
    EXPECT_LE(plan->iconSize().width() + 4 + plan->fontMetrics().horizontalAdvance(kCaption) + 6,
              plan->width());
    // Mark and text sit side by side, so their widths add up above, but for the height only the
    // taller of the two counts.
    EXPECT_LE(std::max(plan->iconSize().height(), plan->fontMetrics().height()), plan->height());

    // Focus moves by key only in an active window, so the test waits for activation before it
    // presses Tab.
    panel->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(panel.get()));
    find("CPump")->setFocus();
    QTest::keyClick(find("CPump"), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), plan) << "after the last control";
    QTest::keyClick(plan, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), find("Setups")) << "then its mirror, Setups";
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), find("Loop")) << "then the third window's button";
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), find("Fref")) << "and then round to the first";
}

// One step of a running session. Steps build on each other: each act changes the entries the
// previous steps left behind, so moving or removing a step changes what the later ones see.
struct MarkStep {
    const char* proves;
    std::function<void(PlanTest&)> act;
    bool marked;
    const char* mentions; // in the accessible name when marked
};

// Walks one panel through a chain of entries and checks after each that the mark, the accessible
// name, the description and the tooltip agree. The plan window is never opened here, so the mark
// has to work without it.
TEST_F(PlanTest, MarkFollowsTheRealOutputOfTheEntries) {
    const MarkStep steps[] = {
        {.proves = "start: nothing to plan yet",
         .act = [](PlanTest&) {},
         .marked = false,
         .mentions = nullptr},
        {.proves = "a reference alone",
         .act = [](PlanTest& t) { t.type("Fref", QStringLiteral("12.8")); },
         .marked = false,
         .mentions = nullptr},
        {.proves = "12.8 MHz at 250 kHz: R rounds, 1003.921569 MHz for 1000, no Warn",
         .act = [](PlanTest& t) { t.type("Fout", QStringLiteral("1000")); },
         .marked = true,
         .mentions = "+3,921,569 Hz"},
        {.proves = "picked 200 kHz: R = 64 exactly",
         .act = [](PlanTest& t) { t.pickComparison(QStringLiteral("200")); },
         .marked = false,
         .mentions = nullptr},
        {.proves = "typed 300 kHz: read as the panel reads it, though no rule runs",
         .act = [](PlanTest& t) { t.typeComparison(QStringLiteral("300")); },
         .marked = true,
         .mentions = "992.148837 MHz"},
        {.proves = "back to 250 with a 10 MHz reference: exact",
         .act =
             [](PlanTest& t) {
                 // 10 MHz / 250 kHz = 40 and 1000 MHz / 250 kHz = 4000 are both whole, so the
                 // output is exact. The next steps keep this state and change only Fout. 1000.1
                 // MHz needs N = 4000.4, which rounds to 4000 and falls 100,000 Hz short, while
                 // 1000.0000004 MHz is only 0.4 Hz away and stays unmarked.
                 t.pickComparison(QStringLiteral("250"));
                 t.retype("Fref", QStringLiteral("10"));
             },
         .marked = false,
         .mentions = nullptr},
        {.proves = "the panel's own N error",
         .act = [](PlanTest& t) { t.retype("Fout", QStringLiteral("1000.1")); },
         .marked = true,
         .mentions = "-100,000 Hz"},
        {.proves = "under 1 Hz off",
         .act = [](PlanTest& t) { t.retype("Fout", QStringLiteral("1000.0000004")); },
         .marked = false,
         .mentions = nullptr},
        {.proves = "2 Hz off",
         .act = [](PlanTest& t) { t.retype("Fout", QStringLiteral("1000.000002")); },
         .marked = true,
         .mentions = "-2 Hz"},
        {.proves = "exact output, but R = 80000 does not fit its text",
         .act =
             [](PlanTest& t) {
                 t.retype("Fref", QStringLiteral("1000"));
                 t.retype("Fout", QStringLiteral("1000"));
                 // 1000 MHz / 12.5 kHz = 80000. The R text on the wire has four hexadecimal
                 // digits, as in R0033, so it ends at FFFF = 65535. The frequency is exact here,
                 // which shows that the mark also covers values that cannot be written.
                 t.pickComparison(QStringLiteral("12.5"));
             },
         .marked = true,
         .mentions = "R = 80000"},
        {.proves = "an output emptied",
         .act = [](PlanTest& t) { t.retype("Fout", QString()); },
         .marked = false,
         .mentions = nullptr},
    };
    // The panel is not restarted between steps, and a failed EXPECT does not stop the loop. After
    // one failure, read the first step reported before the later ones.
    for (const MarkStep& step : steps) {
        SCOPED_TRACE(step.proves);
        step.act(*this);
        QPushButton* plan = planButton();
        EXPECT_EQ(marked(), step.marked);
        EXPECT_EQ(plan->text(), kCaption) << "the caption itself never changes";
        // The caption is in the name, without its ellipsis or brackets, which
        // a screen reader reads out as punctuation.
        EXPECT_TRUE(plan->accessibleName().startsWith(QStringLiteral("Plan, frequency plan")))
            << plan->accessibleName().toStdString();
        EXPECT_FALSE(plan->accessibleName().contains(QStringLiteral("\u2026")))
            << plan->accessibleName().toStdString();
        // The word "warning" must be there when marked and absent when not, so a name left over
        // from an earlier step is caught as well.
        EXPECT_EQ(plan->accessibleName().contains(QStringLiteral("warning")), step.marked)
            << plan->accessibleName().toStdString();
        // The description is filled exactly when the button is marked.
        EXPECT_EQ(plan->accessibleDescription().isEmpty(), !step.marked);
        if (step.mentions) {
            EXPECT_TRUE(plan->accessibleName().contains(QLatin1String(step.mentions)))
                << plan->accessibleName().toStdString();
            EXPECT_TRUE(plan->toolTip().contains(QLatin1String(step.mentions)));
        }
    }
}

// Opens the plan on an entry that does not come out exactly, checks every part of the display
// against worked numbers, then edits the panel with the window still open, and last closes and
// reopens it.
TEST_F(PlanTest, WindowShowsTheRealOutputAndFollowsTheEntries) {
    type("Fref", QStringLiteral("12.8"));
    type("Fout", QStringLiteral("1000"));
    lmx::PlanWindow* window = openPlan();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Frequency plan"));
    EXPECT_TRUE(window->isWindow());
    // The plan must not block the panel: the operator goes on typing and pressing Set R and Set N
    // there while the plan is open.
    EXPECT_EQ(window->windowModality(), Qt::NonModal);
    EXPECT_EQ(window->font(), panel->font()) << "at the panel's font";
    EXPECT_TRUE(panel->isEnabled());

    QTableView* t = table();
    const QAbstractItemModel* model = t->model();
    // The columns the operator reads, left to right.
    const QStringList shownHeaders = {
        "Mark",           "Fcomp kHz",       "R",        "N",         "B",        "A",
        "Real Fcomp kHz", "Real output MHz", "Error Hz", "Error ppm", "Registers"};
    // An ASSERT, because the loop below indexes shownHeaders by the model's column count.
    ASSERT_EQ(model->columnCount(), shownHeaders.size());
    for (int c = 0; c < model->columnCount(); ++c) {
        EXPECT_EQ(model->headerData(c, Qt::Horizontal).toString(), shownHeaders[c]) << c;
    }
    ASSERT_EQ(rows(), 10);
    for (int r = 0; r < rows(); ++r) {
        for (int c = 0; c < model->columnCount(); ++c) {
            // An invalid value would also show as an empty cell, so the type is checked and not
            // just the text.
            EXPECT_EQ(at(r, c).data().typeId(), QMetaType::QString)
                << "every cell is a text: " << r << ',' << c;
        }
    }

    // 12.8 MHz / 250 kHz = 51.2, so R rounds to 51 and the real comparison frequency is 12800 / 51
    // = 250.980 kHz. N = 1000 MHz / 250 kHz = 4000, and 4000 x 250.980392 kHz = 1003.921569 MHz.
    const int current = rowOf(QStringLiteral("250"));
    ASSERT_GE(current, 0);
    EXPECT_EQ(cell(current, "Mark"), QStringLiteral("current"));
    EXPECT_EQ(cell(current, "R"), QStringLiteral("51"));
    EXPECT_EQ(cell(current, "N"), QStringLiteral("4000"));
    EXPECT_EQ(cell(current, "Real Fcomp kHz"), QStringLiteral("250.980"));
    EXPECT_EQ(cell(current, "Real output MHz"), QStringLiteral("1003.921569"));
    EXPECT_EQ(cell(current, "Error Hz"), QStringLiteral("+3,921,569"));
    // The error is 3921.569 ppm of the wanted 1000 MHz, and the cell shows it to three significant
    // digits.
    EXPECT_EQ(cell(current, "Error ppm"), QStringLiteral("+3920"));
    EXPECT_EQ(cell(current, "Registers"), QStringLiteral("fit"));
    EXPECT_EQ(at(current, 0).data(Qt::BackgroundRole).value<QColor>(), QColor(255, 255, 192))
        << "the current row stands out";
    // Row 0 is the best row, not the current one, so it must not carry the current row's colour.
    EXPECT_NE(at(0, 0).data(Qt::BackgroundRole).value<QColor>(), QColor(255, 255, 192));
    // 12.8 MHz / 200 kHz = 64 exactly. The higher frequencies in the list, 250, 333.33, 500, 1000
    // and 2000 kHz, all need a rounded R.
    EXPECT_EQ(cell(0, "Fcomp kHz"), QStringLiteral("200")) << "the highest exact one is best";
    EXPECT_EQ(cell(0, "Mark"), QStringLiteral("best"));
    EXPECT_TRUE(at(0, 0).data(Qt::FontRole).value<QFont>().bold());
    // The nearest outputs on either side of 1000 MHz that R = 51 allows: 3984 and 3985 times
    // 250.980392 kHz.
    EXPECT_TRUE(labelText("PlanNearest").contains(QStringLiteral("999.905882 MHz")));
    EXPECT_TRUE(labelText("PlanNearest").contains(QStringLiteral("1000.156863 MHz")));
    EXPECT_TRUE(labelText("PlanSummary").contains(QStringLiteral("1003.921569 MHz")));

    // Nothing in the window is cut: every column shows its widest text.
    for (int c = 0; c + 1 < model->columnCount(); ++c) {
        // The last column is left out of this check.
        EXPECT_GE(t->columnWidth(c), t->horizontalHeader()->sectionSizeHint(c)) << c;
    }
    // The viewport must be at least as high as all rows together, so that no row needs scrolling.
    // The long message gives the sizes needed to understand a failure on a small screen.
    EXPECT_GE(t->viewport()->height(), t->verticalHeader()->length())
        << "every row shows: window " << window->width() << 'x' << window->height() << ", hint "
        << window->sizeHint().width() << 'x' << window->sizeHint().height() << ", screen "
        << window->screen()->availableGeometry().width() << 'x'
        << window->screen()->availableGeometry().height() << ", rows "
        << t->verticalHeader()->length() << ", summary " << labelText("PlanSummary").toStdString();

    SCOPED_TRACE("it follows the entries while open");
    // Only the panel is edited from here on. The window is not opened again, so every change seen
    // below must have reached it by itself. With 10 MHz, R = 40 is whole and the error at 250 kHz
    // is gone.
    retype("Fref", QStringLiteral("10"));
    EXPECT_EQ(cell(rowOf(QStringLiteral("250")), "Real output MHz"), QStringLiteral("1000.000000"));
    // 1000 kHz, not 2000: at 2000 kHz N = 500, which no LMX23x6 part takes
    // at 1000 MHz (B = 15 < A = 20 on 32/33, and above the LMX2306's 550 MHz).
    EXPECT_EQ(cell(0, "Fcomp kHz"), QStringLiteral("1000"));
    EXPECT_EQ(cell(0, "Mark"), QStringLiteral("best"));

    typeComparison(QStringLiteral("300"));
    ASSERT_EQ(rows(), 11) << "a typed comparison frequency joins the list";
    const int typed = rowOf(QStringLiteral("300"));
    ASSERT_GE(typed, 0);
    EXPECT_EQ(cell(typed, "Mark"), QStringLiteral("current"));
    // 10 MHz / 300 kHz rounds to R = 33, which gives 303.0303 kHz, and N = 1000 MHz / 300 kHz
    // rounds to 3333. Together they make 1010 MHz.
    EXPECT_EQ(cell(typed, "Real output MHz"), QStringLiteral("1010.000000"));
    EXPECT_EQ(cell(rowOf(QStringLiteral("250")), "Mark"), QString());

    retype("Fout", QString());
    // Without an output there is nothing to plan: the table empties and the summary names the
    // entry that is needed.
    EXPECT_EQ(rows(), 0);
    EXPECT_TRUE(labelText("PlanSummary").contains(QStringLiteral("Fout MHz")))
        << labelText("PlanSummary").toStdString();

    // Sent to the table and not to the window, so Escape has to work from where the focus normally
    // is.
    QTest::keyClick(t, Qt::Key_Escape);
    EXPECT_FALSE(window->isVisible()) << "Escape closes the plan";
    // Comparing the pointers shows that closing only hides the window and that Plan brings back
    // the same object.
    EXPECT_EQ(openPlan(), window) << "and Plan shows the same window again";
    EXPECT_TRUE(window->isVisible());
}

// The header cycles through three states: ascending, descending and the planner's own order. The
// ranking is saved before the first click so that the third state can be compared with it.
TEST_F(PlanTest, HeadersSortAsNumbersAndTheRankingComesBack) {
    type("Fref", QStringLiteral("12.8"));
    type("Fout", QStringLiteral("1000"));
    ASSERT_NE(openPlan(), nullptr);
    QTableView* t = table();
    // Reads the texts through the view's own model, so they come in the order shown on screen.
    const auto columnTexts = [&](const char* header) {
        QStringList texts;
        for (int r = 0; r < rows(); ++r) {
            texts << cell(r, header);
        }
        return texts;
    };
    const QStringList ranked = columnTexts("Fcomp kHz");
    ASSERT_EQ(ranked.size(), 10);
    const int rColumn = column("R");
    QHeaderView* header = t->horizontalHeader();
    const auto clickHeader = [&] {
        // The click lands in the middle of the section, because near an edge the header may take
        // it as the start of a column resize. Section positions are relative to the header's
        // viewport, so that is where the click is sent.
        QTest::mouseClick(
            header->viewport(), Qt::LeftButton, {},
            QPoint(header->sectionViewportPosition(rColumn) + header->sectionSize(rColumn) / 2,
                   header->height() / 2));
    };
    // The values are 12.8 MHz divided by each of the ten listed comparison frequencies and
    // rounded, from 12800 / 2000 = 6.4, so 6, up to 12800 / 12.5 = 1024.
    const struct {
        const char* proves;
        QStringList r;
    } clicks[] = {
        {.proves = "first click: R ascending as numbers, not as texts (\"64\" before \"1024\")",
         .r = {"6", "13", "26", "38", "51", "64", "128", "256", "512", "1024"}},
        {.proves = "second click: descending",
         .r = {"1024", "512", "256", "128", "64", "51", "38", "26", "13", "6"}},
    };
    for (const auto& step : clicks) {
        SCOPED_TRACE(step.proves);
        clickHeader();
        EXPECT_EQ(columnTexts("R"), step.r);
    }
    SCOPED_TRACE("third click: the planner's ranking again");
    clickHeader();
    EXPECT_EQ(columnTexts("Fcomp kHz"), ranked);

    SCOPED_TRACE("a sorted table still applies the row chosen");
    // The fourth click starts the cycle again, so the table is sorted by R when the row is chosen.
    // If the view's row were used unmapped as a planner row, some other frequency would be
    // applied.
    clickHeader();
    const int row = rowOf(QStringLiteral("25"));
    ASSERT_EQ(cell(row, "R"), QStringLiteral("512"));
    t->setFocus();
    t->setCurrentIndex(at(row, "Fcomp kHz"));
    QTest::keyClick(t, Qt::Key_Return);
    // Waits for the panel to take the value before looking at the marks. The row is then searched
    // for again by its text.
    ASSERT_TRUE(QTest::qWaitFor([&] { return text("Fcomp2") == QStringLiteral("25"); }));
    EXPECT_EQ(cell(rowOf(QStringLiteral("25")), "Mark"), QStringLiteral("current"));
}

// A cell that sets a background but leaves the text to the palette can become unreadable. White
// text from a dark theme on the current row's light yellow has a contrast of only about 1.03:1,
// while black text has about 20:1.
TEST_F(PlanTest, EveryCellWithABackgroundHasItsOwnTextColour) {
    type("Fref", QStringLiteral("12.8"));
    type("Fout", QStringLiteral("1000"));
    ASSERT_NE(openPlan(), nullptr);
    int coloured = 0;
    for (int r = 0; r < rows(); ++r) {
        for (int c = 0; c < table()->model()->columnCount(); ++c) {
            const QVariant background = at(r, c).data(Qt::BackgroundRole);
            if (!background.isValid()) {
                continue;
            }
            ++coloured;
            const QVariant foreground = at(r, c).data(Qt::ForegroundRole);
            ASSERT_TRUE(foreground.isValid()) << r << ',' << c;
            // WCAG relative luminance and contrast, at least 4.5:1 whatever the palette.
            const auto luminance = [](const QColor& colour) {
                const auto linear = [](double v) {
                    // Turns an sRGB channel from 0 to 1 into linear light: a straight line near
                    // black and a power curve above it. The weights below then add the three
                    // channels up to a luminance from 0 to 1.
                    return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
                };
                return 0.2126 * linear(colour.redF()) + 0.7152 * linear(colour.greenF()) +
                       0.0722 * linear(colour.blueF());
            };
            const double a = luminance(background.value<QColor>());
            const double b = luminance(foreground.value<QColor>());
            // The lighter colour goes on top, so the ratio is at least 1 whichever of text and
            // background is lighter.
            EXPECT_GE((std::max(a, b) + 0.05) / (std::min(a, b) + 0.05), 4.5) << r << ',' << c;
        }
    }
    // Without this the test would pass when no cell had a background at all.
    EXPECT_GT(coloured, 0) << "the current row has a background of its own";
}

// 10 MHz to 500 MHz at 1000 kHz gives N = 500: B = 62, A = 4 on the
// LMX2306's 8/9 prescaler, but B = 15 < A = 20 on the LMX2326's 32/33.
TEST_F(PlanTest, ChipChoiceKeepsToThePartsRulesAndSurvivesARestart) {
    // Starts without a stored choice, so that the first part really sees the default part and not
    // what an earlier run left behind.
    QFile::remove(PrivateSettings::file());
    choosePort(QStringLiteral("1"));
    // Used again after each restart, since a new panel starts without these entries. Only the chip
    // choice is expected to survive.
    const auto enter = [this] {
        type("Fref", QStringLiteral("10"));
        type("Fout", QStringLiteral("500"));
        pickComparison(QStringLiteral("1000"));
    };
    enter();
    EXPECT_FALSE(marked()) << "an LMX2306 takes it, so under any part it passes";
    lmx::PlanWindow* window = openPlan();
    ASSERT_NE(window, nullptr);
    auto* box = window->findChild<QComboBox*>(QStringLiteral("PlanChip"));
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->currentText(), QStringLiteral("Any LMX23x6")) << "the default";
    const QStringList offered = {QStringLiteral("Any LMX23x6"), QStringLiteral("LMX2306"),
                                 QStringLiteral("LMX2316"), QStringLiteral("LMX2326")};
    QStringList titles;
    for (int i = 0; i < box->count(); ++i) {
        titles << box->itemText(i);
    }
    EXPECT_EQ(titles, offered);

    // Chooses by keyboard, from the first entry downwards. The bound on the index ends the loop
    // when the title is not in the list, and the ASSERT then reports it. That ASSERT leaves only
    // the lambda, not the test.
    const auto chooseChip = [&](const QString& title) {
        box->setFocus();
        QTest::keyClick(box, Qt::Key_Home);
        while (box->currentText() != title && box->currentIndex() + 1 < box->count()) {
            QTest::keyClick(box, Qt::Key_Down);
        }
        ASSERT_EQ(box->currentText(), title);
    };
    // N = 500 is split as N = B x P + A with A below P. With the 32/33 prescaler that is 15 x 32 +
    // 20, and A may not exceed B. With 8/9 it is 62 x 8 + 4, which is allowed. Under "Any LMX23x6"
    // no single split applies, so the cells show a dash. LMX2326 comes last again because the
    // restart below expects it to be the stored choice.
    const struct {
        const char* chip;
        bool marked;
        const char* b;
        const char* a;
        const char* mentions; // in the mark's tooltip and name, when marked
    } chips[] = {
        {.chip = "LMX2326", .marked = true, .b = "15", .a = "20", .mentions = "B = 15 < A = 20"},
        {.chip = "LMX2306", .marked = false, .b = "62", .a = "4", .mentions = nullptr},
        {.chip = "Any LMX23x6", .marked = false, .b = "\u2014", .a = "\u2014", .mentions = nullptr},
        {.chip = "LMX2326", .marked = true, .b = "15", .a = "20", .mentions = "B = 15 < A = 20"},
    };
    for (const auto& step : chips) {
        SCOPED_TRACE(step.chip);
        chooseChip(QString::fromUtf8(step.chip));
        EXPECT_EQ(marked(), step.marked);
        const int row = rowOf(QStringLiteral("1000"));
        ASSERT_GE(row, 0);
        EXPECT_EQ(cell(row, "B"), QString::fromUtf8(step.b));
        EXPECT_EQ(cell(row, "A"), QString::fromUtf8(step.a));
        // The row and the button must give the same verdict: "fit" in the table exactly when the
        // button is unmarked.
        EXPECT_EQ(cell(row, "Registers") == QStringLiteral("fit"), !step.marked);
        if (step.mentions) {
            EXPECT_TRUE(planButton()->toolTip().contains(QLatin1String(step.mentions)))
                << planButton()->toolTip().toStdString();
            EXPECT_TRUE(planButton()->accessibleName().contains(QLatin1String(step.mentions)));
        }
    }
    EXPECT_EQ(module.wire(1, 300), QByteArray()) << "a chip choice sends nothing";

    SCOPED_TRACE("a restart keeps the last choice, before the plan window is opened");
    // Read while the panel is still running, which shows that the choice is stored when it is made
    // and not only when the panel closes.
    QFile file(PrivateSettings::file());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << PrivateSettings::file().toStdString();
    EXPECT_TRUE(file.readAll().contains("lmx2326"));
    file.close();
    panel.reset();
    ASSERT_NO_FATAL_FAILURE(startPanel());
    enter();
    // The mark must already follow the stored LMX2326 here. Had the choice been loaded only when
    // the plan window opens, the default part would accept N = 500 and no mark would show.
    EXPECT_TRUE(marked());
    // The window has to be fetched again after every restart: the earlier pointer belongs to the
    // panel that was destroyed.
    window = openPlan();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->findChild<QComboBox*>(QStringLiteral("PlanChip"))->currentText(),
              QStringLiteral("LMX2326"));

    const struct {
        const char* proves;
        QByteArray file;
        const char* shows;
    } files[] = {
        {.proves = "a choice written by hand is read",
         .file = "[plan]\nchip=lmx2306\n",
         .shows = "LMX2306"},
        {.proves = "an unknown name falls back to the default",
         .file = "[plan]\nchip=lmx9999\n",
         .shows = "Any LMX23x6"},
    };
    for (const auto& step : files) {
        SCOPED_TRACE(step.proves);
        // The file is written before the new panel starts, so that the new panel finds it.
        // Truncating it removes the choice stored by the step before.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(step.file);
        file.close();
        panel.reset();
        ASSERT_NO_FATAL_FAILURE(startPanel());
        enter();
        // Both choices accept N = 500, the LMX2306 itself and "Any LMX23x6" because the LMX2306
        // does, so neither marks the button. Only the box's text tells the two apart.
        EXPECT_FALSE(marked());
        window = openPlan();
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(window->findChild<QComboBox*>(QStringLiteral("PlanChip"))->currentText(),
                  QLatin1String(step.shows));
    }
}

// A plan that cannot be made at all marks the button with the reason; the
// panel still sends what it always has.
TEST_F(PlanTest, AnEntryThatCannotBeAFrequencyMarksThePlan) {
    choosePort(QStringLiteral("1"));
    // Separates an entry that is wrong from one that is not there yet. A zero, negative or
    // unreadable number marks the plan at once, even while the other entry is missing. An empty
    // entry does not. In fref and fout, nullptr types nothing, while "" goes through typing an
    // empty text.
    const struct {
        const char* proves;
        const char* fref; // nullptr: left at its start text
        const char* fout;
        bool marked;
        const char* mentions;
    } table[] = {
        {.proves = "reference 0",
         .fref = "0",
         .fout = "1000",
         .marked = true,
         .mentions = "Reference MHz"},
        {.proves = "a reference that reads as 0",
         .fref = "abc",
         .fout = "1000",
         .marked = true,
         .mentions = "Reference MHz"},
        {.proves = "a negative reference",
         .fref = "-10",
         .fout = nullptr,
         .marked = true,
         .mentions = "Reference MHz"},
        {.proves = "output 0", .fref = "10", .fout = "0", .marked = true, .mentions = "Fout MHz"},
        {.proves = "output 0, reference not given yet",
         .fref = nullptr,
         .fout = "0",
         .marked = true,
         .mentions = "Fout MHz"},
        {.proves = "a reference alone is not yet a plan",
         .fref = "10",
         .fout = nullptr,
         .marked = false,
         .mentions = nullptr},
        {.proves = "an output alone neither",
         .fref = nullptr,
         .fout = "1000",
         .marked = false,
         .mentions = nullptr},
        {.proves = "an emptied reference neither",
         .fref = "",
         .fout = "1000",
         .marked = false,
         .mentions = nullptr},
    };
    for (const auto& step : table) {
        SCOPED_TRACE(step.proves);
        // A new panel for each row, so that an entry left out really stands at its start text.
        panel.reset();
        ASSERT_NO_FATAL_FAILURE(startPanel());
        if (step.fref) {
            type("Fref", QString::fromUtf8(step.fref));
        }
        if (step.fout) {
            type("Fout", QString::fromUtf8(step.fout));
        }
        EXPECT_EQ(marked(), step.marked);
        EXPECT_EQ(planButton()->accessibleDescription().isEmpty(), !step.marked);
        if (step.mentions) {
            EXPECT_TRUE(planButton()->toolTip().contains(QLatin1String(step.mentions)))
                << planButton()->toolTip().toStdString();
            EXPECT_TRUE(planButton()->accessibleName().contains(QLatin1String(step.mentions)));
        }
    }

    SCOPED_TRACE("Set R with reference 0 still sends R0000, as it always has");
    panel.reset();
    ASSERT_NO_FATAL_FAILURE(startPanel());
    // The port has to be chosen again, because this is a new panel.
    choosePort(QStringLiteral("1"));
    type("Fref", QStringLiteral("0"));
    ASSERT_TRUE(marked());
    click("SetR");
    // The mark only warns. Set R still works and sends R = 0 / 250 kHz = 0 as four hexadecimal
    // digits.
    EXPECT_TRUE(module.sent("R0000\r\n"));
}

// Covers what is spoken instead of seen: the table's description, the name and place of single
// cells, leaving the table by keyboard, and the announcement after a row is applied.
TEST_F(PlanTest, TheTableTellsAScreenReaderWhereItIsAndWhatHappened) {
    type("Fref", QStringLiteral("12.8"));
    type("Fout", QStringLiteral("1000"));
    lmx::PlanWindow* window = openPlan();
    ASSERT_NE(window, nullptr);
    QTableView* t = table();
    EXPECT_EQ(t->accessibleDescription(), labelText("PlanSummary"))
        << "the explanation above the table describes it";
    EXPECT_TRUE(t->accessibleDescription().contains(QStringLiteral("1003.921569 MHz")));

    const int current = rowOf(QStringLiteral("250"));
    ASSERT_GE(current, 0);
    // Rows are counted from 1 when spoken but from 0 in the model, hence current + 1. The first
    // and last rows are included to catch a count that is off by one at either end.
    const struct {
        int row;
        const char* header;
        QString says;
    } cells[] = {
        {.row = 0, .header = "Mark", .says = QStringLiteral("Mark, row 1 of 10")},
        {.row = current,
         .header = "Real output MHz",
         .says = QStringLiteral("Real output MHz, row %1 of 10").arg(current + 1)},
        {.row = 9, .header = "Registers", .says = QStringLiteral("Registers, row 10 of 10")},
    };
    for (const auto& c : cells) {
        SCOPED_TRACE(c.header);
        QAccessibleInterface* tableAccessible = QAccessible::queryAccessibleInterface(t);
        ASSERT_NE(tableAccessible, nullptr);
        ASSERT_NE(tableAccessible->tableInterface(), nullptr);
        QAccessibleInterface* spoken =
            tableAccessible->tableInterface()->cellAt(c.row, column(c.header));
        ASSERT_NE(spoken, nullptr);
        // The name carries only the value, and the column title and row number go into the
        // description.
        EXPECT_EQ(spoken->text(QAccessible::Name), cell(c.row, c.header)) << "the value as shown";
        EXPECT_EQ(spoken->text(QAccessible::Description), c.says);
    }

    SCOPED_TRACE("Tab and Shift+Tab leave the table");
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    auto* chip = window->findChild<QComboBox*>(QStringLiteral("PlanChip"));
    // Tab must leave the table instead of walking from cell to cell, or a keyboard user would have
    // to pass every cell. From the table both directions end at the chip box.
    for (const Qt::KeyboardModifiers modifiers : {Qt::NoModifier, Qt::ShiftModifier}) {
        t->setFocus();
        ASSERT_EQ(QApplication::focusWidget(), t);
        QTest::keyClick(t, Qt::Key_Tab, modifiers);
        EXPECT_EQ(QApplication::focusWidget(), chip) << "with modifiers " << int(modifiers);
    }

    SCOPED_TRACE("applying a row says the new comparison frequency and what is next");
    t->setFocus();
    t->setCurrentIndex(at(rowOf(QStringLiteral("200")), "Fcomp kHz"));
    QTest::keyClick(t, Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return text("Fcomp2") == QStringLiteral("200"); }));
    auto* announcer = window->findChild<lmx::Announcer*>(QStringLiteral("Announcer"));
    // Searched for under the plan window and not under the panel, so an announcer found here is
    // the plan window's own.
    ASSERT_NE(announcer, nullptr) << "announced from the plan window, where the focus is";
    EXPECT_EQ(announcer->lastText(),
              QStringLiteral("Comparison frequency 200 kHz applied. Press Set R and Set N in the "
                             "panel."));
}

// Applying a row must do to the panel just what picking that comparison frequency from its list
// does, and must send nothing. The module port is open throughout, so any byte sent by mistake
// would be seen.
TEST_F(PlanTest, ChoosingARowRunsThePickRuleAndSendsNothing) {
    choosePort(QStringLiteral("1"));
    ASSERT_EQ(panel->port(), 1);
    type("Fref", QStringLiteral("12.8"));
    type("Fout", QStringLiteral("1000"));
    click("SetR");
    click("SetN");
    // R = 51 is 0033 in hexadecimal, and the last four digits of the N line, 0FA0, are 4000.
    ASSERT_TRUE(module.sent("R0033\r\nN40FA0\r\n"));
    // Both buttons must be visible before a row is chosen. Otherwise finding them hidden
    // afterwards would prove nothing.
    ASSERT_TRUE(shown("Update"));
    ASSERT_TRUE(shown("StoreEE"));

    lmx::PlanWindow* window = openPlan();
    ASSERT_NE(window, nullptr);
    const struct {
        const char* proves;
        const char* fcomp;
        bool doubleClick; // else Enter on the selected row
    } choices[] = {{.proves = "double-click on the best row", .fcomp = "200", .doubleClick = true},
                   {.proves = "Enter on another row", .fcomp = "100", .doubleClick = false},
                   {.proves = "a row far off is the operator's choice too",
                    .fcomp = "333.33333333",
                    .doubleClick = true}};
    for (const auto& choice : choices) {
        SCOPED_TRACE(choice.proves);
        // Every pass sets both registers again, because the choice in the pass before emptied them
        // and hid the buttons. The values now follow from the comparison frequency chosen last.
        click("SetR");
        click("SetN");
        ASSERT_EQ(module.wire(12).size(), 15);
        ASSERT_TRUE(shown("Update"));
        ASSERT_FALSE(text("Rreg").isEmpty());

        const int row = rowOf(QLatin1String(choice.fcomp));
        ASSERT_GE(row, 0);
        QTableView* t = table();
        if (choice.doubleClick) {
            // visualRect gives viewport coordinates, so the mouse events go to the viewport and
            // not to the table widget.
            const QRect place = t->visualRect(at(row, "Fcomp kHz"));
            // As the system delivers a double-click: a click, then a second
            // press that arrives as a double-click.
            QTest::mouseClick(t->viewport(), Qt::LeftButton, {}, place.center());
            QTest::mouseDClick(t->viewport(), Qt::LeftButton, {}, place.center());
        } else {
            t->setFocus();
            t->setCurrentIndex(at(row, "Fcomp kHz"));
            QTest::keyClick(t, Qt::Key_Return);
        }
        // The pick rule: Update and Store to EE hidden, both registers empty.
        // QTRY_* would return silently outside a Qt Test run: wait explicitly.
        ASSERT_TRUE(QTest::qWaitFor([&] { return text("Fcomp2") == QLatin1String(choice.fcomp); }))
            << text("Fcomp2").toStdString();
        // The box must stand on its list entry, not merely show the same text in its edit field.
        EXPECT_EQ(find<QComboBox>("Fcomp2")->currentIndex(),
                  find<QComboBox>("Fcomp2")->findText(QLatin1String(choice.fcomp)));
        EXPECT_EQ(text("Rreg"), QString());
        EXPECT_EQ(text("Nreg"), QString());
        EXPECT_FALSE(shown("Update"));
        EXPECT_FALSE(shown("StoreEE"));
        EXPECT_EQ(module.wire(1, 300), QByteArray()) << "nothing goes out from the plan";
    }

    SCOPED_TRACE("a typed comparison frequency stays as typed");
    // 300 kHz is not in the panel's list, so this row exists in the plan only because it was
    // typed.
    typeComparison(QStringLiteral("300"));
    const int typed = rowOf(QStringLiteral("300"));
    ASSERT_GE(typed, 0);
    click("SetR");
    ASSERT_TRUE(module.sent("R002B\r\n")) << "12.8 MHz / 300 kHz rounds to 43";
    table()->setFocus();
    table()->setCurrentIndex(at(typed, "Fcomp kHz"));
    QTest::keyClick(table(), Qt::Key_Return);
    // The box already reads 300 and cannot show when the choice has been applied, so the test
    // waits for the R register to empty instead.
    ASSERT_TRUE(QTest::qWaitFor([&] { return text("Rreg").isEmpty(); }));
    EXPECT_EQ(text("Fcomp2"), QStringLiteral("300"));
    // The plan had 11 rows with the typed frequency, but the panel's own list must keep its ten.
    EXPECT_EQ(find<QComboBox>("Fcomp2")->count(), 10) << "never added to the list";
    EXPECT_EQ(module.wire(1, 300), QByteArray());

    SCOPED_TRACE("then Set R as usual sends the chosen comparison's R");
    QTest::mouseClick(find("SetR"), Qt::LeftButton);
    EXPECT_TRUE(module.sent("R002B\r\n"));
}

// Views, the sort proxy and accessibility ask the table about the invalid
// index (a point below the last row, an empty plan); the qt_gtest_main handler
// fails the test on the warning that once came of it.
TEST_F(PlanTest, TheTableAnswersTheInvalidIndexWithoutAWarning) {
    // The first output fills the table and the second, 0, leaves no plan to show, so the invalid
    // index is asked for with and without rows.
    for (const char* fout : {"1000", "0"}) {
        SCOPED_TRACE(fout);
        type("Fref", QStringLiteral("12.8"));
        type("Fout", QString::fromLatin1(fout));
        ASSERT_NE(openPlan(), nullptr);
        for (const int role : {int(Qt::DisplayRole), int(Qt::ToolTipRole), int(Qt::BackgroundRole),
                               int(Qt::AccessibleTextRole)}) {
            EXPECT_FALSE(table()->model()->data(QModelIndex(), role).isValid());
        }
        // Moves the pointer just inside the lower right corner, towards the empty area where a
        // point belongs to no cell.
        QTest::mouseMove(table()->viewport(),
                         table()->viewport()->rect().bottomRight() - QPoint(2, 2));
    }
}

// The module holds the R and N last sent (offline, the boxes stand in). When
// the output they give is not the one the entries give, the Plan mark says
// where the module runs and what to press, and the press that caused it says
// so once.
TEST_F(PlanTest, TheMarkTellsWhenTheModuleRunsWhereTheEntriesDoNotSay) {
    // From R = 10 MHz / 250 kHz = 40 and N = 1000 MHz / 200 kHz = 5000: the module multiplies 250
    // kHz by 5000. Pressing Set R again makes R = 50, which brings 200 kHz and the wanted 1000
    // MHz.
    const QString hazard =
        QStringLiteral("The module runs at 1250 MHz: R was set for 250 kHz. Press Set R, then "
                       "Set N.");
    // note and announced are separate because they last differently. The mark follows the present
    // state, while the announcement stays what the last Set press said. This is why the offline
    // row with the cleared R box expects no note but still finds the announcement.
    const struct {
        const char* proves;
        bool online;
        std::function<void(PlanTest&)> steps;
        const char* wire; // the lines the steps send, in order
        QString note;     // in the mark's tooltip and name; empty: no mark
        bool announced;   // the note was said by the last Set press
    } table[] = {
        {.proves = "R set at 250 kHz, 200 typed, N set: the module runs at 1250 MHz",
         .online = true,
         .steps = [](PlanTest& t) { t.setRThenNFor200(); },
         .wire = "R0028\r\nN41388\r\n",
         .note = hazard,
         .announced = true},
        {.proves = "Set R again mends it",
         .online = true,
         .steps =
             [](PlanTest& t) {
                 t.setRThenNFor200();
                 // Set R now uses the typed 200 kHz and sends 0032 = 50, so 5000 x 200 kHz gives
                 // the wanted 1000 MHz. The press no longer announces the note either.
                 t.click("SetR");
             },
         .wire = "R0028\r\nN41388\r\nR0032\r\n",
         .note = QString(),
         .announced = false},
        {.proves = "clearing the R box leaves the module as it was",
         .online = true,
         .steps =
             [](PlanTest& t) {
                 t.setRThenNFor200();
                 // Only the text in the panel is cleared and nothing is sent, so online the module
                 // keeps R = 40 and the note must stay.
                 t.retype("Rreg", QString());
             },
         .wire = "R0028\r\nN41388\r\n",
         .note = hazard,
         .announced = true},
        {.proves = "offline, a cleared R box holds nothing to compare",
         .online = false,
         .steps =
             [](PlanTest& t) {
                 t.setRThenNFor200();
                 // The same steps as in the row before, but without a port. The box is then the
                 // only record of R, and with it empty there is no output left to work out.
                 t.retype("Rreg", QString());
             },
         .wire = "",
         .note = QString(),
         .announced = true},
        {.proves = "a comparison picked from the list empties the boxes, not the module",
         .online = true,
         .steps =
             [](PlanTest& t) {
                 t.type("Fref", QStringLiteral("10"));
                 t.click("SetR");
                 // The pick empties the register boxes, yet the module still holds R = 40 from the
                 // press before. A note worked out from the boxes alone would miss this case.
                 t.pickComparison(QStringLiteral("200"));
                 t.type("Fout", QStringLiteral("1000"));
                 t.click("SetN");
             },
         .wire = "R0028\r\nN41388\r\n",
         .note = hazard,
         .announced = true},
        {.proves = "the reference changed after both were set",
         .online = true,
         .steps =
             [](PlanTest& t) {
                 t.type("Fref", QStringLiteral("10"));
                 t.click("SetR");
                 t.type("Fout", QStringLiteral("1000"));
                 t.click("SetN");
                 // R = 40 and N = 4000 matched at 10 MHz. With 20 MHz the same R gives 500 kHz,
                 // and 4000 x 500 kHz = 2000 MHz. No Set press follows the change, so the note
                 // appears in the mark without being announced.
                 t.retype("Fref", QStringLiteral("20"));
             },
         .wire = "R0028\r\nN40FA0\r\n",
         .note = QStringLiteral("The module runs at 2000 MHz: R was set for 500 kHz. Press Set "
                                "R, then Set N."),
         .announced = false},
        {.proves = "offline, the boxes stand in for the module",
         .online = false,
         .steps = [](PlanTest& t) { t.setRThenNFor200(); },
         .wire = "",
         .note = hazard,
         .announced = true},
    };
    // Each row starts with a new panel, so registers and announcements from the row before cannot
    // count. Rows marked offline simply never choose a port.
    for (const auto& row : table) {
        SCOPED_TRACE(row.proves);
        panel.reset();
        ASSERT_NO_FATAL_FAILURE(startPanel());
        if (row.online) {
            choosePort(QStringLiteral("1"));
        }
        row.steps(*this);
        const QByteArray expected(row.wire);
        // Offline rows have no lines to wait for, so the wire is not looked at for them.
        if (!expected.isEmpty()) {
            EXPECT_TRUE(module.sent(expected));
        }
        EXPECT_EQ(marked(), !row.note.isEmpty());
        if (row.note.isEmpty()) {
            EXPECT_FALSE(planButton()->toolTip().contains(QLatin1String("The module runs")));
        } else {
            EXPECT_TRUE(planButton()->toolTip().contains(row.note))
                << planButton()->toolTip().toStdString();
            EXPECT_TRUE(planButton()->accessibleName().contains(row.note))
                << planButton()->accessibleName().toStdString();
        }
        auto* announcer = panel->findChild<lmx::Announcer*>(QStringLiteral("Announcer"));
        ASSERT_NE(announcer, nullptr);
        // Compared with the 1250 MHz text and not with the row's own note, so for the changed
        // reference this shows only that the 1250 MHz hazard was not announced.
        EXPECT_EQ(announcer->lastText().contains(hazard), row.announced)
            << announcer->lastText().toStdString();
    }
}

} // namespace
