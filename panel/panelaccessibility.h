// SPDX-License-Identifier: MIT
#pragma once

// What the panel gives screen readers and keyboard-only use, beyond its
// captions: the voice it speaks with (an Announcer), the accessible names and
// descriptions of its controls, the captions tied to their boxes, the Warn
// label as an alert, Enter pressing a focused button, and the selection of a
// box's text when the focus arrives.
//
// The window makes it once its form is built and speaks through announcer();
// warnings go through showWarning(), which raises the alert even when the
// label is shown already. Names that follow state (the Plan mark, the port's
// status) are set by the part that owns the state.

#include "panel/form.h"

#include <QObject>
#include <QString>

class QFocusEvent;
class QLineEdit;

namespace lmx {

class Announcer;

class PanelAccessibility : public QObject {
    Q_OBJECT

public:
    PanelAccessibility(QWidget* window, const PanelForm& form);

    // Speaks for the panel window.
    [[nodiscard]] Announcer* announcer() const { return m_announcer; }
    // Shows `text` in Warn and raises its alert.
    void showWarning(const QString& text);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void nameAndDescribe();
    void makeWarnAnAlert();
    void tieCaptions();
    bool entryFocusIn(QLineEdit* box, QFocusEvent* event);

    QWidget* m_window;
    // The form's controls, as built (a copy of the pointers).
    const PanelForm m_form;
    Announcer* m_announcer;
};

// A caption as a name to be spoken: without the ellipsis that says "opens a
// window", which a screen reader reads as "dot dot dot".
[[nodiscard]] QString spokenCaption(QString caption);

} // namespace lmx
