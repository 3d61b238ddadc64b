// SPDX-License-Identifier: MIT
#pragma once

// The panel as the tests drive it: its controls found, read, clicked and
// typed into by name, a port chosen as the operator does, and its port
// message waited for and dismissed; and the fixture of a panel started on a
// pseudo-terminal module. Header only: the panel's tests link the panel, the
// others never include it.

#include "panel/lmx23x6.h"
#include "support/ports.h"
#include "support/print.h"
#include "support/pty.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <deque>
#include <gtest/gtest.h>
#include <initializer_list>
#include <memory>
#include <vector>

// The panel keeps the plan's chip choice in the user's settings. Every panel
// test program runs on a settings folder of its own, empty at its start, set
// before anything reads the settings (Qt takes the folder once per process).
class PrivateSettings : public ::testing::Environment {
public:
    void SetUp() override {
        folder = std::make_unique<QTemporaryDir>();
        ASSERT_TRUE(folder->isValid());
        qputenv("XDG_CONFIG_HOME", folder->path().toLocal8Bit());
    }
    void TearDown() override { folder.reset(); }
    // Where the panel's settings file lives during the run.
    static QString file() { return folder->filePath(QStringLiteral("lmx23x6/lmx23x6.conf")); }

private:
    static inline std::unique_ptr<QTemporaryDir> folder;
};

inline ::testing::Environment* const kPrivateSettings =
    ::testing::AddGlobalTestEnvironment(new PrivateSettings);

class PanelControls {
public:
    // A new panel, shown and exposed, as the program starts it.
    void startPanel() {
        panel = std::make_unique<lmx::LMX23x6>();
        panel->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.get()));
    }
    template <class W = QWidget> W* find(const char* name) const {
        auto* widget = panel->findChild<W*>(QLatin1String(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    QString text(const char* name) const {
        if (auto* box = panel->findChild<QLineEdit*>(QLatin1String(name))) {
            return box->text();
        }
        if (auto* reply = panel->findChild<QPlainTextEdit*>(QLatin1String(name))) {
            return reply->toPlainText();
        }
        if (auto* combo = panel->findChild<QComboBox*>(QLatin1String(name))) {
            return combo->currentText();
        }
        return find<QLabel>(name)->text();
    }
    bool shown(const char* name) const { return find(name)->isVisible(); }
    // Whether every other control of the panel, shown or not yet shown,
    // keeps clear of this one; the ones in its way when not.
    ::testing::AssertionResult clearOfOthers(const QWidget* control) const {
        QStringList inTheWay;
        for (const QWidget* other : panel->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (other == control || other->objectName().isEmpty() || other->isWindow()) {
                continue;
            }
            if (other->geometry().intersects(control->geometry())) {
                inTheWay.append(other->objectName());
            }
        }
        if (inTheWay.isEmpty()) {
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << inTheWay.join(", ").toStdString() << " overlap "
                                             << control->objectName().toStdString();
    }
    // The side window the button opens, by its object name, shown and
    // exposed; nullptr, and a failure, when the button opened none.
    template <class W> W* openWindow(const char* button, const char* name) {
        click(button);
        auto* window = panel->findChild<W*>(QLatin1String(name));
        EXPECT_NE(window, nullptr) << name;
        if (window) {
            EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
        }
        return window;
    }
    // A control of a side window, by its object name.
    template <class W = QWidget> W* in(QWidget* window, const char* name) const {
        auto* widget = window->findChild<W*>(QLatin1String(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }

    void click(const char* name) { QTest::mouseClick(find(name), Qt::LeftButton); }

    // Clicks into a text box, then types as the operator does.
    void type(const char* name, const QString& keys) {
        click(name);
        QTest::keyClicks(find(name), keys);
    }
    // Clicks into a text box, empties it and types.
    void retype(QLineEdit* box, const QString& keys) {
        QTest::mouseClick(box, Qt::LeftButton);
        box->selectAll();
        QTest::keyClick(box, Qt::Key_Delete);
        QTest::keyClicks(box, keys);
    }
    void retype(const char* name, const QString& keys) { retype(find<QLineEdit>(name), keys); }
    // Picks an entry from the open drop-down list with the mouse.
    void pickComparison(const QString& entry) {
        auto* combo = find<QComboBox>("Fcomp2");
        combo->showPopup();
        QAbstractItemView* list = combo->view();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(list->window()));
        const int row = combo->findText(entry);
        ASSERT_GE(row, 0) << entry.toStdString();
        const QRect item = list->visualRect(combo->model()->index(row, 0));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, item.center());
        ASSERT_TRUE(QTest::qWaitFor([&] { return !list->isVisible(); }, 3000));
    }
    // The comparison list's edit field.
    QLineEdit* comparisonField() const { return find<QComboBox>("Fcomp2")->lineEdit(); }

    // Types the port number unless it stands there already, then Set COM Port.
    void choosePort(const QString& number) {
        if (number != text("CPNo")) {
            retype("CPNo", number);
        }
        click("SetCP");
    }

    // Port 1 chosen, then the reference, output and F set and sent: R0028,
    // N40FA0 and F00020 are what `module` must have read.
    void chooseAndSetAll(support::FakeModule& module) {
        choosePort(QStringLiteral("1"));
        ASSERT_EQ(panel->port(), 1);
        retype("Fref", QStringLiteral("10"));
        retype("Fout", QStringLiteral("1000"));
        click("SetR");
        click("SetN");
        click("SetF");
        ASSERT_TRUE(module.sent("R0028\r\nN40FA0\r\nF00020\r\n"));
    }

    QMessageBox* portMessage() const {
        return panel->findChild<QMessageBox*>(QStringLiteral("PortMessage"));
    }
    bool waitForPortMessage() const {
        return QTest::qWaitFor([&] { return portMessage() && portMessage()->isVisible(); }, 5000);
    }
    void dismissPortMessage() {
        portMessage()->accept();
        (void)QTest::qWaitFor([&] { return !portMessage() || !portMessage()->isVisible(); }, 3000);
    }

    std::unique_ptr<lmx::LMX23x6> panel;
};

// A panel started on a pseudo-terminal module that the given port numbers
// lead to (port 1 unless a fixture says otherwise).
class PanelOnModule : public ::testing::Test, public PanelControls {
protected:
    explicit PanelOnModule(std::initializer_list<int> ports = {1})
        : m_ports(ports) {}

    void SetUp() override {
        ASSERT_TRUE(module.ok()) << "no pseudo-terminal on this machine";
        for (const int n : m_ports) {
            mappings.emplace_back(n, module.device());
        }
        ASSERT_NO_FATAL_FAILURE(startPanel());
    }

    void TearDown() override {
        panel.reset();
        mappings.clear();
    }

public:
    support::FakeModule module;
    // More can be added before SetUp() starts the panel.
    std::deque<support::PortMapping> mappings;

private:
    std::vector<int> m_ports;
};
