// SPDX-License-Identifier: MIT
#include "lmx_version.h"
#include "panel/lmx23x6.h"

#include <QApplication>
#include <QEvent>
#include <QIcon>
#include <QTimer>

namespace {

// Reading the icon's file (and asking the image plugins about it) is work the
// first paint does not need: the icon is set once the panel has painted, and
// the window manager takes it up then.
class IconAfterFirstPaint : public QObject {
public:
    explicit IconAfterFirstPaint(QWidget* window)
        : QObject(window) {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            watched->removeEventFilter(this);
            // Queued: after this paint has been flushed to the screen.
            QTimer::singleShot(0, this, [this] {
                const QIcon icon(QStringLiteral(":/icons/lmx23x6.png"));
                QApplication::setWindowIcon(icon);
                static_cast<QWidget*>(parent())->setWindowIcon(icon);
            });
        }
        return false;
    }
};

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("lmx23x6"));
    QCoreApplication::setApplicationVersion(QStringLiteral(LMX_VERSION));
    // Lets the desktop match the window to lmx23x6.desktop and its icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("lmx23x6"));

    lmx::LMX23x6 panel;
    new IconAfterFirstPaint(&panel);
    panel.show();
    return app.exec();
}
