// SPDX-License-Identifier: MIT
#pragma once

// What the panel's side windows (the Plan, Setups and Loop windows) share: a
// top-level window owned by the panel and closed with it, in the panel's
// font, with an announcer of its own, and closed by Escape as a dialog is.

#include <QWidget>

class QAbstractItemModel;
class QKeyEvent;
class QLabel;
class QTableView;

namespace lmx {

class Announcer;

class SideWindow : public QWidget {
    Q_OBJECT

public:
    SideWindow(QWidget* panel, const QString& objectName, const QString& title);

    // Speaks in this window, where the operator is while it is in front.
    [[nodiscard]] Announcer* announcer() const { return m_announcer; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

    // A label of plain text that wraps, named for tests and the layout.
    QLabel* makeLabel(const char* name);

    // A table of rows to pick from: read-only, one whole row at a time, Tab
    // leaving it; its columns fit their contents up to `stretched`, which
    // takes the room left.
    QTableView* makeTable(const QString& objectName, const QString& accessibleName,
                          QAbstractItemModel* model, int stretched);

    // A table whose current row was chosen before it had focus is heard by no
    // screen reader: when focus comes in, its current cell is made current
    // again, after Qt has told of the table itself, which tells of the cell.
    void retellOnFocus(QTableView* table);

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    Announcer* m_announcer = nullptr;
};

} // namespace lmx
