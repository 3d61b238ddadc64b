#include "panel/picklistcombobox.h"

#include <QLineEdit>
#include <QScopedValueRollback>

namespace lmx {

PickListComboBox::PickListComboBox(QWidget* parent)
    : QComboBox(parent) {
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
