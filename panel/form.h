// SPDX-License-Identifier: MIT
#pragma once

// The panel's form: its controls as drawn, and nothing else. Which controls
// there are, their names, their places in twips (1/1440 inch, the unit the
// layout was drawn in), their captions and fonts, the colours of the boxes
// that need a value and which controls show at start.
//
// buildForm() builds the form into a window. The panel window adds its rules,
// its port, its plan and its accessibility on top; the start-up benchmark
// builds the form alone, as the floor that the panel is measured against.

#include <QString>
#include <vector>

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QWidget;

namespace lmx {

class PickListComboBox;
class ReplyPane;

// A place on the panel: left, top, width and height in twips.
struct Twips {
    int left;
    int top;
    int width;
    int height;
};

inline const QString kPlanCaption = QStringLiteral("Plan\u2026");
inline const QString kSetupsCaption = QStringLiteral("Setups\u2026");
inline const QString kLoopCaption = QStringLiteral("Loop\u2026");

// Each control under the name it has on the panel, which is also its
// objectName.
struct PanelForm {
    QCheckBox* CPump = nullptr;
    QGroupBox* LDTest = nullptr;
    QRadioButton* DLDopt = nullptr;
    QRadioButton* Nopt = nullptr;
    QRadioButton* Ropt = nullptr;
    QCheckBox* RevPD = nullptr;
    QLineEdit* Freg = nullptr;
    QPushButton* SetF = nullptr;
    PickListComboBox* Fcomp2 = nullptr;
    QLineEdit* CPNo = nullptr;
    QPushButton* SetCP = nullptr;
    QPushButton* Plan = nullptr;
    QPushButton* Setups = nullptr;
    QPushButton* Loop = nullptr;
    QPushButton* StoreEE = nullptr;
    QPushButton* Update = nullptr;
    QPushButton* SetR = nullptr;
    QLineEdit* Rreg = nullptr;
    QLineEdit* Nreg = nullptr;
    QPushButton* SetN = nullptr;
    QLineEdit* Fout = nullptr;
    QLineEdit* Fref = nullptr;
    ReplyPane* Text1 = nullptr;
    QLabel* Label6 = nullptr;
    QLabel* Label13 = nullptr;
    QLabel* Label8 = nullptr;
    QLabel* Label7 = nullptr;
    QLabel* Warn = nullptr;
    QLabel* Label5 = nullptr;
    QLabel* Label4 = nullptr;
    QLabel* Label3 = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* Label1 = nullptr;
};

// A control with its index in the focus order.
struct TabStop {
    int index;
    QWidget* control;
};

// Builds the form's controls into `window`, gives the window the form's font
// and its drawn place and size (larger with the desktop's text), and returns
// every control with its stop in the focus order, in the order created.
[[nodiscard]] std::vector<TabStop> buildForm(QWidget* window, PanelForm& form);

// A box's colours: red while it needs a value, else white, with black text
// on either.
void paintNeedsValue(QLineEdit* box, bool needs);

} // namespace lmx
