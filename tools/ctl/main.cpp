// SPDX-License-Identifier: MIT
// lmx23x6ctl: programs an LMX23x6 synthesizer module from scripts.
//
// The arithmetic is the panel's own (registers/), and so are the command
// lines and the port handling (link/): a register this tool sends is the one
// the panel would send for the same entries. Everything runs on one thread in
// a QCoreApplication: lines go out through SerialLink::send(), replies come
// back through its notified() signal, and a wait is a local event loop that
// ends on its timer, a lost port or Ctrl-C (a byte through a pipe from the
// signal handler, so the handler itself does nothing unsafe).

#include "arguments.h"
#include "link/seriallink.h"
#include "lmx_version.h"
#include "registers/planner.h"
#include "registers/registers.h"
#include "replylines.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSocketNotifier>
#include <QTimer>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace lmx;
using namespace lmx::ctl;

int g_interruptPipe[2] = {-1, -1};

void onInterrupt(int) {
    const char byte = 1;
    // Nothing to do when the pipe is full: a Ctrl-C is already waiting.
    [[maybe_unused]] const ssize_t n = ::write(g_interruptPipe[1], &byte, 1);
}

// Ctrl-C from now on only asks the event loop to stop.
bool catchInterrupt() {
    if (::pipe2(g_interruptPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    return ::sigaction(SIGINT, &action, nullptr) == 0;
}

std::string stamp() {
    return QDateTime::currentDateTime()
        .toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"))
        .toStdString();
}

std::string mhz(double value) {
    return QString::number(value, 'g', 12).toStdString();
}

// The command line without its CR LF, as it is shown.
std::string shown(const QByteArray& line) {
    return line.chopped(2).toStdString();
}

// stdout carries the results, stderr the one line that says what to do and,
// on a terminal, the progress of a sweep, which every result line first wipes.
class Console {
public:
    Console()
        : m_progressShown(::isatty(STDERR_FILENO) == 1) {}

    void out(const std::string& line) {
        wipeProgress();
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
        drawProgress();
    }

    void complain(const std::string& message) {
        wipeProgress();
        std::fprintf(stderr, "lmx23x6ctl: %s\n", message.c_str());
        std::fflush(stderr);
    }

    void progress(std::string text) {
        if (!m_progressShown)
            return;
        wipeProgress();
        m_progress = std::move(text);
        drawProgress();
    }

    void endProgress() {
        wipeProgress();
        m_progress.clear();
    }

private:
    void wipeProgress() {
        if (m_progressShown && !m_progress.empty()) {
            std::fputs("\r\x1b[K", stderr);
            std::fflush(stderr);
        }
    }
    void drawProgress() {
        if (m_progressShown && !m_progress.empty()) {
            std::fputs(m_progress.c_str(), stderr);
            std::fflush(stderr);
        }
    }

    bool m_progressShown;
    std::string m_progress;
};

Console& console() {
    static Console c;
    return c;
}

int openFailureStatus(OpenFailure why) {
    switch (why) {
    case OpenFailure::NoSuchDevice:
        return kExitUnavailable;
    case OpenFailure::PermissionDenied:
        return kExitNoPerm;
    case OpenFailure::Busy:
        return kExitTempFail;
    case OpenFailure::Other:
        break;
    }
    return kExitIoErr;
}

// The module at the end of the port: sends lines and hands each reply line,
// with the time it was complete, to onReply.
class Session : public QObject {
public:
    enum class Outcome { TimeUp, Lost, Interrupted };

    using ReplyHandler = std::function<void(const std::string& time, const std::string& line)>;

    explicit Session(ReplyHandler onReply)
        : m_onReply(std::move(onReply)) {
        connect(&m_link, &SerialLink::notified, this, &Session::take);
        connect(&m_link, &SerialLink::lost, this, &Session::onLost);
        if (g_interruptPipe[0] >= 0) {
            m_interrupt = new QSocketNotifier(g_interruptPipe[0], QSocketNotifier::Read, this);
            connect(m_interrupt, &QSocketNotifier::activated, this, &Session::onInterrupted);
        }
    }

    // 0 when open; otherwise the exit status, with the message given.
    int open(const Invocation& inv) {
        const auto opened = inv.device ? m_link.openDevice(QString::fromStdString(*inv.device))
                                       : m_link.openPort(*inv.port);
        if (opened)
            return kExitOk;
        console().complain(opened.error().message.toStdString());
        return openFailureStatus(opened.error().why);
    }

    // Sends one line and shows it; false when it could not go out.
    bool send(const QByteArray& line, bool show = true) {
        if (show)
            console().out(stamp() + " > " + shown(line));
        if (m_link.send(line))
            return true;
        // The report that names what was lost comes on the next pass.
        if (!m_lostMessage)
            listen(0);
        return false;
    }

    // Shows replies for ms milliseconds; ends early on a lost port or on a
    // Ctrl-C that comes meanwhile.
    Outcome listen(int ms) {
        if (m_lostMessage)
            return Outcome::Lost;
        QEventLoop loop;
        m_loop = &loop;
        // Precise: a coarse timer, which Qt picks from 2 s on, may end a dwell 5 % early.
        QTimer::singleShot(ms, Qt::PreciseTimer, &loop,
                           [&loop] { loop.exit(int(Outcome::TimeUp)); });
        const auto outcome = static_cast<Outcome>(loop.exec());
        m_loop = nullptr;
        return outcome;
    }

    // Until Ctrl-C or a lost port.
    Outcome listenForever() {
        if (m_lostMessage)
            return Outcome::Lost;
        if (m_interrupted)
            return Outcome::Interrupted;
        QEventLoop loop;
        m_loop = &loop;
        const auto outcome = static_cast<Outcome>(loop.exec());
        m_loop = nullptr;
        return outcome;
    }

    // Shows the line still unfinished when listening ends.
    void finish() {
        // Replies the system holds and the port has not yet been told of.
        QCoreApplication::processEvents();
        take();
        for (const std::string& line : m_lines.flush())
            m_onReply(m_lastArrival, line);
    }

    [[nodiscard]] bool interrupted() const { return m_interrupted; }

    // The link's report of the lost port, which says what to do.
    int lostStatus() {
        finish();
        console().complain(
            m_lostMessage.value_or(QStringLiteral("the port was lost")).toStdString());
        return kExitIoErr;
    }

private:
    void take() {
        const QByteArray bytes = m_link.readAll().toLatin1();
        if (bytes.isEmpty())
            return;
        m_lastArrival = stamp();
        for (const std::string& line : m_lines.feed(std::string_view(bytes.data(), bytes.size())))
            m_onReply(m_lastArrival, line);
    }

    void onLost(const QString& message) {
        m_lostMessage = message;
        if (m_loop)
            m_loop->exit(int(Outcome::Lost));
    }

    void onInterrupted() {
        char drained[64];
        while (::read(g_interruptPipe[0], drained, sizeof drained) > 0) {
        }
        m_interrupted = true;
        if (m_loop)
            m_loop->exit(int(Outcome::Interrupted));
    }

    SerialLink m_link;
    ReplyLines m_lines;
    ReplyHandler m_onReply;
    std::string m_lastArrival;
    std::optional<QString> m_lostMessage;
    bool m_interrupted = false;
    QEventLoop* m_loop = nullptr;
    QSocketNotifier* m_interrupt = nullptr;
};

void printReply(const std::string& time, const std::string& line) {
    console().out(time + " < " + escaped(line));
}

QJsonValue numberOrNull(double value) {
    return std::isfinite(value) ? QJsonValue(value) : QJsonValue(QJsonValue::Null);
}

QJsonValue textOrNull(const std::string& text) {
    return text.empty() ? QJsonValue(QJsonValue::Null) : QJsonValue(QString::fromStdString(text));
}

void printJson(const QJsonObject& object) {
    const QByteArray text = QJsonDocument(object).toJson(QJsonDocument::Indented);
    std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
    std::fflush(stdout);
}

int runSet(const Invocation& inv) {
    const double fcomp = inv.fcompsKHz.front();
    const auto r = rRegister(inv.frefMHz, fcomp);
    if (!r) {
        console().complain(r.error().message);
        return kExitDataErr;
    }
    const auto n = nDivision(inv.foutMHz, fcomp);
    if (!n) {
        console().complain(n.error().message);
        return kExitDataErr;
    }
    const Register nWord = nRegister(n->value, inv.chargePump);
    const Register f = fRegister(inv.ldPin, inv.negativePhaseDetector);
    const std::optional<std::string> warning =
        warningNeeded(n->errorHz) ? std::optional(warningText(n->errorHz)) : std::nullopt;

    std::vector<QByteArray> lines{commandLine('R', r->text), commandLine('N', nWord.text),
                                  commandLine('F', f.text)};
    if (inv.update)
        lines.push_back(commandLine('U'));
    if (inv.store)
        lines.push_back(commandLine('W'));

    QJsonObject json;
    if (inv.json) {
        QJsonArray sent;
        for (const QByteArray& line : lines)
            sent.append(QString::fromStdString(shown(line)));
        const auto real = realOutputMHz(inv.frefMHz, inv.foutMHz, fcomp);
        json = QJsonObject{
            {"r", QJsonObject{{"value", r->value}, {"text", QString::fromStdString(r->text)}}},
            {"n", QJsonObject{{"value", n->value},
                              {"word", nWord.value},
                              {"text", QString::fromStdString(nWord.text)}}},
            {"f", QJsonObject{{"value", f.value}, {"text", QString::fromStdString(f.text)}}},
            {"error_hz", n->errorHz},
            {"warning",
             warning ? QJsonValue(QString::fromStdString(*warning)) : QJsonValue(QJsonValue::Null)},
            {"lines", sent},
            {"real_output_mhz", real ? numberOrNull(*real) : QJsonValue(QJsonValue::Null)},
        };
    }

    if (inv.dryRun) {
        if (inv.json) {
            printJson(json);
            return kExitOk;
        }
        if (warning)
            std::fprintf(stderr, "%s\n", warning->c_str());
        for (const QByteArray& line : lines)
            console().out(shown(line));
        return kExitOk;
    }

    QJsonArray replies;
    Session session([&](const std::string& time, const std::string& line) {
        if (inv.json)
            replies.append(
                QJsonObject{{"time", QString::fromStdString(time)},
                            {"text", QString::fromLatin1(line.data(), qsizetype(line.size()))}});
        else
            printReply(time, line);
    });
    if (const int status = session.open(inv); status != kExitOk)
        return status;

    if (!inv.json) {
        console().out("R register " + r->text + "  value " + std::to_string(r->value));
        console().out("N register " + nWord.text + "  value " + std::to_string(nWord.value) +
                      " (N " + std::to_string(n->value) + ", charge pump " +
                      (inv.chargePump ? "on" : "off") + ", frequency error " +
                      std::to_string(n->errorHz) + " Hz)");
        console().out("F register " + f.text + "  value " + std::to_string(f.value));
        if (warning)
            console().out(*warning);
    }
    for (const QByteArray& line : lines) {
        if (!session.send(line, !inv.json))
            return session.lostStatus();
    }
    if (session.listen(inv.waitMs) == Session::Outcome::Lost)
        return session.lostStatus();
    session.finish();
    if (inv.json) {
        json.insert("replies", replies);
        printJson(json);
    }
    return kExitOk;
}

int runSweep(const Invocation& inv) {
    const double fcomp = inv.fcompsKHz.front();
    const auto r = rRegister(inv.frefMHz, fcomp);
    if (!r) {
        console().complain(r.error().message);
        return kExitDataErr;
    }
    const auto steps = sweepSteps(inv.fromMHz, inv.toMHz, inv.stepMHz);
    if (!steps) {
        console().complain(steps.error().message);
        return kExitUsage;
    }
    // N grows with the output, so the ends tell whether every step fits.
    for (const std::int64_t i : {std::int64_t{0}, steps->count - 1}) {
        if (const auto n = nDivision(sweepOutput(*steps, i), fcomp); !n) {
            console().complain(n.error().message + " (at " + mhz(sweepOutput(*steps, i)) + " MHz)");
            return kExitDataErr;
        }
    }
    const auto nLine = [&](std::int64_t i) {
        const auto n = nDivision(sweepOutput(*steps, i), fcomp);
        return commandLine('N', nRegister(n->value, inv.chargePump).text);
    };

    if (inv.dryRun) {
        console().out(shown(commandLine('R', r->text)));
        for (std::int64_t i = 0; i < steps->count; ++i) {
            console().out(shown(nLine(i)));
            if (inv.update)
                console().out("U");
        }
        return kExitOk;
    }

    catchInterrupt();
    Session session(printReply);
    if (const int status = session.open(inv); status != kExitOk)
        return status;
    if (!session.send(commandLine('R', r->text)))
        return session.lostStatus();

    std::optional<std::int64_t> last;
    for (std::int64_t i = 0; i < steps->count && !session.interrupted(); ++i) {
        const double output = sweepOutput(*steps, i);
        const QByteArray line = nLine(i);
        console().progress("step " + std::to_string(i + 1) + " of " + std::to_string(steps->count) +
                           ": " + mhz(output) + " MHz");
        console().out(stamp() + " = " + mhz(output) + " MHz");
        if (!session.send(line))
            return session.lostStatus();
        last = i;
        if (inv.update && !session.send(commandLine('U')))
            return session.lostStatus();
        QElapsedTimer dwell;
        dwell.start();
        auto outcome = session.listen(inv.dwellMs);
        if (outcome == Session::Outcome::Interrupted) {
            // The step ends with its dwell, so the analyser's last point and the
            // replies to it are complete; a second Ctrl-C cuts it short.
            console().progress("stopping after this step; Ctrl-C again to stop now");
            const qint64 left = inv.dwellMs - dwell.elapsed();
            if (left > 0)
                outcome = session.listen(int(left));
        }
        if (outcome == Session::Outcome::Lost)
            return session.lostStatus();
    }
    session.finish();
    console().endProgress();
    if (!session.interrupted())
        return kExitOk;

    if (!last) {
        console().complain("sweep stopped by Ctrl-C before any output was sent");
    } else {
        std::string message = "sweep stopped by Ctrl-C: the last output sent was " +
                              mhz(sweepOutput(*steps, *last)) + " MHz (" + shown(nLine(*last)) +
                              "), where the module stays";
        if (*last + 1 < steps->count)
            message += "; to go on, run the sweep again with --from " +
                       mhz(sweepOutput(*steps, *last + 1));
        console().complain(message);
    }
    return kExitInterrupted;
}

int runMonitor(const Invocation& inv) {
    catchInterrupt();
    Session session(printReply);
    if (const int status = session.open(inv); status != kExitOk)
        return status;
    if (session.listenForever() == Session::Outcome::Lost)
        return session.lostStatus();
    session.finish();
    return kExitOk;
}

int runPorts() {
    const QList<PortEntry> ports = SerialLink::ports();
    if (ports.isEmpty()) {
        console().complain("no serial ports were found: plug in the module, or set "
                           "LMX23X6_COM<n> to a device path to give it number n");
        return kExitOk;
    }
    for (const PortEntry& port : ports)
        console().out(std::to_string(port.number) + "\t" + port.device.toStdString() + "\t" +
                      port.description.toStdString());
    return kExitOk;
}

int runPlan(const Invocation& inv) {
    std::vector<double> fcomps = inv.fcompsKHz;
    if (fcomps.empty()) {
        const auto list = comparisonListValuesKHz();
        fcomps.assign(list.begin(), list.end());
    }
    const double chosen = inv.fcompsKHz.empty() ? leadingNumber("250") : inv.fcompsKHz.front();
    const auto result = plan(inv.frefMHz, inv.foutMHz, fcomps, chosen);
    if (!result) {
        console().complain(result.error().message);
        return kExitDataErr;
    }
    const auto optionalMHz = [](const std::optional<double>& value) {
        return value ? QJsonValue(*value) : QJsonValue(QJsonValue::Null);
    };

    if (inv.json) {
        QJsonArray rows;
        for (const PlanRow& row : result->rows) {
            rows.append(QJsonObject{
                {"fcomp_khz", numberOrNull(row.fcompKHz)},
                {"r", row.r},
                {"n", row.n},
                {"real_comparison_khz", numberOrNull(row.realComparisonKHz)},
                {"real_output_mhz", numberOrNull(row.realOutputMHz)},
                {"error_hz", numberOrNull(row.errorHz)},
                {"ppm", numberOrNull(row.ppm)},
                {"usable", row.usable},
                {"reason", textOrNull(row.reason)},
            });
        }
        printJson(QJsonObject{
            {"rows", rows},
            {"nearest", QJsonObject{{"below_mhz", optionalMHz(result->nearest.belowMHz)},
                                    {"above_mhz", optionalMHz(result->nearest.aboveMHz)}}},
        });
        return kExitOk;
    }

    const auto column = [](std::string text, std::size_t width) {
        if (text.size() < width)
            text.insert(0, width - text.size(), ' ');
        return text;
    };
    console().out(column("Fcomp kHz", 13) + column("R", 7) + column("N", 8) +
                  column("real Fcomp kHz", 16) + column("real Fout MHz", 16) +
                  column("error Hz", 14) + column("ppm", 9) + "  usable");
    for (const PlanRow& row : result->rows) {
        console().out(
            column(QString::number(row.fcompKHz, 'g', 12).toStdString(), 13) +
            column(std::to_string(row.r), 7) + column(std::to_string(row.n), 8) +
            column(std::isfinite(row.realComparisonKHz)
                       ? QString::number(row.realComparisonKHz, 'f', 6).toStdString()
                       : "-",
                   16) +
            column(std::isfinite(row.realOutputMHz) ? mhzText(row.realOutputMHz) : "-", 16) +
            column(std::isfinite(row.errorHz) ? hzText(row.errorHz) : "-", 14) +
            column(std::isfinite(row.ppm) ? ppmText(row.ppm) : "-", 9) + "  " +
            (row.usable ? "yes" : "no: " + row.reason));
    }
    const auto nearestText = [](const std::optional<double>& value) {
        return value ? mhzText(*value) + " MHz" : std::string("none");
    };
    console().out("Nearest exact outputs at " + QString::number(chosen, 'g', 12).toStdString() +
                  " kHz: " + nearestText(result->nearest.belowMHz) + " below, " +
                  nearestText(result->nearest.aboveMHz) + " above");
    return kExitOk;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    const auto parsed = parseArguments(args);
    if (!parsed) {
        console().complain(parsed.error().message);
        return kExitUsage;
    }
    const Invocation& inv = *parsed;
    if (inv.help) {
        std::fputs(helpText().c_str(), stdout);
        return kExitOk;
    }
    if (inv.version) {
        std::puts("lmx23x6ctl " LMX_VERSION);
        return kExitOk;
    }

    QCoreApplication app(argc, argv);
    switch (inv.command) {
    case Command::Ports:
        return runPorts();
    case Command::Set:
        return runSet(inv);
    case Command::Plan:
        return runPlan(inv);
    case Command::Sweep:
        return runSweep(inv);
    case Command::Monitor:
        return runMonitor(inv);
    case Command::None:
        break;
    }
    return kExitUsage;
}
