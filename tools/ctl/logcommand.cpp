// SPDX-License-Identifier: MIT
#include "logcommand.h"

#include "arguments.h"
#include "console.h"
#include "interrupt.h"
#include "registers/texts.h"
#include "sessionlog/entry.h"
#include "sessionlog/reader.h"
#include "sessionlog/writer.h"

#include <QDateTime>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSocketNotifier>
#include <QTimer>
#include <string>
#include <vector>

namespace lmx::ctl {

namespace {

// How often a follower looks for new entries: soon enough to read as live.
constexpr int kFollowPollMs = 200;

QString latin1(const std::string& bytes) {
    return QString::fromLatin1(bytes.data(), qsizetype(bytes.size()));
}

// Prints the lines of entries at or after the time asked; a line that is no
// entry goes with the entry before it.
class Printer {
public:
    explicit Printer(const LogRequest& request)
        : m_request(request)
        , m_showing(!request.sinceMs) {}

    void print(const std::vector<std::string>& lines) {
        std::string batch;
        for (const std::string& line : lines) {
            const auto entry = parseEntryLine(line);
            if (entry && m_request.sinceMs) {
                m_showing = logTimeMs(entry->time) >= m_request.sinceMs;
            }
            if (!m_showing) {
                continue;
            }
            if (!batch.empty()) {
                batch += '\n';
            }
            // An entry is printable ASCII already; anything else is shown
            // escaped, so that no byte of it drives the terminal.
            batch += m_request.json ? jsonLine(entry, line) : entry ? line : escaped(line);
        }
        if (!batch.empty()) {
            console().out(batch);
        }
    }

private:
    static std::string jsonLine(const std::expected<LogEntry, std::string>& entry,
                                const std::string& line) {
        QJsonObject object;
        if (entry) {
            object = {{"time", QString::fromStdString(entry->time)},
                      {"program", latin1(entry->program)},
                      {"pid", qint64(entry->pid)},
                      {"device", latin1(entry->device)},
                      {"mark", QString(QChar(char(entry->mark)))},
                      {"text", latin1(entry->text)}};
        } else {
            object = {{"unreadable", latin1(line)}, {"why", QString::fromStdString(entry.error())}};
        }
        return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
    }

    const LogRequest& m_request;
    bool m_showing;
};

} // namespace

int runLog(const LogRequest& request) {
    const auto folder = logFolder();
    if (!folder) {
        console().complain(folder.error());
        return kExitUnavailable;
    }
    // Day files are named by the local day of their entries; a day earlier
    // also covers a writer whose zone was ahead.
    std::string firstDay;
    if (request.sinceMs) {
        firstDay = QDateTime::fromMSecsSinceEpoch(*request.sinceMs)
                       .date()
                       .addDays(-1)
                       .toString(Qt::ISODate)
                       .toStdString();
    }
    LogReader reader(*folder, firstDay);
    Printer printer(request);
    if (!request.follow) {
        printer.print(reader.readToEnd());
        return kExitOk;
    }

    catchInterrupt();
    printer.print(reader.read());
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(kFollowPollMs);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] { printer.print(reader.read()); });
    poll.start();
    if (interruptFd() >= 0) {
        auto* interrupt = new QSocketNotifier(interruptFd(), QSocketNotifier::Read, &loop);
        QObject::connect(interrupt, &QSocketNotifier::activated, &loop, [&loop] {
            drainInterrupts();
            loop.quit();
        });
    }
    loop.exec();
    printer.print(reader.readToEnd());
    return kExitOk;
}

} // namespace lmx::ctl
