/*
 * Gives tests access to one panel's child controls through their Qt object names. Text is read
 * from whichever kind of control bears the name, and a lookup through find records a test failure
 * when nothing matches. The panel pointer is empty until a test or fixture fills it, and the
 * methods go through it.
 */
#pragma once

// The panel as the tests drive it: its controls found, read and clicked by
// name, and its port message waited for and dismissed.

#include "panel/lmx23x6.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

class PanelControls {
public:
    template <class W = QWidget> W* find(const char* name) const {
        auto* widget = panel->findChild<W*>(QLatin1String(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    // Tries the editable kinds in turn; what is left must be a label, so an unknown name fails in
    // find.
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

    void click(const char* name) { QTest::mouseClick(find(name), Qt::LeftButton); }

    QMessageBox* portMessage() const {
        return panel->findChild<QMessageBox*>(QStringLiteral("PortMessage"));
    }
    bool waitForPortMessage() const {
        return QTest::qWaitFor([&] { return portMessage() && portMessage()->isVisible(); }, 5000);
    }
    // Needs an existing message: call it after waitForPortMessage has succeeded.
    void dismissPortMessage() {
        portMessage()->accept();
        (void)QTest::qWaitFor([&] { return !portMessage() || !portMessage()->isVisible(); }, 3000);
    }

    std::unique_ptr<lmx::LMX23x6> panel;
};
