// SPDX-License-Identifier: MIT
// The "Setups..." button and the Setups window, driven as the operator does,
// with the module port on a pseudo-terminal: an applied setup must put on the
// wire exactly what the same values typed by hand do.

#include "panel/announcer.h"
#include "panel/chipchoice.h"
#include "panel/lmx23x6.h"
#include "panel/planwindow.h"
#include "panel/setupswindow.h"
#include "setups/store.h"
#include "support/panel.h"
#include "support/ports.h"
#include "support/pty.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QHeaderView>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <deque>
#include <gtest/gtest.h>
#include <initializer_list>
#include <memory>

namespace {

using support::FakeModule;
using support::PortMapping;

class SetupsTest : public ::testing::Test, public PanelControls {
protected:
    void SetUp() override {
        ASSERT_TRUE(module.ok()) << "no pseudo-terminal on this machine";
        mappings.emplace_back(1, module.device());
        // Each test starts with an empty folder of setups.
        QDir(store.folder()).removeRecursively();
        lmx::saveChipChoice(lmx::kDefaultChip);
        ASSERT_NO_FATAL_FAILURE(startPanel());
    }
    void TearDown() override {
        panel.reset();
        mappings.clear();
        QDir(store.folder()).removeRecursively();
    }

    // Files of one content in the setups folder, as another program leaves them.
    void putFiles(std::initializer_list<const char*> names, const QByteArray& bytes) {
        ASSERT_TRUE(QDir().mkpath(store.folder()));
        for (const char* name : names) {
            QFile file(store.folder() + '/' + QString::fromLatin1(name));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << name;
            file.write(bytes);
        }
    }

    lmx::SetupsWindow* openSetups() {
        return openWindow<lmx::SetupsWindow>("Setups", "SetupsWindow");
    }
    QTableView* table(lmx::SetupsWindow* window) const {
        return in<QTableView>(window, "SetupsTable");
    }
    QString cell(lmx::SetupsWindow* window, int row, int column) const {
        return table(window)->model()->index(row, column).data().toString();
    }
    QString status(lmx::SetupsWindow* window) const {
        return in<QLabel>(window, "SetupsStatus")->text();
    }
    void typeName(lmx::SetupsWindow* window, const QString& name) {
        auto* box = in<QLineEdit>(window, "SetupsName");
        box->selectAll();
        QTest::keyClick(box, Qt::Key_Delete);
        QTest::keyClicks(box, name);
    }
    void press(lmx::SetupsWindow* window, const char* button) {
        QTest::mouseClick(in<QPushButton>(window, button), Qt::LeftButton);
    }
    // Presses Delete and waits for the question it asks; nullptr when none came.
    QMessageBox* pressDelete(lmx::SetupsWindow* window) {
        press(window, "SetupsDelete");
        QMessageBox* ask = nullptr;
        const bool asked = QTest::qWaitFor(
            [&] {
                ask = window->findChild<QMessageBox*>(QStringLiteral("SetupsDeleteConfirm"));
                return ask && ask->isVisible();
            },
            3000);
        return asked ? ask : nullptr;
    }

    // Picks a comparison frequency from the list, or types one it lacks.
    void comparison(const QString& kHz) {
        auto* combo = find<QComboBox>("Fcomp2");
        const int row = combo->findText(kHz);
        if (row < 0) {
            QLineEdit* field = combo->lineEdit();
            QTest::mouseClick(field, Qt::LeftButton);
            field->selectAll();
            QTest::keyClick(field, Qt::Key_Delete);
            QTest::keyClicks(field, kHz);
            return;
        }
        combo->showPopup();
        QAbstractItemView* list = combo->view();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(list->window()));
        const QRect item = list->visualRect(combo->model()->index(row, 0));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, item.center());
        ASSERT_TRUE(QTest::qWaitFor([&] { return !list->isVisible(); }, 3000));
    }

    // Port 1, then Set R, Set N and Set F: what went on the wire.
    QByteArray setAll() {
        click("SetR");
        click("SetN");
        click("SetF");
        // The R, N and F lines: 7 + 8 + 8 bytes.
        return module.wire(23);
    }
    void choosePort() {
        retype("CPNo", QStringLiteral("1"));
        click("SetCP");
        EXPECT_EQ(panel->port(), 1);
    }
    void retype(const char* name, const QString& keys) { retype(find<QLineEdit>(name), keys); }
    using PanelControls::retype;

    FakeModule module;
    std::deque<PortMapping> mappings;
    // Where the panel keeps its setups: the test's private settings folder.
    lmx::SetupStore store;
};

TEST_F(SetupsTest, ButtonMirrorsPlanInTheOtherFreeCornerAndFollowsItInTheFocusOrder) {
    auto* setups = find<QPushButton>("Setups");
    auto* plan = find<QPushButton>("Plan");
    EXPECT_EQ(setups->text(), QStringLiteral("Setups\u2026"));
    EXPECT_TRUE(setups->accessibleName().startsWith(QStringLiteral("Setups")));
    EXPECT_TRUE(panel->rect().contains(setups->geometry()));
    EXPECT_EQ(setups->y(), plan->y());
    EXPECT_TRUE(clearOfOthers(setups));
    EXPECT_LE(setups->fontMetrics().horizontalAdvance(setups->text()) + 6, setups->width());

    panel->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(panel.get()));
    plan->setFocus();
    QTest::keyClick(plan, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), setups);
    // Enter opens it, as it does every button of the panel.
    QTest::keyClick(setups, Qt::Key_Return);
    auto* window = panel->findChild<lmx::SetupsWindow*>(QStringLiteral("SetupsWindow"));
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    QStringList headers;
    for (int c = 0; c < table(window)->model()->columnCount(); ++c) {
        headers << table(window)->model()->headerData(c, Qt::Horizontal).toString();
    }
    EXPECT_EQ(headers.mid(0, 5),
              (QStringList{"Name", "Reference MHz", "Fcomp kHz", "Fout MHz", "Chip"}));
}

struct ByHand {
    const char* proves;
    lmx::Setup setup;
    QString fref, fcomp, fout;
    const char* pin; // option button to click, or nullptr
};

TEST_F(SetupsTest, AnAppliedSetupPutsOnTheWireWhatTheSameValuesTypedByHandDo) {
    const ByHand rows[] = {
        {.proves = "a comparison frequency of the list, picked",
         .setup = {.frefMHz = 10, .fcompKHz = 250, .foutMHz = 1000.1, .ldPin = lmx::LdPin::Rdiv},
         .fref = "10",
         .fcomp = "250",
         .fout = "1000.1",
         .pin = "Ropt"},
        {.proves = "a typed comparison frequency, every flag changed, a named chip",
         .setup = {.frefMHz = 12.8,
                   .fcompKHz = 300,
                   .foutMHz = 915.3,
                   .chip = lmx::Chip::Lmx2316,
                   .chargePump = false,
                   .ldPin = lmx::LdPin::DigLockDet,
                   .negativePhaseDetector = true},
         .fref = "12.8",
         .fcomp = "300",
         .fout = "915.3",
         .pin = "DLDopt"},
    };
    for (const ByHand& row : rows) {
        SCOPED_TRACE(row.proves);
        choosePort();
        retype("Fref", row.fref);
        comparison(row.fcomp);
        retype("Fout", row.fout);
        if (find<QCheckBox>("CPump")->isChecked() != row.setup.chargePump) {
            click("CPump");
        }
        if (row.pin) {
            click(row.pin);
        }
        if (find<QCheckBox>("RevPD")->isChecked() != row.setup.negativePhaseDetector) {
            click("RevPD");
        }
        const QByteArray typed = setAll();
        ASSERT_FALSE(typed.isEmpty());

        // A fresh panel, the setup saved as the command line saves it.
        panel.reset();
        ASSERT_NO_FATAL_FAILURE(startPanel());
        ASSERT_TRUE(store.save({.name = "bench", .setup = row.setup}, true).has_value());
        choosePort();
        lmx::SetupsWindow* window = openSetups();
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(window->selectSetup(QStringLiteral("BENCH")));
        press(window, "SetupsApply");
        EXPECT_TRUE(status(window).contains(QStringLiteral("Press Set R, Set N and Set F")))
            << status(window).toStdString();
        auto* announcer = window->findChild<lmx::Announcer*>(QStringLiteral("Announcer"));
        ASSERT_NE(announcer, nullptr) << "announced in the Setups window, where the focus is";
        EXPECT_EQ(announcer->lastText(), status(window));
        EXPECT_EQ(lmx::loadChipChoice(), row.setup.chip);
        EXPECT_EQ(module.wire(), QByteArray()) << "applying sends nothing";
        EXPECT_EQ(setAll(), typed);
        EXPECT_EQ(text("Fcomp2"), row.fcomp);
        panel.reset();
        ASSERT_NO_FATAL_FAILURE(startPanel());
    }
}

// The chip of an applied setup is the panel's chip everywhere at once: an
// open plan window keeps to it as well, not to the chip it was opened with.
TEST_F(SetupsTest, AnAppliedSetupsChipReachesAnOpenPlanWindow) {
    click("Plan");
    auto* plan = panel->findChild<lmx::PlanWindow*>(QStringLiteral("PlanWindow"));
    ASSERT_NE(plan, nullptr);
    auto* chip = plan->findChild<QComboBox*>(QStringLiteral("PlanChip"));
    ASSERT_NE(chip, nullptr);
    EXPECT_EQ(chip->currentText(), QStringLiteral("Any LMX23x6"));

    ASSERT_TRUE(store
                    .save({.name = "narrow",
                           .setup = {.frefMHz = 10,
                                     .fcompKHz = 250,
                                     .foutMHz = 1000,
                                     .chip = lmx::Chip::Lmx2316}},
                          true)
                    .has_value());
    lmx::SetupsWindow* window = openSetups();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(window->selectSetup(QStringLiteral("NARROW")));
    press(window, "SetupsApply");
    EXPECT_EQ(lmx::loadChipChoice(), lmx::Chip::Lmx2316);
    EXPECT_EQ(plan->chip(), lmx::Chip::Lmx2316);
    EXPECT_EQ(chip->currentText(), QStringLiteral("LMX2316"));
}

TEST_F(SetupsTest, TheEntriesAreSavedUnderATypedNameAndNothingIsReplacedUnasked) {
    retype("Fref", QStringLiteral("10"));
    retype("Fout", QStringLiteral("1000"));
    click("Nopt");
    lmx::SetupsWindow* window = openSetups();
    ASSERT_NE(window, nullptr);

    typeName(window, QStringLiteral("../escape"));
    press(window, "SetupsSave");
    EXPECT_TRUE(status(window).contains(QStringLiteral("letters"))) << status(window).toStdString();
    EXPECT_TRUE(store.list().setups.empty());

    typeName(window, QStringLiteral("Filter edge"));
    press(window, "SetupsSave");
    const auto saved = store.find(QStringLiteral("filter edge"));
    ASSERT_TRUE(saved.has_value()) << status(window).toStdString();
    EXPECT_EQ(
        saved->record.setup,
        (lmx::Setup{.frefMHz = 10, .fcompKHz = 250, .foutMHz = 1000, .ldPin = lmx::LdPin::Ndiv}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return table(window)->model()->rowCount() == 1; }, 3000));
    EXPECT_EQ(cell(window, 0, 0), QStringLiteral("Filter edge"));
    EXPECT_EQ(cell(window, 0, 3), QStringLiteral("1000"));

    retype("Fout", QStringLiteral("900"));
    typeName(window, QStringLiteral("FILTER EDGE"));
    press(window, "SetupsSave");
    EXPECT_TRUE(status(window).contains(QStringLiteral("Replace"))) << status(window).toStdString();
    EXPECT_EQ(store.find(QStringLiteral("filter edge"))->record.setup.foutMHz, 1000);
    QTest::mouseClick(in<QCheckBox>(window, "SetupsReplace"), Qt::LeftButton);
    press(window, "SetupsSave");
    EXPECT_EQ(store.find(QStringLiteral("filter edge"))->record.setup.foutMHz, 900);
    EXPECT_EQ(store.list().setups.size(), 1u);

    // An entry that holds no frequency is named, and nothing is saved.
    retype("Fref", QStringLiteral("abc"));
    typeName(window, QStringLiteral("other"));
    press(window, "SetupsSave");
    EXPECT_TRUE(status(window).contains(QStringLiteral("Reference MHz")))
        << status(window).toStdString();
    EXPECT_FALSE(store.find(QStringLiteral("other")).has_value());
}

TEST_F(SetupsTest, TheListFollowsTheFolderAndABadFileIsShownButNeverApplied) {
    lmx::SetupsWindow* window = openSetups();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(table(window)->model()->rowCount(), 0);

    // Saved from elsewhere, as lmx23x6ctl does.
    ASSERT_TRUE(store
                    .save({.name = "from the tool",
                           .setup = {.frefMHz = 10, .fcompKHz = 250, .foutMHz = 1000}},
                          false)
                    .has_value());
    ASSERT_TRUE(QTest::qWaitFor([&] { return table(window)->model()->rowCount() == 1; }, 5000));
    EXPECT_EQ(cell(window, 0, 0), QStringLiteral("from the tool"));

    ASSERT_NO_FATAL_FAILURE(putFiles({"broken.lmxsetup"}, "format = 9\n"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return table(window)->model()->rowCount() == 2; }, 5000));
    EXPECT_EQ(cell(window, 1, 0), QStringLiteral("broken.lmxsetup"));
    EXPECT_TRUE(cell(window, 1, 5).startsWith(QStringLiteral("Unreadable")))
        << cell(window, 1, 5).toStdString();
    EXPECT_TRUE(in<QLabel>(window, "SetupsSummary")->text().contains(QStringLiteral("1 file")));

    const QString before = text("Fref");
    table(window)->setCurrentIndex(table(window)->model()->index(1, 0));
    EXPECT_FALSE(in<QPushButton>(window, "SetupsApply")->isEnabled());
    QTest::keyClick(table(window), Qt::Key_Return);
    EXPECT_EQ(text("Fref"), before) << "an unreadable file is never applied";

    ASSERT_TRUE(QFile::remove(store.folder() + QStringLiteral("/from the tool.lmxsetup")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return table(window)->model()->rowCount() == 1; }, 5000));
}

TEST_F(SetupsTest, RenameDeleteImportAndExportFromTheWindow) {
    ASSERT_TRUE(
        store.save({.name = "a", .setup = {.frefMHz = 10, .fcompKHz = 250, .foutMHz = 1000}}, false)
            .has_value());
    lmx::SetupsWindow* window = openSetups();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(window->selectSetup(QStringLiteral("a")));

    typeName(window, QStringLiteral("renamed"));
    press(window, "SetupsRename");
    EXPECT_TRUE(store.find(QStringLiteral("renamed")).has_value()) << status(window).toStdString();
    EXPECT_FALSE(store.find(QStringLiteral("a")).has_value());

    QTemporaryDir elsewhere;
    const QString file = elsewhere.filePath(QStringLiteral("mailed.lmxsetup"));
    ASSERT_TRUE(window->selectSetup(QStringLiteral("renamed")));
    window->exportTo(file);
    ASSERT_TRUE(QFile::exists(file)) << status(window).toStdString();

    typeName(window, QStringLiteral("copy"));
    window->importFile(file);
    EXPECT_EQ(store.find(QStringLiteral("copy"))->record.setup,
              store.find(QStringLiteral("renamed"))->record.setup);

    QFile broken(elsewhere.filePath(QStringLiteral("broken.lmxsetup")));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write(QByteArray::fromStdString(lmx::setupText(store.find("copy")->record))
                     .replace("reference-mhz = 10", "reference-mhz = ten"));
    broken.close();
    typeName(window, QStringLiteral("broken"));
    window->importFile(broken.fileName());
    EXPECT_TRUE(status(window).contains(QStringLiteral("reference-mhz")))
        << status(window).toStdString();
    EXPECT_FALSE(store.find(QStringLiteral("broken")).has_value());

    ASSERT_TRUE(window->selectSetup(QStringLiteral("copy")));
    QMessageBox* ask = pressDelete(window);
    ASSERT_NE(ask, nullptr);
    QTest::mouseClick(ask->button(QMessageBox::Yes), Qt::LeftButton);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !store.find(QStringLiteral("copy")).has_value(); }, 3000));
    EXPECT_TRUE(store.find(QStringLiteral("renamed")).has_value());
}

// A file of the folder that is not a setup can be deleted from the window, as
// lmx23x6ctl setup delete deletes it, and the window says both can; one whose
// file name is no setup name cannot be reached by name, and Delete stays off.
TEST_F(SetupsTest, ANameThatTwoFilesClaimIsNeitherAppliedNorSavedOver) {
    ASSERT_NO_FATAL_FAILURE(
        putFiles({"band edge.lmxsetup", "BAND EDGE.lmxsetup"},
                 QByteArray::fromStdString(lmx::setupText(
                     {.name = "x", .setup = {.frefMHz = 10, .fcompKHz = 250, .foutMHz = 1000}}))));
    retype("Fref", QStringLiteral("10"));
    retype("Fout", QStringLiteral("900"));
    lmx::SetupsWindow* window = openSetups();
    ASSERT_NE(window, nullptr);
    ASSERT_EQ(table(window)->model()->rowCount(), 2);
    for (int row = 0; row < 2; ++row) {
        EXPECT_TRUE(cell(window, row, 5).startsWith(QStringLiteral("Unreadable")))
            << cell(window, row, 5).toStdString();
        table(window)->setCurrentIndex(table(window)->model()->index(row, 0));
        EXPECT_FALSE(in<QPushButton>(window, "SetupsApply")->isEnabled());
    }
    QTest::mouseClick(in<QCheckBox>(window, "SetupsReplace"), Qt::LeftButton);
    typeName(window, QStringLiteral("Band Edge"));
    press(window, "SetupsSave");
    EXPECT_TRUE(status(window).contains(QStringLiteral("\"band edge.lmxsetup\"")) &&
                status(window).contains(QStringLiteral("\"BAND EDGE.lmxsetup\"")))
        << status(window).toStdString();
    EXPECT_FALSE(store.find(QStringLiteral("band edge")).has_value());
}

TEST_F(SetupsTest, AFileThatIsNotASetupCanBeDeletedAsTheToolDeletesIt) {
    ASSERT_NO_FATAL_FAILURE(putFiles({"broken.lmxsetup", "a+b.lmxsetup"}, "format = 9\n"));
    lmx::SetupsWindow* window = openSetups();
    ASSERT_NE(window, nullptr);
    ASSERT_EQ(table(window)->model()->rowCount(), 2);
    EXPECT_TRUE(
        in<QLabel>(window, "SetupsSummary")
            ->text()
            .contains(QStringLiteral("Delete removes one, as lmx23x6ctl setup delete does")))
        << in<QLabel>(window, "SetupsSummary")->text().toStdString();

    const auto rowOf = [&](const QString& file) {
        for (int row = 0; row < table(window)->model()->rowCount(); ++row) {
            if (cell(window, row, 0) == file) {
                return row;
            }
        }
        return -1;
    };
    table(window)->setCurrentIndex(table(window)->model()->index(rowOf("a+b.lmxsetup"), 0));
    EXPECT_FALSE(in<QPushButton>(window, "SetupsDelete")->isEnabled())
        << "no name reaches it: it is removed by hand";
    table(window)->setCurrentIndex(table(window)->model()->index(rowOf("broken.lmxsetup"), 0));
    EXPECT_FALSE(in<QPushButton>(window, "SetupsApply")->isEnabled());
    ASSERT_TRUE(in<QPushButton>(window, "SetupsDelete")->isEnabled());
    QMessageBox* ask = pressDelete(window);
    ASSERT_NE(ask, nullptr);
    EXPECT_EQ(ask->text(),
              QStringLiteral("Delete the file \u201cbroken.lmxsetup\u201d, which is not a setup?"));
    QTest::mouseClick(ask->button(QMessageBox::Yes), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !QFile::exists(store.folder() + QStringLiteral("/broken.lmxsetup")); }, 3000));
    EXPECT_TRUE(QFile::exists(store.folder() + QStringLiteral("/a+b.lmxsetup")));
    EXPECT_EQ(status(window), QStringLiteral("Deleted the file \u201cbroken.lmxsetup\u201d."));
    EXPECT_EQ(table(window)->model()->rowCount(), 1);
}

} // namespace
