// SPDX-License-Identifier: MIT
#include "panel/picklistcombobox.h"

#include <QAccessibleWidget>
#include <QLineEdit>
#include <QScopedValueRollback>

namespace lmx {

namespace {

// On Linux, Qt announces an editable combo box by its current text and
// leaves its name to a label relation, so a screen reader or speech input
// would call the comparison box "250". This one is named by its accessible
// name, keeps its text as its value, and opens its list on request.
class PickListAccessible : public QAccessibleWidget {
public:
    explicit PickListAccessible(PickListComboBox* box)
        : QAccessibleWidget(box, QAccessible::ComboBox) {}

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value) {
            return box()->currentText();
        }
        return QAccessibleWidget::text(t);
    }
    QStringList actionNames() const override {
        return QAccessibleWidget::actionNames() << showMenuAction();
    }
    void doAction(const QString& action) override {
        if (action == showMenuAction()) {
            box()->showPopup();
        } else {
            QAccessibleWidget::doAction(action);
        }
    }

private:
    [[nodiscard]] PickListComboBox* box() const { return static_cast<PickListComboBox*>(object()); }
};

QAccessibleInterface* pickListFactory(const QString& className, QObject* object) {
    if (className == QLatin1String(PickListComboBox::staticMetaObject.className())) {
        return new PickListAccessible(static_cast<PickListComboBox*>(object));
    }
    return nullptr;
}

} // namespace

PickListComboBox::PickListComboBox(QWidget* parent)
    : QComboBox(parent) {
    static const bool accessibleInstalled = (QAccessible::installFactory(pickListFactory), true);
    Q_UNUSED(accessibleInstalled);
    setEditable(true);
    setCompleter(nullptr);
    setInsertPolicy(QComboBox::NoInsert);
    connect(this, &QComboBox::activated, this, &PickListComboBox::onActivated);
}

// The edit field is the box's focus proxy target: its keys and its loss of
// focus arrive here first and are passed on to it, so guarding these handlers
// covers the activations that the edit field causes.
void PickListComboBox::keyPressEvent(QKeyEvent* event) {
    const QScopedValueRollback guard(m_ownEvent, true);
    QComboBox::keyPressEvent(event);
}

void PickListComboBox::focusOutEvent(QFocusEvent* event) {
    const QScopedValueRollback guard(m_ownEvent, true);
    QComboBox::focusOutEvent(event);
}

void PickListComboBox::wheelEvent(QWheelEvent* event) {
    const QScopedValueRollback guard(m_ownEvent, true);
    QComboBox::wheelEvent(event);
}

void PickListComboBox::onActivated(int index) {
    if (!m_ownEvent) {
        emit picked(index);
    }
}

} // namespace lmx
