// SPDX-License-Identifier: MIT
#include "lmx_version.h"
#include "panel/lmx23x6.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("lmx23x6"));
    QCoreApplication::setApplicationVersion(QStringLiteral(LMX_VERSION));
    // Lets the desktop match the window to lmx23x6.desktop and its icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("lmx23x6"));
    const QIcon icon(QStringLiteral(":/icons/lmx23x6.png"));
    QApplication::setWindowIcon(icon);

    lmx::LMX23x6 panel;
    panel.setWindowIcon(icon);
    panel.show();
    return app.exec();
}
