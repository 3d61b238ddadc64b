// SPDX-License-Identifier: MIT
#include "panel/sidewindow.h"

#include "panel/announcer.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QTableView>
#include <QTimer>

namespace lmx {

SideWindow::SideWindow(QWidget* panel, const QString& objectName, const QString& title)
    : QWidget(panel, Qt::Window) {
    setObjectName(objectName);
    setWindowTitle(title);
    // A window does not take its parent's font by itself.
    setAttribute(Qt::WA_WindowPropagation);
    if (panel) {
        setFont(panel->font());
    }
    m_announcer = new Announcer(this);
}

QLabel* SideWindow::makeLabel(const char* name) {
    auto* label = new QLabel(this);
    label->setObjectName(QLatin1String(name));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

QTableView* SideWindow::makeTable(const QString& objectName, const QString& accessibleName,
                                  QAbstractItemModel* model, int stretched) {
    auto* table = new QTableView(this);
    table->setObjectName(objectName);
    table->setAccessibleName(accessibleName);
    table->setModel(model);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setTabKeyNavigation(false);
    QHeaderView* header = table->horizontalHeader();
    for (int c = 0; c < stretched; ++c) {
        header->setSectionResizeMode(c, QHeaderView::ResizeToContents);
    }
    header->setSectionResizeMode(stretched, QHeaderView::Stretch);
    return table;
}

void SideWindow::retellOnFocus(QTableView* table) {
    table->installEventFilter(this);
}

bool SideWindow::eventFilter(QObject* watched, QEvent* event) {
    auto* table = qobject_cast<QTableView*>(watched);
    if (table && event->type() == QEvent::FocusIn) {
        QTimer::singleShot(0, table, [table] {
            const QModelIndex current = table->currentIndex();
            if (!current.isValid() || !table->hasFocus()) {
                return;
            }
            {
                QItemSelectionModel* selection = table->selectionModel();
                const QSignalBlocker quiet(selection);
                selection->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
            }
            table->setCurrentIndex(current);
        });
    }
    return QWidget::eventFilter(watched, event);
}

void SideWindow::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace lmx
