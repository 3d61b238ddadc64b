// SPDX-License-Identifier: MIT
#pragma once

// An editable combo box that tells a pick from its drop-down list apart from
// typing. QComboBox also emits activated() when Enter is pressed in its edit
// field, when focus leaves it, on arrow keys and on the mouse wheel, whenever
// the text matches an entry; here only a choice made in the open list raises
// picked(). Typed text stays exactly as typed: no inline completion and never
// added to the list.

#include <QComboBox>

namespace lmx {

class PickListComboBox : public QComboBox {
    Q_OBJECT

public:
    explicit PickListComboBox(QWidget* parent = nullptr);

Q_SIGNALS:
    void picked(int index);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    void onActivated(int index);

    // True while the box handles an event of its own that can emit
    // activated() without the list being open.
    bool m_ownEvent = false;
};

} // namespace lmx
