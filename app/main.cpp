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
#include <string>
#include <string_view>
#include <vector>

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
Qt's own options, such as -platform offscreen or --platform=offscreen, are
taken as well (X11's, such as -nograb, are ignored on other platforms);
anything else ends with status 64.

See lmx23x6(1).
)";

// Qt's own options, as Qt 6.4 reads them before our code runs: QGuiApplication,
// QApplication, QCoreApplication and the xcb platform plugin each take theirs
// out of argv. Each is one word with one dash or two ("-platform",
// "--platform"); a value is the next word, whatever it holds.
enum class QtValue {
    None,   // "-reverse"
    Next,   // "-platform offscreen"; "-platform=offscreen" is split for Qt here
    Joined, // only "-qmljsdebugger=port:1234"
};
struct QtOption {
    std::string_view name;
    QtValue value;
};
constexpr QtOption kQtOptions[] = {
    {"platform", QtValue::Next},
    {"platformpluginpath", QtValue::Next},
    {"platformtheme", QtValue::Next},
    {"plugin", QtValue::Next},
    {"qwindowgeometry", QtValue::Next},
    {"qwindowtitle", QtValue::Next},
    {"qwindowicon", QtValue::Next},
    {"reverse", QtValue::None},
    {"session", QtValue::Next},
    {"testability", QtValue::None},
    {"style", QtValue::Next},
    {"stylesheet", QtValue::Next},
    {"widgetcount", QtValue::None},
    {"qdevel", QtValue::None},
    {"qdebug", QtValue::None},
    {"qmljsdebugger", QtValue::Joined},
    // X11 (xcb) only: elsewhere Qt leaves them, and they are ignored.
    {"geometry", QtValue::Next},
    {"title", QtValue::Next},
    {"icon", QtValue::Next},
    {"display", QtValue::Next},
    {"name", QtValue::Next},
    {"visual", QtValue::Next},
    {"nograb", QtValue::None},
    {"dograb", QtValue::None},
};

const QtOption* qtOptionNamed(std::string_view name) {
    for (const QtOption& option : kQtOptions) {
        if (option.name == name) {
            return &option;
        }
    }
    return nullptr;
}

// The command line cut in two: the words for QApplication (the program's name
// first, each Qt option with its value in a word of its own), and the words
// left for the panel, which knows only --help and --version.
struct CommandLine {
    std::vector<std::string> forQt;
    QStringList ours;
    QString wrong; // a Qt option without its value
};

CommandLine split(int argc, char** argv) {
    CommandLine line;
    line.forQt.emplace_back(argc > 0 ? argv[0] : "lmx23x6");
    line.ours.append(QString::fromStdString(line.forQt.front()));
    for (int i = 1; i < argc; ++i) {
        const std::string_view word = argv[i];
        const std::size_t dashes = word.starts_with("--") ? 2 : word.starts_with('-') ? 1 : 0;
        const std::size_t eq = word.find('=');
        const std::string_view name = word.substr(
            dashes, eq == std::string_view::npos ? std::string_view::npos : eq - dashes);
        const QtOption* option = dashes > 0 ? qtOptionNamed(name) : nullptr;
        const bool joined = eq != std::string_view::npos;
        if (option == nullptr || (option->value == QtValue::None && joined) ||
            (option->value == QtValue::Joined && !joined)) {
            line.ours.append(QString::fromLocal8Bit(argv[i]));
            continue;
        }
        if (option->value != QtValue::Next) {
            line.forQt.emplace_back(word);
        } else if (joined) {
            line.forQt.emplace_back(word.substr(0, eq));
            line.forQt.emplace_back(word.substr(eq + 1));
        } else if (i + 1 < argc) {
            line.forQt.emplace_back(word);
            line.forQt.emplace_back(argv[++i]);
        } else if (line.wrong.isEmpty()) {
            line.wrong =
                QStringLiteral("Qt's option %1 needs a value").arg(QString::fromLocal8Bit(argv[i]));
        }
    }
    return line;
}

// What is wrong with the panel's own words, or nothing.
QString wrongIn(const QCommandLineParser& parser, bool parsed) {
    if (!parsed) {
        return parser.errorText();
    }
    if (!parser.positionalArguments().isEmpty()) {
        return QStringLiteral("unexpected argument \"%1\"")
            .arg(parser.positionalArguments().constFirst());
    }
    return {};
}

// Said once, before any window appears.
int refuse(const QString& wrong) {
    std::fprintf(stderr, "lmx23x6: %s (see lmx23x6 --help)\n", qPrintable(wrong));
    return kExitUsage;
}

// --help, --version and anything that is neither theirs nor Qt's are answered
// before the window system is asked for: they work without a display and never
// open the window. The status to end with, or nothing when the panel is to
// start.
std::optional<int> answeredWithoutWindow(const CommandLine& line) {
    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, QString());
    const QCommandLineOption version(QStringLiteral("version"), QString());
    parser.addOptions({help, version});
    const bool parsed = parser.parse(line.ours);
    if (parser.isSet(help)) {
        std::fputs(kHelp, stdout);
        return 0;
    }
    if (parser.isSet(version)) {
        std::puts("lmx23x6 " LMX_VERSION);
        return 0;
    }
    if (const QString wrong = line.wrong.isEmpty() ? wrongIn(parser, parsed) : line.wrong;
        !wrong.isEmpty()) {
        return refuse(wrong);
    }
    return std::nullopt;
}

// What QApplication left of its options: one of X11's given to another
// platform is left, and Qt ignores it there, as every Qt program does; only
// what is no option of Qt's at all is refused.
bool refused(const QStringList& left) {
    std::vector<std::string> words;
    for (const QString& word : left) {
        words.push_back(word.toLocal8Bit().toStdString());
    }
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    const CommandLine line = split(int(argv.size()), argv.data());
    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const bool parsed = parser.parse(line.ours);
    const QString wrong = wrongIn(parser, parsed);
    if (wrong.isEmpty()) {
        return false;
    }
    refuse(wrong);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication::setApplicationName(QStringLiteral("lmx23x6"));
    QCoreApplication::setApplicationVersion(QStringLiteral(LMX_VERSION));
    CommandLine line = split(argc, argv);
    if (const std::optional<int> status = answeredWithoutWindow(line)) {
        return *status;
    }
    // QApplication keeps argc and argv for its whole life.
    std::vector<char*> qtArgv;
    for (std::string& word : line.forQt) {
        qtArgv.push_back(word.data());
    }
    qtArgv.push_back(nullptr);
    int qtArgc = int(line.forQt.size());
    QApplication app(qtArgc, qtArgv.data());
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
