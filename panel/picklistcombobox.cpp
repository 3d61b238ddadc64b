// SPDX-License-Identifier: MIT
#include "panel/picklistcombobox.h"

#include "panel/accessiblefactory.h"

#include <QAccessibleWidget>
#include <QLineEdit>
#include <QScopedValueRollback>

namespace lmx {

namespace {

// On Linux, Qt announces an editable combo box by its current text and
// leaves its name to a label relation, so a screen reader or speech input
// would call the comparison box "250". This one is named by its accessible
// name, keeps its text as its value, and opens its list on request. Its text
// is its edit field's, read through the field: a screen reader's flat review
// reads a combo box without text by its name, which beside its caption
// label comes out as the caption twice and no value.
class PickListAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit PickListAccessible(PickListComboBox* box)
        : QAccessibleWidget(box, QAccessible::ComboBox) {}

    void* interface_cast(QAccessible::InterfaceType t) override {
        if (t == QAccessible::TextInterface && field()) {
            return static_cast<QAccessibleTextInterface*>(this);
        }
        return QAccessibleWidget::interface_cast(t);
    }

    // The text interface, the edit field's: read-only here, as editing goes
    // through the field itself.
    void selection(int selectionIndex, int* startOffset, int* endOffset) const override {
        *startOffset = *endOffset = 0;
        if (auto* text = field()) {
            text->selection(selectionIndex, startOffset, endOffset);
        }
    }
    int selectionCount() const override { return field() ? field()->selectionCount() : 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    int cursorPosition() const override { return field() ? field()->cursorPosition() : 0; }
    void setCursorPosition(int) override {}
    QString text(int startOffset, int endOffset) const override {
        return field() ? field()->text(startOffset, endOffset) : QString();
    }
    int characterCount() const override { return field() ? field()->characterCount() : 0; }
    QRect characterRect(int offset) const override {
        return field() ? field()->characterRect(offset) : QRect();
    }
    int offsetAtPoint(const QPoint& point) const override {
        return field() ? field()->offsetAtPoint(point) : -1;
    }
    void scrollToSubstring(int, int) override {}
    QString attributes(int offset, int* startOffset, int* endOffset) const override {
        if (auto* text = field()) {
            return text->attributes(offset, startOffset, endOffset);
        }
        *startOffset = *endOffset = -1;
        return {};
    }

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
    [[nodiscard]] QAccessibleTextInterface* field() const {
        QAccessibleInterface* edit =
            box()->lineEdit() ? QAccessible::queryAccessibleInterface(box()->lineEdit()) : nullptr;
        return edit ? edit->textInterface() : nullptr;
    }
};

} // namespace

PickListComboBox::PickListComboBox(QWidget* parent)
    : QComboBox(parent) {
    installAccessibleFactory<PickListAccessible, PickListComboBox>();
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
