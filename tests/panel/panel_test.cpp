// SPDX-License-Identifier: MIT
// Drives the panel as an operator does (mouse clicks in the boxes, typed keys,
// picks from the comparison list) with the module port on a pseudo-terminal,
// so that what goes on the wire is checked byte for byte.

#include "link/seriallink.h"
#include "link/session.h"
#include "panel/lmx23x6.h"
#include "registers/registers.h"
#include "support/logentries.h"
#include "support/panel.h"
#include "support/ports.h"
#include "support/pty.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextCursor>
#include <algorithm>
#include <deque>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using support::FakeModule;
using support::PortMapping;

// Fixture for the single-panel tests. Ports 1, 2 and 4 lead to the fake module: most tests choose
// 1, and 2 and 4 are what 2.5 and 3.5 round to in the port number test. Port 3 is kept apart for a
// port that cannot be opened.
class PanelTest : public PanelOnModule {
protected:
    PanelTest()
        : PanelOnModule({1, 2, 4}) {}

    void SetUp() override {
        // No device exists at this path, so choosing port 3 gives a failed open, and the test of
        // that case looks for the same path in the message text.
        mappings.emplace_back(3, QStringLiteral("/dev/lmx23x6-test-no-such-device"));
        PanelOnModule::SetUp();
    }

public:
    // Background of a text box as drawn, sampled inside its frame clear of the text.
    QColor background(const char* name) const {
        QWidget* box = find(name);
        // grab() renders the widget, so this reads the colour as painted, not a palette entry. For
        // Fref, 73 by 18, the sample is the pixel at (69, 9). The widget's size is used for image
        // coordinates, which agrees with the image at a device pixel ratio of 1.
        return box->grab().toImage().pixelColor(box->width() - 4, box->height() / 2);
    }
};

// PanelSteps::run checks the visibility of exactly these after each step. A name that a step lists
// as visible but that is missing here is not checked at all, so a control whose visibility starts
// to change has to be added here first.
const std::vector<const char*> kChangingControls{"SetR",   "SetN",  "Update", "StoreEE", "Text1",
                                                 "Label8", "SetCP", "CPNo",   "Label6",  "Warn"};

// One action of the operator and the whole state expected after it. A row states results and not
// changes: a box that keeps its text from the row before has to be written out again.
struct Step {
    const char* proves;
    std::function<void(PanelTest&)> act;
    std::vector<const char*> visible; // of kChangingControls; the others must be hidden
    QString rreg, nreg, freg;
    // Only the bytes that this step sends, with the CR LF of each line; empty for a step that must
    // send nothing.
    QByteArray wire;
};

// Plays a table of steps on one panel. The panel is not reset between rows, so each row starts
// from what the rows above left behind; moving, adding or removing a row can change what later
// rows must expect.
class PanelSteps : public PanelTest {
protected:
    void run(const std::vector<Step>& steps) {
        for (const Step& step : steps) {
            SCOPED_TRACE(step.proves);
            step.act(*this);
            for (const char* name : kChangingControls) {
                const bool expected =
                    std::find_if(step.visible.begin(), step.visible.end(), [&](const char* v) {
                        // Compared as std::string because both sides are const char* and == would
                        // compare addresses.
                        return std::string(v) == name;
                    }) != step.visible.end();
                EXPECT_EQ(shown(name), expected) << name;
            }
            EXPECT_EQ(text("Rreg"), step.rreg);
            EXPECT_EQ(text("Nreg"), step.nreg);
            EXPECT_EQ(text("Freg"), step.freg);
            EXPECT_TRUE(module.sent(step.wire));
        }
    }
};

// Worked numbers: 1000.1 MHz over the 250 kHz the list starts with is 4000.4, sent as 4000, hex
// FA0. The leading 4 comes from the charge pump box, which starts ticked. 4000 times 250 kHz is
// 1000.0 MHz, 0.1 MHz below the entry, hence the error of -100000Hz.
TEST_F(PanelSteps, TypicalRequestSendsTheNWordAndWarns) {
    choosePort(QStringLiteral("1"));
    ASSERT_EQ(panel->port(), 1);
    click("Fout");
    EXPECT_EQ(text("Fout"), QString()) << "a click empties a box that reads as 0";
    QTest::keyClicks(find("Fout"), QStringLiteral("1000.1"));
    click("SetN");

    EXPECT_TRUE(module.sent("N40FA0\r\n"));
    EXPECT_EQ(text("Nreg"), QStringLiteral("40FA0"));
    EXPECT_TRUE(shown("Warn"));
    EXPECT_EQ(text("Warn"), QStringLiteral("Non-integer division needed\nFreq error-100000Hz"));
    EXPECT_FALSE(shown("Update")) << "the reference still reads as 0";

    module.reply("N OK\r\n");
    EXPECT_TRUE(QTest::qWaitFor([&] { return text("Text1") == QStringLiteral("N OK\n"); }, 3000))
        << text("Text1").toStdString();
}

// Pressing Set N again with the same entries sends the line again and
// redraws nothing but the button: every other control already shows what the
// press sets, and redrawing them delayed the line (the system passes it on
// from a worker that waits for this thread's core).
TEST_F(PanelTest, SetNPressedAgainSendsAgainAndRedrawsOnlyItsButton) {
    choosePort(QStringLiteral("1"));
    click("Fout");
    QTest::keyClicks(find("Fout"), QStringLiteral("1000.1"));
    click("SetN");
    ASSERT_TRUE(module.sent("N40FA0\r\n"));
    module.reply("N OK\r\n");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !text("Text1").isEmpty(); }, 3000));
    // The second press still finds the reply in Text1 and empties it, which redraws that box. It
    // is spent here, before counting, so that the third press meets a panel that already shows
    // everything it sets.
    click("SetN");
    ASSERT_TRUE(module.sent("N40FA0\r\n"));
    EXPECT_EQ(text("Text1"), QString()) << "a press empties the reply box";
    // Lets the paints of the second press finish; left in the queue, they would be counted against
    // the third.
    QTest::qWait(50);

    // Counts paint events by the object name of the widget that gets them. It adds no signals or
    // slots and so needs no Q_OBJECT, which lets it be a local type.
    struct PaintCounter : QObject {
        std::map<QString, int> painted;
        bool eventFilter(QObject* watched, QEvent* event) override {
            if (event->type() == QEvent::Paint) {
                ++painted[watched->objectName()];
            }
            return false;
        }
    } counter;
    for (QWidget* widget : panel->findChildren<QWidget*>()) {
        widget->installEventFilter(&counter);
    }
    click("SetN");
    EXPECT_TRUE(module.sent("N40FA0\r\n"));
    // Paints come later through the event loop; without this wait the map could still be empty.
    QTest::qWait(50);
    EXPECT_EQ(text("Nreg"), QStringLiteral("40FA0"));
    EXPECT_TRUE(shown("Warn"));
    EXPECT_EQ(text("Warn"), QStringLiteral("Non-integer division needed\nFreq error-100000Hz"));
    for (const auto& [name, count] : counter.painted) {
        EXPECT_EQ(name, QStringLiteral("SetN"))
            << name.toStdString() << " was redrawn " << count << " times";
    }
    // Guards against a filter that saw nothing: with an empty map the loop above would pass
    // without making a single check.
    EXPECT_GT(counter.painted[QStringLiteral("SetN")], 0) << "the paints were counted";
}

// Walks through one long session. R is Fref over the comparison frequency: 10 MHz over 250 kHz is
// 40, hex 0028, and over the picked 12.5 kHz it is 800, hex 0320. N is Fout over the same: 1000
// MHz gives 4000, hex 00FA0, then 80000, hex 13880. A ticked charge pump box adds hex 40000, so
// 00FA0 becomes 40FA0.
TEST_F(PanelSteps, VisibilityAndRegisterBoxesFollowEachEdit) {
    const auto none = [](PanelTest&) {};
    // Update and StoreEE come and go together in these rows. After the Fout edit or the pick has
    // hidden them, they return with the Set that fills the last missing one of Rreg and Nreg. Freg
    // plays no part: they are shown with it empty as well.
    run({
        {.proves = "start: only the port controls and the warning label change later",
         .act = none,
         .visible = {"SetCP", "CPNo", "Label6", "Warn"},
         .rreg = "",
         .nreg = "",
         .freg = "",
         .wire = ""},
        {.proves = "Set F works before any port is chosen and sends nothing",
         .act = [](PanelTest& t) { t.click("SetF"); },
         .visible = {"SetCP", "CPNo", "Label6", "Warn"},
         .rreg = "",
         .nreg = "",
         .freg = "00020",
         .wire = ""},
        {.proves = "a reference edit offers Set R and empties Freg",
         .act = [](PanelTest& t) { t.type("Fref", "10"); },
         .visible = {"SetR", "SetCP", "CPNo", "Label6", "Warn"},
         .rreg = "",
         .nreg = "",
         .freg = "",
         .wire = ""},
        {.proves = "choosing port 1 shows Update and Store to EE whatever the registers hold",
         .act = [](PanelTest& t) { t.choosePort("1"); },
         .visible = {"SetR", "Update", "StoreEE", "Text1", "Label8", "Label6", "Warn"},
         .rreg = "",
         .nreg = "",
         .freg = "",
         .wire = ""},
        {.proves = "Set R sends and leaves Update shown though Nreg is empty",
         .act = [](PanelTest& t) { t.click("SetR"); },
         .visible = {"SetR", "Update", "StoreEE", "Text1", "Label8", "Label6", "Warn"},
         .rreg = "0028",
         .nreg = "",
         .freg = "",
         .wire = "R0028\r\n"},
        {.proves = "an output edit hides Update and offers Set N",
         .act = [](PanelTest& t) { t.type("Fout", "1000"); },
         .visible = {"SetR", "SetN", "Text1", "Label8", "Label6", "Warn"},
         .rreg = "0028",
         .nreg = "",
         .freg = "",
         .wire = ""},
        {.proves = "Set N with an exact division hides the warning and, all set, shows Update",
         .act = [](PanelTest& t) { t.click("SetN"); },
         .visible = {"SetR", "SetN", "Update", "StoreEE", "Text1", "Label8", "Label6"},
         .rreg = "0028",
         .nreg = "40FA0",
         .freg = "",
         .wire = "N40FA0\r\n"},
        {.proves = "toggling the charge pump empties Nreg but keeps Update",
         .act = [](PanelTest& t) { t.click("CPump"); },
         .visible = {"SetR", "SetN", "Update", "StoreEE", "Text1", "Label8", "Label6"},
         .rreg = "0028",
         .nreg = "",
         .freg = "",
         .wire = ""},
        {.proves = "Set N without the charge pump",
         .act = [](PanelTest& t) { t.click("SetN"); },
         .visible = {"SetR", "SetN", "Update", "StoreEE", "Text1", "Label8", "Label6"},
         .rreg = "0028",
         .nreg = "00FA0",
         .freg = "",
         .wire = "N00FA0\r\n"},
        {.proves = "Update and Store to EE send their letters",
         .act =
             [](PanelTest& t) {
                 t.click("Update");
                 t.click("StoreEE");
             },
         .visible = {"SetR", "SetN", "Update", "StoreEE", "Text1", "Label8", "Label6"},
         .rreg = "0028",
         .nreg = "00FA0",
         .freg = "",
         .wire = "U\r\nW\r\n"},
        {.proves = "Set F sends the F text and changes no visibility",
         .act =
             [](PanelTest& t) {
                 // Freg starts from 00020; the DLDopt option adds 4, which gives 00024.
                 t.click("DLDopt");
                 t.click("SetF");
             },
         .visible = {"SetR", "SetN", "Update", "StoreEE", "Text1", "Label8", "Label6"},
         .rreg = "0028",
         .nreg = "00FA0",
         .freg = "00024",
         .wire = "F00024\r\n"},
        {.proves = "the phase-detector box empties Freg only",
         .act = [](PanelTest& t) { t.click("RevPD"); },
         .visible = {"SetR", "SetN", "Update", "StoreEE", "Text1", "Label8", "Label6"},
         .rreg = "0028",
         .nreg = "00FA0",
         .freg = "",
         .wire = ""},
        {.proves = "Set F with Rdiv and the negative phase detector",
         .act =
             [](PanelTest& t) {
                 // The options exclude each other, so Ropt takes away the 4 of DLDopt and adds hex
                 // 10. RevPD, ticked in the row before, takes away the 20: 00010 is left.
                 t.click("Ropt");
                 t.click("SetF");
             },
         .visible = {"SetR", "SetN", "Update", "StoreEE", "Text1", "Label8", "Label6"},
         .rreg = "0028",
         .nreg = "00FA0",
         .freg = "00010",
         .wire = "F00010\r\n"},
        {.proves = "picking a comparison frequency empties Rreg and Nreg and hides Update",
         .act = [](PanelTest& t) { t.pickComparison("12.5"); },
         .visible = {"SetR", "SetN", "Text1", "Label8", "Label6"},
         .rreg = "",
         .nreg = "",
         .freg = "00010",
         .wire = ""},
        {.proves =
             "Set R after a pick uses the picked frequency; Nreg is empty so Update stays hidden",
         .act = [](PanelTest& t) { t.click("SetR"); },
         .visible = {"SetR", "SetN", "Text1", "Label8", "Label6"},
         .rreg = "0320",
         .nreg = "",
         .freg = "00010",
         .wire = "R0320\r\n"},
        {.proves = "the same Set pressed again sends again",
         .act = [](PanelTest& t) { t.click("SetR"); },
         .visible = {"SetR", "SetN", "Text1", "Label8", "Label6"},
         .rreg = "0320",
         .nreg = "",
         .freg = "00010",
         .wire = "R0320\r\n"},
        {.proves = "Set N then completes the set",
         .act = [](PanelTest& t) { t.click("SetN"); },
         .visible = {"SetR", "SetN", "Update", "StoreEE", "Text1", "Label8", "Label6"},
         .rreg = "0320",
         .nreg = "13880",
         .freg = "00010",
         .wire = "N13880\r\n"},
        {.proves = "a click in an output box holding a number leaves it and everything else alone",
         .act = [](PanelTest& t) { t.click("Fout"); },
         .visible = {"SetR", "SetN", "Update", "StoreEE", "Text1", "Label8", "Label6"},
         .rreg = "0320",
         .nreg = "13880",
         .freg = "00010",
         .wire = ""},
        {.proves = "a click in the reference box always empties it; Rreg reading non-zero stays",
         .act = [](PanelTest& t) { t.click("Fref"); },
         .visible = {"SetR", "SetN", "Text1", "Label8", "Label6"},
         .rreg = "0320",
         .nreg = "13880",
         .freg = "",
         .wire = ""},
        {.proves = "Set R with an empty reference gives R 0 and, Fref reading 0, no Update",
         .act = [](PanelTest& t) { t.click("SetR"); },
         .visible = {"SetR", "SetN", "Text1", "Label8", "Label6"},
         .rreg = "0000",
         .nreg = "13880",
         .freg = "",
         .wire = "R0000\r\n"},
        {.proves = "a reference edit empties an Rreg that reads as 0",
         .act = [](PanelTest& t) { QTest::keyClicks(t.panel->findChild<QWidget*>("Fref"), "10"); },
         .visible = {"SetR", "SetN", "Text1", "Label8", "Label6"},
         .rreg = "",
         .nreg = "13880",
         .freg = "",
         .wire = ""},
    });
}

// The Rreg text is hex, but whether it reads as zero is judged by its leading decimal digits. 00A0
// stops at the A and reads as 0, FA00 has no digit to start with and reads as 0, while 1F40 reads
// as 1 and 0028 as 28, so both stay.
TEST_F(PanelTest, ReferenceEditEmptiesRregOnlyWhenItReadsAsZero) {
    const struct {
        const char* rreg;
        bool emptied;
    } table[] = {{.rreg = "0000", .emptied = true},  {.rreg = "00A0", .emptied = true},
                 {.rreg = "FA00", .emptied = true},  {.rreg = "0028", .emptied = false},
                 {.rreg = "1F40", .emptied = false}, {.rreg = "", .emptied = true}};
    for (const auto& row : table) {
        SCOPED_TRACE(row.rreg);
        retype("Rreg", QLatin1String(row.rreg));
        QTest::keyClicks(find("Fref"), QStringLiteral("1"));
        EXPECT_EQ(text("Rreg"), row.emptied ? QString() : QLatin1String(row.rreg));
    }
}

TEST_F(PanelTest, ReferenceClickAlwaysStartsAFreshEntry) {
    const struct {
        const char* proves;
        const char* fref;
    } table[] = {{.proves = "a valid number is emptied", .fref = "10"},
                 {.proves = "the start text is emptied", .fref = "Enter value"},
                 {.proves = "an empty box still counts as edited", .fref = ""}};
    for (const auto& row : table) {
        SCOPED_TRACE(row.proves);
        // Set from code, since a mouse click to type into the box would itself trigger the rule
        // under test.
        find<QLineEdit>("Fref")->setText(QLatin1String(row.fref));
        // Fills Freg, so that the click on Fref has something to empty. In the last row Fref is
        // empty already and no text changes, so an empty Freg afterwards must come from the click.
        click("SetF");
        ASSERT_EQ(text("Freg"), QStringLiteral("00020"));
        click("Fref");
        EXPECT_EQ(text("Fref"), QString());
        EXPECT_EQ(text("Freg"), QString());
        EXPECT_TRUE(shown("SetR"));
        EXPECT_EQ(background("Fref"), QColor(Qt::white));
    }
}

// A text counts by the number it starts with: 900 MHz reads as 900 and -5 as -5, so both stay,
// while abc has no number, reads as 0 and goes as a plain 0 does.
TEST_F(PanelTest, OutputClickEmptiesOnlyABoxThatReadsAsZero) {
    const struct {
        const char* proves;
        const char* fout;
        bool emptied;
    } table[] = {{.proves = "a number stays", .fout = "12.5", .emptied = false},
                 {.proves = "a plain zero is emptied", .fout = "0", .emptied = true},
                 {.proves = "a word is emptied", .fout = "abc", .emptied = true},
                 {.proves = "a negative number stays", .fout = "-5", .emptied = false},
                 {.proves = "a number with a unit stays", .fout = "900 MHz", .emptied = false}};
    for (const auto& row : table) {
        SCOPED_TRACE(row.proves);
        retype("Fout", QLatin1String(row.fout));
        // Puts something in Nreg first; even for an Fout that reads as 0 the register text is not
        // empty. Otherwise the last check could not tell an emptied Nreg from one never filled.
        click("SetN");
        ASSERT_FALSE(text("Nreg").isEmpty());
        click("Fout");
        EXPECT_EQ(text("Fout"), row.emptied ? QString() : QLatin1String(row.fout));
        // Emptying the box is an edit and takes Nreg with it; a click that leaves the number also
        // leaves Nreg.
        EXPECT_EQ(text("Nreg").isEmpty(), row.emptied);
    }
}

TEST_F(PanelTest, StartsAsLaidOut) {
    EXPECT_EQ(panel->windowTitle(), QStringLiteral("LMX23x6 Control"));
    EXPECT_EQ(panel->geometry(), QRect(431, 294, 334, 469));
    EXPECT_EQ(panel->port(), 0);
    EXPECT_EQ(find("Fref")->geometry(), QRect(104, 72, 73, 18));
    EXPECT_EQ(find("DLDopt")->parentWidget(), find("LDTest"));
    EXPECT_EQ(find("DLDopt")->geometry(), QRect(16, 48, 89, 25));

    auto* combo = find<QComboBox>("Fcomp2");
    QStringList entries;
    for (int i = 0; i < combo->count(); ++i) {
        entries << combo->itemText(i);
    }
    // Compared as one joined string, so order, spelling and number of entries are checked
    // together. 333.33333333 is a third of 1 MHz in kHz.
    EXPECT_EQ(entries.join(' '),
              QStringLiteral("12.5 25 50 100 200 250 333.33333333 500 1000 2000"));
    EXPECT_EQ(combo->currentText(), QStringLiteral("250"));
    EXPECT_TRUE(find<QCheckBox>("CPump")->isChecked());
    EXPECT_FALSE(find<QCheckBox>("RevPD")->isChecked());
    for (const char* option : {"Ropt", "Nopt", "DLDopt"}) {
        EXPECT_FALSE(find<QRadioButton>(option)->isChecked()) << option;
    }

    const QColor red(255, 0, 0);
    EXPECT_EQ(background("Fref"), red);
    EXPECT_EQ(background("Fout"), red);
    EXPECT_EQ(background("CPNo"), red);
    // Black on the red: light yellow read at 3.9:1, below the 4.5:1 text needs.
    EXPECT_EQ(find("CPNo")->palette().color(QPalette::Text), QColor(Qt::black));
    EXPECT_EQ(background("Rreg"), QColor(Qt::white)) << "other boxes keep the default";
}

// What assistive technology is given for each control: its role, and a name
// that holds the caption on screen, so that speech input finds the control by
// what the operator sees. Labels are announced by their text.
TEST_F(PanelTest, EveryControlIsAnnouncedByWhatItShows) {
    // Looks up the interface that Qt hands to assistive technology. The check is non-fatal because
    // the lambda returns a value, and gtest's ASSERT macros compile only in functions returning
    // void; the table loop asserts again before it uses the pointer.
    const auto accessible = [&](const char* name) {
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(find(name));
        EXPECT_NE(face, nullptr) << name;
        return face;
    };
    const struct {
        const char* control;
        QAccessible::Role role;
        const char* caption; // the name must contain it
        const char* labelledBy = nullptr;
    } table[] = {
        {.control = "Fref",
         .role = QAccessible::EditableText,
         .caption = "Reference MHz",
         .labelledBy = "Label1"},
        {.control = "Fout",
         .role = QAccessible::EditableText,
         .caption = "Fout  MHz",
         .labelledBy = "Label2"},
        {.control = "Fcomp2",
         .role = QAccessible::ComboBox,
         .caption = "Fcomp kHz",
         .labelledBy = "Label3"},
        {.control = "Rreg",
         .role = QAccessible::EditableText,
         .caption = "R Register",
         .labelledBy = "Label5"},
        {.control = "Nreg",
         .role = QAccessible::EditableText,
         .caption = "N Register",
         .labelledBy = "Label4"},
        {.control = "Freg",
         .role = QAccessible::EditableText,
         .caption = "F Register",
         .labelledBy = "Label13"},
        {.control = "CPNo", .role = QAccessible::EditableText, .caption = "COM port"},
        {.control = "Text1",
         .role = QAccessible::EditableText,
         .caption = "Response from Synth Module",
         .labelledBy = "Label8"},
        {.control = "SetR", .role = QAccessible::Button, .caption = "Set R"},
        {.control = "SetN", .role = QAccessible::Button, .caption = "Set N"},
        {.control = "SetF", .role = QAccessible::Button, .caption = "Set F"},
        {.control = "SetCP", .role = QAccessible::Button, .caption = "COM Port"},
        {.control = "Update", .role = QAccessible::Button, .caption = "Update"},
        {.control = "StoreEE", .role = QAccessible::Button, .caption = "Store to EE"},
        {.control = "CPump", .role = QAccessible::CheckBox, .caption = "Charge Pump 1mA"},
        {.control = "RevPD", .role = QAccessible::CheckBox, .caption = "-Ve Phase Det"},
        {.control = "Ropt", .role = QAccessible::RadioButton, .caption = "Rdiv"},
        {.control = "Nopt", .role = QAccessible::RadioButton, .caption = "Ndiv"},
        {.control = "DLDopt", .role = QAccessible::RadioButton, .caption = "Dig Lock Det"},
        {.control = "LDTest", .role = QAccessible::Grouping, .caption = "LD Test Pin"},
        {.control = "Label1", .role = QAccessible::StaticText, .caption = "Reference MHz"},
        {.control = "Label6", .role = QAccessible::StaticText, .caption = "Set COM Port"},
        {.control = "Label7",
         .role = QAccessible::StaticText,
         .caption = "Remote programming for LMX23x6 Synthsizer"},
        {.control = "Warn", .role = QAccessible::AlertMessage, .caption = "Warning"},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.control);
        QAccessibleInterface* face = accessible(row.control);
        ASSERT_NE(face, nullptr);
        EXPECT_EQ(face->role(), row.role);
        EXPECT_TRUE(face->text(QAccessible::Name).contains(QLatin1String(row.caption)))
            << face->text(QAccessible::Name).toStdString();
        if (row.labelledBy) {
            // relations gives pairs of an interface and its relation. The interface's object is
            // compared with the label widget, so the tie itself is checked and not just equal
            // text.
            const auto labels = face->relations(QAccessible::Label);
            EXPECT_TRUE(std::any_of(labels.begin(), labels.end(), [&](const auto& relation) {
                return relation.first->object() == find(row.labelledBy);
            }));
        }
    }
    // The comparison box's edit field is named too, not announced by its number.
    QAccessibleInterface* combo = accessible("Fcomp2");
    // The interface of an editable combo box has several children, such as its list and its edit
    // field. Picking by role avoids relying on their order.
    for (int i = 0; i < combo->childCount(); ++i) {
        if (combo->child(i)->role() == QAccessible::EditableText) {
            EXPECT_EQ(combo->child(i)->text(QAccessible::Name), QStringLiteral("Fcomp kHz"));
        }
    }

    // Names follow the captions as the rules change them.
    retype("CPNo", QStringLiteral("0"));
    EXPECT_EQ(accessible("SetCP")->text(QAccessible::Name), QStringLiteral("Set"));
    click("SetCP");
    EXPECT_EQ(accessible("Label6")->text(QAccessible::Name), QStringLiteral("COM0 9600 baud"));
    type("Fout", QStringLiteral("1000.1"));
    click("SetN");
    EXPECT_EQ(accessible("Warn")->text(QAccessible::Name),
              QStringLiteral("Non-integer division needed\nFreq error-100000Hz"));
}

TEST_F(PanelTest, OptionsAreExclusiveAndEditedBoxesTurnWhite) {
    click("Nopt");
    click("DLDopt");
    EXPECT_FALSE(find<QRadioButton>("Nopt")->isChecked());
    EXPECT_TRUE(find<QRadioButton>("DLDopt")->isChecked());
    EXPECT_FALSE(find<QRadioButton>("Ropt")->isChecked());

    type("Fref", QStringLiteral("10"));
    EXPECT_EQ(background("Fref"), QColor(Qt::white));
    EXPECT_EQ(background("Fout"), QColor(Qt::red)) << "only the edited box turns white";
    type("Fout", QStringLiteral("1"));
    EXPECT_EQ(background("Fout"), QColor(Qt::white));
    for (const char* name : {"Fref", "Fout", "CPNo"}) {
        EXPECT_EQ(find(name)->font(), panel->font()) << name << " keeps the panel's font";
    }
}

// Tab passes over hidden controls, so SetR, SetN, Update, StoreEE and Text1, which stay hidden
// until an edit or a port choice shows them, are not in the list.
TEST_F(PanelTest, TabVisitsTheShownControlsInOrderFromFref) {
    panel->activateWindow();
    // QApplication::focusWidget() is null while no window of the program is active, and the first
    // name is read right after this.
    ASSERT_TRUE(QTest::qWaitForWindowActive(panel.get()));
    const auto focusName = [] {
        QWidget* focus = QApplication::focusWidget();
        // The comparison box's edit field stands for the box.
        while (focus && focus->objectName().isEmpty()) {
            focus = focus->parentWidget();
        }
        return focus ? focus->objectName() : QString();
    };
    // The three options are one stop: Tab enters the group once, arrows move in it.
    QStringList visited{focusName()};
    // Eleven Tabs plus the starting control make the twelve names below.
    for (int i = 0; i < 11; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        visited << focusName();
    }
    EXPECT_EQ(visited.join(' '), QStringLiteral("Fref Fout Nreg Rreg SetCP CPNo Fcomp2 SetF Freg "
                                                "RevPD Ropt CPump"));
}

TEST_F(PanelTest, EveryCaptionFitsItsControl) {
    for (QLabel* label : panel->findChildren<QLabel*>()) {
        if (label->objectName().isEmpty()) {
            continue;
        }
        SCOPED_TRACE(label->objectName().toStdString());
        const QFontMetrics metrics(label->font());
        // A wrapping label has a given width and grows downwards, so the height needed at that
        // width is what counts. A label on one line has to fit in both directions.
        if (label->wordWrap()) {
            EXPECT_LE(label->heightForWidth(label->width()), label->height());
        } else {
            EXPECT_LE(metrics.horizontalAdvance(label->text()), label->width());
            EXPECT_LE(metrics.height(), label->height());
        }
    }
    for (QAbstractButton* button : panel->findChildren<QAbstractButton*>()) {
        if (button->objectName().isEmpty()) {
            continue;
        }
        SCOPED_TRACE(button->objectName().toStdString());
        if (qobject_cast<QPushButton*>(button)) {
            // Room for the text and the button's frame.
            EXPECT_LE(button->fontMetrics().horizontalAdvance(button->text()) + 6, button->width());
            EXPECT_LE(button->fontMetrics().height(), button->height());
        } else {
            // A check box or radio button draws an indicator beside its text. sizeHint includes
            // it, so its width is compared in place of the bare text width.
            EXPECT_LE(button->sizeHint().width(), button->width());
        }
    }
    auto* frame = find<QGroupBox>("LDTest");
    EXPECT_LE(frame->fontMetrics().horizontalAdvance(frame->title()) + 8, frame->width());
    for (QLineEdit* box : panel->findChildren<QLineEdit*>()) {
        SCOPED_TRACE(box->objectName().toStdString());
        EXPECT_LE(box->fontMetrics().height() + 4, box->height());
    }
    // The caption after a port is chosen must fit as well.
    choosePort(QStringLiteral("0"));
    EXPECT_LE(find("Label6")->fontMetrics().horizontalAdvance(text("Label6")),
              find("Label6")->width());
    // A bold "Set" still fits its button.
    EXPECT_LE(find("SetCP")->fontMetrics().horizontalAdvance(QStringLiteral("Set")) + 6,
              find("SetCP")->width());
}

// The typed text is read as a number first: COM1 has no leading digit and gives 0. Halves go to
// the even neighbour, so 2.5 opens port 2 and 3.5 opens port 4. Zero and below stay offline; -1 is
// still kept as the port number.
TEST_F(PanelTest, PortNumberChoosesOfflineOrRoundsHalfToEven) {
    const struct {
        const char* typed;
        qint16 cp;
        bool online;
    } table[] = {
        {.typed = "0", .cp = 0, .online = false},    {.typed = "-1", .cp = 0 - 1, .online = false},
        {.typed = "2.5", .cp = 2, .online = true},   {.typed = "3.5", .cp = 4, .online = true},
        {.typed = "COM1", .cp = 0, .online = false}, {.typed = "1", .cp = 1, .online = true}};
    for (const auto& row : table) {
        SCOPED_TRACE(row.typed);
        // Each row needs a fresh panel, since a choice hides the port controls. The assignment
        // destroys the old panel and its session before choosePort opens a port for this row.
        panel = std::make_unique<lmx::LMX23x6>();
        panel->show();
        choosePort(QLatin1String(row.typed));
        EXPECT_EQ(panel->port(), row.cp);
        // The status repeats the typed text and not the rounded number: 2.5 opens port 2 but reads
        // COM2.5 9600 baud.
        EXPECT_EQ(text("Label6"), QStringLiteral("COM%1 9600 baud").arg(QLatin1String(row.typed)));
        EXPECT_FALSE(shown("SetCP"));
        EXPECT_FALSE(shown("CPNo"));
        EXPECT_EQ(shown("Update"), row.online);
        EXPECT_EQ(shown("StoreEE"), row.online);
        EXPECT_EQ(shown("Text1"), row.online);
        // The session is found as a child object of the panel, so the port's own state is checked
        // and not only what the controls show.
        EXPECT_EQ(panel->findChild<lmx::Session*>("MSComm1")->isOpen(), row.online);
        // The status reads as for a port; its tip and its description (what
        // a screen reader gives for it) say that the run is offline and how
        // to get a port.
        const QString tip = find("Label6")->toolTip();
        EXPECT_EQ(tip.contains(QStringLiteral("Offline for this run")), !row.online)
            << tip.toStdString();
        EXPECT_EQ(tip.contains(QStringLiteral("restart the panel and choose a port number")),
                  !row.online)
            << tip.toStdString();
        EXPECT_EQ(
            QAccessible::queryAccessibleInterface(find("Label6"))->text(QAccessible::Description),
            tip);
        if (!row.online) {
            // Offline the registers are still worked out, and nothing goes out.
            type("Fref", QStringLiteral("10"));
            type("Fout", QStringLiteral("1000"));
            click("SetR");
            click("SetN");
            click("SetF");
            EXPECT_EQ(text("Rreg"), QStringLiteral("0028"));
            EXPECT_EQ(text("Nreg"), QStringLiteral("40FA0"));
            EXPECT_EQ(text("Freg"), QStringLiteral("00020"));
            // With these registers filled the buttons would be shown on an open port; offline they
            // stay hidden.
            EXPECT_FALSE(shown("Update"));
            EXPECT_FALSE(shown("StoreEE"));
        }
        // Choosing a port sends nothing by itself, so the wire is empty in the online rows too.
        EXPECT_EQ(module.wire(), QByteArray());
    }
}

TEST_F(PanelTest, EditingThePortNumberTurnsTheButtonIntoABoldSet) {
    auto* button = find<QPushButton>("SetCP");
    EXPECT_EQ(button->text(), QStringLiteral("COM Port"));
    EXPECT_FALSE(button->font().bold());
    type("CPNo", QStringLiteral("2"));
    EXPECT_EQ(button->text(), QStringLiteral("Set"));
    EXPECT_TRUE(button->font().bold());
    // The box starts with 1 and the typed 2 is added behind it, so a small edit of the given
    // number is enough to change the button.
    EXPECT_EQ(text("CPNo"), QStringLiteral("12"));
}

// Picking an entry from the list empties Rreg and Nreg, but typing into the same box must not,
// with or without Enter and even when the text equals an entry. Nreg shows it here: it has to
// survive, while the later Set R divides by the typed value.
TEST_F(PanelTest, TypingAComparisonFrequencyRunsNoRule) {
    choosePort(QStringLiteral("1"));
    type("Fref", QStringLiteral("10"));
    type("Fout", QStringLiteral("1000"));
    click("SetR");
    click("SetN");
    ASSERT_TRUE(module.sent("R0028\r\nN40FA0\r\n"));
    ASSERT_TRUE(shown("Update"));

    auto* combo = find<QComboBox>("Fcomp2");
    const struct {
        const char* proves;
        const char* keys;
        bool enter;
    } table[] = {{.proves = "no inline completion", .keys = "20", .enter = false},
                 {.proves = "Enter on a text that is no entry", .keys = "20", .enter = true},
                 {.proves = "Enter on a text that matches an entry", .keys = "200", .enter = true},
                 {.proves = "leaving the box with a matching text", .keys = "500", .enter = false}};
    for (const auto& row : table) {
        SCOPED_TRACE(row.proves);
        // Keys go where the keyboard focus is after a click into the field.
        QTest::mouseClick(combo->lineEdit(), Qt::LeftButton);
        combo->lineEdit()->selectAll();
        QWidget* keys = QApplication::focusWidget() ? QApplication::focusWidget() : combo;
        QTest::keyClick(keys, Qt::Key_Delete);
        QTest::keyClicks(keys, QLatin1String(row.keys));
        if (row.enter) {
            QTest::keyClick(keys, Qt::Key_Return);
        }
        // This click takes the focus out of the comparison box, which is the leaving that the last
        // row is about. It also empties Fref and hides Update, so 10 is typed again before Set R.
        click("Fref");
        QTest::keyClicks(find("Fref"), QStringLiteral("10"));
        click("SetR");
        // Inline completion would have made 200 of the typed 20.
        EXPECT_EQ(combo->currentText(), QLatin1String(row.keys));
        EXPECT_EQ(combo->count(), 10) << "typed text is never added to the list";
        // Only the reference edit and its Set R ran: Nreg kept, and the
        // reference set again shows Update.
        EXPECT_EQ(text("Nreg"), QStringLiteral("40FA0"));
        EXPECT_TRUE(shown("Update"));
        // The expected divider is worked out from the typed text: 20 kHz gives 10 / 20 * 1000 =
        // 500, sent as R01F4, and 200 kHz gives 50, sent as R0032.
        const QString r = QString::fromStdString(
            lmx::registerText(qRound(10.0 / QString::fromLatin1(row.keys).toDouble() * 1000), 4));
        EXPECT_TRUE(module.sent(("R" + r + "\r\n").toLatin1()));
    }
}

TEST_F(PanelTest, RepliesAppendAsPlainLinesKeepingTheEndInView) {
    choosePort(QStringLiteral("1"));
    // The rows share one reply box, and shows is the whole text after the piece, not just what the
    // piece adds. The second piece ends in CR and the third starts with LF: the break is shown at
    // the CR, which then has to be remembered so that the LF is dropped.
    const struct {
        const char* proves;
        QByteArray piece;
        QString shows;
    } table[] = {
        {.proves = "a piece is appended as it comes", .piece = "AB", .shows = "AB"},
        {.proves = "the next piece joins it with nothing between",
         .piece = "C\r",
         .shows = "ABC\n"},
        {.proves = "an LF completing a CR from the last piece adds no second break",
         .piece = "\nD",
         .shows = "ABC\nD"},
        {.proves = "markup is shown literally",
         .piece = "<b>x</b>&amp;",
         .shows = "ABC\nD<b>x</b>&amp;"},
        {.proves = "CR LF, lone LF and lone CR each end one line",
         .piece = "1\r\n2\n3\r4",
         .shows = "ABC\nD<b>x</b>&amp;1\n2\n3\n4"},
        {.proves = "an empty line between two CR LF",
         .piece = "\r\n\r\n",
         .shows = "ABC\nD<b>x</b>&amp;1\n2\n3\n4\n\n"},
        {.proves = "bytes above 127 arrive one character each",
         .piece = "\xb5\xff",
         .shows = "ABC\nD<b>x</b>&amp;1\n2\n3\n4\n\n\u00b5\u00ff"},
    };
    auto* reply = find<QPlainTextEdit>("Text1");
    for (const auto& row : table) {
        SCOPED_TRACE(row.proves);
        // Sent one piece at a time with a wait after each, since pieces written together could
        // arrive as one and the split cases would not be tested.
        module.reply(row.piece);
        EXPECT_TRUE(QTest::qWaitFor([&] { return reply->toPlainText() == row.shows; }, 3000))
            << reply->toPlainText().toStdString();
    }

    QByteArray many;
    for (int i = 0; i < 300; ++i) {
        many += "line " + QByteArray::number(i) + "\r\n";
    }
    module.reply(many);
    ASSERT_TRUE(QTest::qWaitFor([&] { return reply->toPlainText().endsWith("line 299\n"); }, 3000));
    QScrollBar* bar = reply->verticalScrollBar();
    // Proves that the text is taller than the box; if it were not, value and maximum would both be
    // 0 and the next check would say nothing.
    EXPECT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum()) << "the end stays in view";
    QTextCursor last(reply->document());
    // The text ends with a line break, so the end is an empty last line; its cursor rectangle has
    // to lie inside the viewport.
    last.movePosition(QTextCursor::End);
    EXPECT_TRUE(reply->viewport()->rect().contains(reply->cursorRect(last)))
        << "the last line is inside the viewport, not only the scroll bar at its end";
    EXPECT_TRUE(reply->viewport()->updatesEnabled()) << "the box still repaints";

    click("SetF");
    EXPECT_FALSE(reply->toPlainText().isEmpty()) << "Set F leaves the replies";
    click("SetR");
    EXPECT_EQ(reply->toPlainText(), QString()) << "Set R starts a fresh reply";
}

TEST_F(PanelTest, ArithmeticThatCannotBeCarriedChangesNoBoxAndSendsNothing) {
    choosePort(QStringLiteral("1"));
    type("Fref", QStringLiteral("10"));
    type("Fout", QStringLiteral("1000"));
    click("SetR");
    click("SetN");
    ASSERT_TRUE(module.sent("R0028\r\nN40FA0\r\n"));
    module.reply("kept\r\n");
    ASSERT_TRUE(QTest::qWaitFor([&] { return text("Text1") == "kept\n"; }, 3000));

    auto* combo = find<QComboBox>("Fcomp2");
    // The last two rows overflow: 1000000 MHz over 0.001 kHz is 10^12, and 10 MHz over 0.000001
    // kHz is 10^10, both above 2^32, about 4.3 * 10^9. In the second row the text kHz holds no
    // number and reads as 0, so it is a division by zero like the first.
    const struct {
        const char* proves;
        const char* fcomp;
        const char* fout;
        const char* button;
    } table[] = {{.proves = "Set R with a comparison frequency of 0",
                  .fcomp = "0",
                  .fout = "1000",
                  .button = "SetR"},
                 {.proves = "Set N with a comparison frequency that reads as 0",
                  .fcomp = "kHz",
                  .fout = "1000",
                  .button = "SetN"},
                 {.proves = "Set N with an N beyond 32 bits",
                  .fcomp = "0.001",
                  .fout = "1000000",
                  .button = "SetN"},
                 {.proves = "Set R with an R beyond 32 bits",
                  .fcomp = "0.000001",
                  .fout = "1000",
                  .button = "SetR"}};
    for (const auto& row : table) {
        SCOPED_TRACE(row.proves);
        // setEditText changes the text without picking an entry, so Rreg and Nreg are not emptied
        // by it.
        combo->setEditText(QLatin1String(row.fcomp));
        auto* fout = find<QLineEdit>("Fout");
        // Retyping Fout is an edit that empties Nreg, so it is done only where the row needs
        // another value.
        if (fout->text() != QLatin1String(row.fout)) {
            retype("Fout", QLatin1String(row.fout));
        }
        // Read after the edits above, so the comparison below sees only what the button changed.
        const QString rreg = text("Rreg");
        const QString nreg = text("Nreg");
        click(row.button);
        EXPECT_TRUE(shown("Warn"));
        EXPECT_FALSE(text("Warn").isEmpty());
        EXPECT_NE(text("Warn"), QStringLiteral("Warning"));
        EXPECT_EQ(text("Rreg"), rreg);
        EXPECT_EQ(text("Nreg"), nreg);
        EXPECT_EQ(text("Text1"), QStringLiteral("kept\n")) << "the replies stay";
        // What does go out next is only the next command: the failed one sent nothing.
        click("SetF");
        EXPECT_TRUE(module.sent("F00020\r\n"));
    }
}

// 32767.5 lies halfway and goes to the even 32768, one above the 16-bit range; the other two are
// out of range without rounding.
TEST_F(PanelTest, PortNumberOutOfRangeKeepsThePortControls) {
    for (const char* typed : {"32767.5", "-40000", "99999"}) {
        SCOPED_TRACE(typed);
        choosePort(QLatin1String(typed));
        ASSERT_TRUE(waitForPortMessage());
        EXPECT_TRUE(portMessage()->text().contains("-32768"));
        EXPECT_TRUE(portMessage()->text().contains("32767"));
        EXPECT_EQ(portMessage()->windowModality(), Qt::WindowModal);
        EXPECT_TRUE(shown("SetCP"));
        EXPECT_TRUE(shown("CPNo"));
        EXPECT_EQ(text("Label6"), QStringLiteral("Set COM Port"));
        EXPECT_EQ(panel->port(), 0);
        // Closed before the next row, so that waitForPortMessage cannot be satisfied by the
        // message of the row before.
        dismissPortMessage();
    }
    choosePort(QStringLiteral("1"));
    EXPECT_EQ(panel->port(), 1);
    EXPECT_TRUE(shown("Update"));
}

TEST_F(PanelTest, PortThatWillNotOpenLeavesThePanelOfflineToTryAgain) {
    type("Fref", QStringLiteral("10"));
    // Port 3 is the one the fixture maps to a missing device.
    choosePort(QStringLiteral("3"));
    ASSERT_TRUE(waitForPortMessage());
    EXPECT_TRUE(portMessage()->text().contains("/dev/lmx23x6-test-no-such-device"))
        << portMessage()->text().toStdString();
    EXPECT_EQ(panel->port(), 0);
    EXPECT_TRUE(shown("SetCP"));
    EXPECT_TRUE(shown("CPNo"));
    EXPECT_EQ(text("Label6"), QStringLiteral("Set COM Port"));
    for (const char* name : {"Update", "StoreEE", "Text1", "Label8"}) {
        EXPECT_FALSE(shown(name)) << name;
    }
    click("SetR");
    EXPECT_EQ(text("Rreg"), QStringLiteral("0028")) << "offline still works";
    dismissPortMessage();

    choosePort(QStringLiteral("1"));
    EXPECT_EQ(panel->port(), 1);
    click("SetR");
    EXPECT_TRUE(module.sent("R0028\r\n"));
}

TEST_F(PanelTest, PortLostGoesOfflineKeepingTheRegisters) {
    choosePort(QStringLiteral("1"));
    type("Fref", QStringLiteral("10"));
    type("Fout", QStringLiteral("1000"));
    click("SetR");
    click("SetN");
    ASSERT_TRUE(module.sent("R0028\r\nN40FA0\r\n"));
    ASSERT_TRUE(shown("Update"));

    module.hangUp();
    // A write after the hang-up fails at the latest; either way the loss is reported.
    click("Update");
    ASSERT_TRUE(waitForPortMessage());
    EXPECT_FALSE(portMessage()->text().isEmpty());
    EXPECT_EQ(panel->port(), 0);
    EXPECT_FALSE(shown("Update"));
    EXPECT_FALSE(shown("StoreEE"));
    EXPECT_TRUE(shown("SetCP"));
    EXPECT_TRUE(shown("CPNo"));
    EXPECT_EQ(text("Label6"), QStringLiteral("Set COM Port"));
    // Only the port state is undone: the register texts stay, although the module they were sent
    // to has gone.
    EXPECT_EQ(text("Rreg"), QStringLiteral("0028"));
    EXPECT_EQ(text("Nreg"), QStringLiteral("40FA0"));
    dismissPortMessage();

    // Another module on another port takes over.
    FakeModule second;
    ASSERT_TRUE(second.ok());
    // Until now port 2 led to the first module, which has hung up. The mapping has to be in place
    // before port 2 is chosen, because the choice opens the device.
    const PortMapping two(2, second.device());
    choosePort(QStringLiteral("2"));
    EXPECT_EQ(panel->port(), 2);
    click("SetF");
    EXPECT_TRUE(second.sent("F00020\r\n"));
}

// XDG_STATE_HOME for one test; the panel makes its log with the first event.
class StateHome {
public:
    explicit StateHome(const QString& path)
        : m_before(qgetenv("XDG_STATE_HOME")) {
        qputenv("XDG_STATE_HOME", path.toLocal8Bit());
    }
    // Puts the earlier value back, so that later tests in the same process do not log to this
    // test's folder.
    ~StateHome() { qputenv("XDG_STATE_HOME", m_before); }
    // A copy would put the variable back when the copy ends, while the first object still relies
    // on its own value.
    StateHome(const StateHome&) = delete;
    StateHome& operator=(const StateHome&) = delete;

private:
    QByteArray m_before;
};

TEST_F(PanelTest, EveryLineAndReplyGoesToTheSessionLogInOrder) {
    QTemporaryDir state;
    ASSERT_TRUE(state.isValid());
    // Declared after the folder, so it is destroyed first: the variable no longer points to the
    // folder when that is removed. It must also exist before choosePort, which causes the first
    // log entry.
    const StateHome home(state.path());
    // Reads the log anew on each call and checks that each entry carries this process's id and the
    // module's device. Inside qWaitFor these checks run at each poll.
    const auto logged = [&] {
        const auto entries = support::logEntries((state.path() + "/lmx23x6/log").toStdString());
        for (const lmx::LogEntry& entry : entries) {
            EXPECT_EQ(entry.pid, QCoreApplication::applicationPid());
            EXPECT_EQ(entry.device, module.device().toStdString());
        }
        return support::marked(entries);
    };
    choosePort(QStringLiteral("1"));
    type("Fref", QStringLiteral("10"));
    type("Fout", QStringLiteral("1000"));
    click("SetR");
    ASSERT_TRUE(module.sent("R0028\r\n"));
    module.reply("OK R 40\r\n");
    // Three entries are the opening, the R line and the reply. Waiting for the reply here keeps it
    // ahead of the N line in the log, which makes the order below certain.
    ASSERT_TRUE(QTest::qWaitFor([&] { return logged().size() == 3; }, 5000));
    click("SetN");
    ASSERT_TRUE(module.sent("N40FA0\r\n"));
    // A reply left open is logged after a quiet time.
    module.reply("OK N");
    ASSERT_TRUE(QTest::qWaitFor([&] { return logged().size() == 5; }, 5000));
    // The marks tell the kinds apart: ! for the port's opening, > for a line sent, < for a reply.
    // The last reply has no line end, since none was sent.
    EXPECT_EQ(logged(), (std::vector<std::string>{"! opened", "> R0028\r\n", "< OK R 40\r\n",
                                                  "> N40FA0\r\n", "< OK N"}));
}

TEST_F(PanelTest, ALogThatCannotBeWrittenIsSaidOnceAndThePanelGoesOn) {
    QTemporaryDir state;
    ASSERT_TRUE(state.isValid());
    // A state folder that is a file: no log folder can be made in it.
    QFile file(state.filePath("file"));
    // Opening for writing creates the file, so the path exists and cannot be used as a folder.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    const StateHome home(file.fileName());
    choosePort(QStringLiteral("1"));
    type("Fref", QStringLiteral("10"));
    click("SetR");
    click("SetF");
    // Opening the port, Set R and Set F are three events to log; both lines still go out in order
    // although none can be recorded, and one notice has to stand for them together.
    EXPECT_TRUE(module.sent("R0028\r\nF00020\r\n"));
    const auto notices = panel->findChildren<QMessageBox*>(QStringLiteral("LogNotice"));
    ASSERT_EQ(notices.size(), 1);
    EXPECT_TRUE(notices[0]->isVisible());
    EXPECT_TRUE(notices[0]->text().contains(QStringLiteral("session log cannot be written")))
        << notices[0]->text().toStdString();
    notices[0]->close();
}

// A reply that ended in CR on a lost port must not swallow the first LF
// that the next port sends: that LF is a line of its own.
TEST_F(PanelTest, AReopenedPortStartsItsRepliesAfresh) {
    choosePort(QStringLiteral("1"));
    auto* reply = find<QPlainTextEdit>("Text1");
    // The lone CR is shown as a break at once, and an LF that follows on this port would count as
    // its second half.
    module.reply("x\r");
    ASSERT_TRUE(QTest::qWaitFor([&] { return reply->toPlainText() == "x\n"; }, 3000));
    module.hangUp();
    // A write brings the loss to light at the latest, and Set F is used because it does not empty
    // the reply box.
    click("SetF");
    ASSERT_TRUE(waitForPortMessage());
    dismissPortMessage();

    FakeModule second;
    ASSERT_TRUE(second.ok());
    const PortMapping two(2, second.device());
    choosePort(QStringLiteral("2"));
    ASSERT_EQ(panel->port(), 2);
    // With the CR of the first port still remembered, this LF would be dropped and the text would
    // be x, one break and y. The expected text has two breaks: one from the old CR and one from
    // this LF.
    second.reply("\ny");
    EXPECT_TRUE(QTest::qWaitFor([&] { return reply->toPlainText() == "x\n\ny"; }, 3000))
        << reply->toPlainText().toStdString();
}

} // namespace
