// SPDX-License-Identifier: MIT
#include "lmx_version.h"
#include "panel/lmx23x6.h"

#include <QApplication>
#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QEvent>
#include <QIcon>
#include <QStringList>
#include <QTimer>
#include <cstdio>
#include <optional>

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

constexpr int kExitUsage = 64;

const char* const kHelp = R"(Usage: lmx23x6 [--help | --version]

Opens the LMX23x6 Control panel: type the reference, output and comparison
frequencies, and it works out the R, N and F registers of an LMX23x6 PLL
synthesizer module and sends them on the serial port you choose.

  --help      print this help and exit
  --version   print the version and exit

Port n is the device in LMX23X6_COM<n> when that is set; otherwise the port
its device name gives: ttyS0 is 1, ttyUSB0 101, ttyACM0 201, ttyAMA0 301.
"lmx23x6ctl ports" lists them. Port 0 or less keeps the panel offline.
Qt's own options, such as -platform offscreen, are taken as well.

See lmx23x6(1).
)";

QStringList argumentsOf(int argc, char** argv) {
    QStringList args;
    for (int i = 0; i < argc; ++i) {
        args.append(QString::fromLocal8Bit(argv[i]));
    }
    return args;
}

// --help and --version are answered before the window system is asked for,
// so they work without a display and never open the window. The status to
// end with, or nothing when the panel is to start.
std::optional<int> answeredWithoutWindow(int argc, char** argv) {
    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, QString());
    const QCommandLineOption version(QStringLiteral("version"), QString());
    parser.addOptions({help, version});
    // Options it does not know may be Qt's own; what is left of them once
    // QApplication has taken its own is checked in refused().
    (void)parser.parse(argumentsOf(argc, argv));
    if (parser.isSet(help)) {
        std::fputs(kHelp, stdout);
        return 0;
    }
    if (parser.isSet(version)) {
        std::puts("lmx23x6 " LMX_VERSION);
        return 0;
    }
    return std::nullopt;
}

// Whatever QApplication did not take is no option of ours: said once, before
// any window appears.
bool refused(const QStringList& left) {
    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const bool parsed = parser.parse(left);
    QString wrong;
    if (!parsed) {
        wrong = parser.errorText();
    } else if (!parser.positionalArguments().isEmpty()) {
        wrong = QStringLiteral("unexpected argument \"%1\"")
                    .arg(parser.positionalArguments().constFirst());
    }
    if (wrong.isEmpty()) {
        return false;
    }
    std::fprintf(stderr, "lmx23x6: %s (see lmx23x6 --help)\n", qPrintable(wrong));
    return true;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication::setApplicationName(QStringLiteral("lmx23x6"));
    QCoreApplication::setApplicationVersion(QStringLiteral(LMX_VERSION));
    if (const std::optional<int> status = answeredWithoutWindow(argc, argv)) {
        return *status;
    }
    QApplication app(argc, argv);
    if (refused(QCoreApplication::arguments())) {
        return kExitUsage;
    }
    // Lets the desktop match the window to lmx23x6.desktop and its icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("lmx23x6"));

    lmx::LMX23x6 panel;
    new IconAfterFirstPaint(&panel);
    panel.show();
    return app.exec();
}
