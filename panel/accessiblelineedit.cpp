// SPDX-License-Identifier: MIT
#include "panel/accessiblelineedit.h"

#include "panel/accessiblefactory.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QFontMetrics>
#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionFrame>
#include <algorithm>

namespace lmx {

namespace {

class AccessibleLineEdit : public QAccessibleWidget,
                           public QAccessibleTextInterface,
                           public QAccessibleEditableTextInterface {
public:
    explicit AccessibleLineEdit(QLineEdit* box)
        : QAccessibleWidget(box, QAccessible::EditableText) {}

    void* interface_cast(QAccessible::InterfaceType t) override {
        if (t == QAccessible::TextInterface) {
            return static_cast<QAccessibleTextInterface*>(this);
        }
        if (t == QAccessible::EditableTextInterface) {
            return static_cast<QAccessibleEditableTextInterface*>(this);
        }
        return QAccessibleWidget::interface_cast(t);
    }

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value) {
            return box()->text();
        }
        return QAccessibleWidget::text(t);
    }
    void setText(QAccessible::Text t, const QString& text) override {
        if (t != QAccessible::Value) {
            QAccessibleWidget::setText(t, text);
            return;
        }
        box()->setText(text);
    }

    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.editable = !box()->isReadOnly();
        s.readOnly = box()->isReadOnly();
        s.selectableText = true;
        if (box()->hasSelectedText()) {
            s.selected = true;
        }
        return s;
    }

    // The one change from Qt's own interface: the whole text is one run.
    QString attributes(int offset, int* startOffset, int* endOffset) const override {
        const int count = characterCount();
        if (offset < 0 || offset > count) {
            *startOffset = *endOffset = -1;
            return {};
        }
        *startOffset = 0;
        *endOffset = count;
        return {};
    }

    void selection(int selectionIndex, int* startOffset, int* endOffset) const override {
        *startOffset = *endOffset = 0;
        if (selectionIndex == 0 && box()->hasSelectedText()) {
            *startOffset = box()->selectionStart();
            *endOffset = box()->selectionEnd();
        }
    }
    int selectionCount() const override { return box()->hasSelectedText() ? 1 : 0; }
    void addSelection(int startOffset, int endOffset) override {
        setSelection(0, startOffset, endOffset);
    }
    void removeSelection(int selectionIndex) override {
        if (selectionIndex == 0) {
            box()->deselect();
        }
    }
    void setSelection(int selectionIndex, int startOffset, int endOffset) override {
        if (selectionIndex == 0) {
            box()->setSelection(startOffset, endOffset - startOffset);
        }
    }
    int cursorPosition() const override { return box()->cursorPosition(); }
    void setCursorPosition(int position) override { box()->setCursorPosition(position); }
    QString text(int startOffset, int endOffset) const override {
        if (startOffset > endOffset) {
            return {};
        }
        return box()->text().mid(startOffset, endOffset - startOffset);
    }
    int characterCount() const override { return int(box()->text().size()); }

    // On screen, from the box's font and the text's first visible character.
    QRect characterRect(int offset) const override {
        const QString text = box()->text();
        if (offset < 0 || offset >= text.size()) {
            return {};
        }
        const QRect area = textArea();
        const QFontMetrics metrics(box()->font());
        const int firstShown = std::min<int>(
            box()->cursorPositionAt(QPoint(area.left(), area.center().y())), int(text.size()));
        const int left = area.left() + metrics.horizontalAdvance(text.left(offset)) -
                         metrics.horizontalAdvance(text.left(firstShown));
        const QRect local(left, area.center().y() - metrics.height() / 2,
                          metrics.horizontalAdvance(text.at(offset)), metrics.height());
        return QRect(box()->mapToGlobal(local.topLeft()), local.size());
    }
    int offsetAtPoint(const QPoint& point) const override {
        const QPoint local = box()->mapFromGlobal(point);
        if (!box()->rect().contains(local)) {
            return -1;
        }
        return box()->cursorPositionAt(local);
    }
    void scrollToSubstring(int startIndex, int endIndex) override {
        box()->setCursorPosition(endIndex);
        box()->setCursorPosition(startIndex);
    }

    void deleteText(int startOffset, int endOffset) override {
        replaceText(startOffset, endOffset, QString());
    }
    void insertText(int offset, const QString& text) override { replaceText(offset, offset, text); }
    void replaceText(int startOffset, int endOffset, const QString& text) override {
        if (box()->isReadOnly()) {
            return;
        }
        QString now = box()->text();
        startOffset = std::clamp(startOffset, 0, int(now.size()));
        endOffset = std::clamp(endOffset, startOffset, int(now.size()));
        box()->setText(now.replace(startOffset, endOffset - startOffset, text));
    }

private:
    [[nodiscard]] QLineEdit* box() const { return static_cast<QLineEdit*>(object()); }

    // Where the box draws its text, as QLineEdit lays it out.
    [[nodiscard]] QRect textArea() const {
        QStyleOptionFrame option;
        option.initFrom(box());
        option.rect = box()->rect();
        option.lineWidth =
            box()->hasFrame()
                ? box()->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, box())
                : 0;
        constexpr int kMargin = 2; // QLineEdit's own horizontal margin
        return box()
            ->style()
            ->subElementRect(QStyle::SE_LineEditContents, &option, box())
            .marginsRemoved(box()->textMargins())
            .adjusted(kMargin, 0, -kMargin, 0);
    }
};

bool isPlainLineEdit(const QString& className, QObject* object) {
    return isExactly<QLineEdit>(className, object) &&
           static_cast<QLineEdit*>(object)->echoMode() == QLineEdit::Normal;
}

} // namespace

void installAccessibleLineEdits() {
    installAccessibleFactory<AccessibleLineEdit, QLineEdit, isPlainLineEdit>();
}

} // namespace lmx
