// SPDX-License-Identifier: MIT
// The start-up floor that the panel is held to: the panel's own form, built
// from the same control table with the same fonts and captions, but with no
// rules, no port, no plan and no accessibility, in a window with the panel's
// title.

#include "panel/form.h"

#include <QApplication>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("LMX23x6 Control"));
    lmx::PanelForm form;
    (void)lmx::buildForm(&window, form);
    window.show();
    return app.exec();
}
