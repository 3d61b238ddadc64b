// SPDX-License-Identifier: MIT
#include "logcommand.h"

#include "arguments.h"
#include "commands.h"
#include "console.h"
#include "interrupt.h"
#include "registers/texts.h"
#include "sessionlog/entry.h"
#include "sessionlog/reader.h"
#include "sessionlog/writer.h"

#include <QDateTime>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <string>
#include <vector>

namespace lmx::ctl {

namespace {

// How often a follower looks for new entries: soon enough to read as live.
constexpr int kFollowPollMs = 200;

bool printableAscii(std::string_view line) {
    return std::ranges::all_of(line, [](char c) { return c >= 0x20 && c < 0x7f; });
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
            // An entry the writer wrote is printable ASCII already; any
            // other line, and an entry with bytes a writer never writes, is
            // shown escaped, so that no byte of it drives the terminal.
            batch += m_request.json                  ? jsonLine(entry, line)
                     : entry && printableAscii(line) ? line
                                                     : escaped(line);
        }
        if (!batch.empty()) {
            console().out(batch);
        }
    }

private:
    // One object a line, written by hand: a log of a million entries goes
    // through here, and a QJsonDocument for each took ten times as long.
    // Keys in the order QJsonObject gives them.
    static std::string jsonLine(const std::expected<LogEntry, std::string>& entry,
                                const std::string& line) {
        std::string out = "{";
        if (entry) {
            appendField(out, "device", entry->device);
            appendField(out, "mark", std::string(1, char(entry->mark)));
            out += ",\"pid\":" + std::to_string(entry->pid);
            appendField(out, "program", entry->program);
            appendField(out, "text", entry->text);
            appendField(out, "time", entry->time);
        } else {
            appendField(out, "unreadable", line);
            appendField(out, "why", entry.error());
        }
        out += '}';
        return out;
    }

    // "key":"value", the value's bytes read as Latin-1 (each a character of
    // its own, as the entry's escapes give them) and written as UTF-8; every
    // control character, DEL and the C1 controls as \u escapes, so that no
    // byte of it drives a terminal.
    static void appendField(std::string& out, std::string_view key, std::string_view value) {
        if (out.size() > 1) {
            out += ',';
        }
        out += '"';
        out += key;
        out += "\":\"";
        static constexpr char hex[] = "0123456789abcdef";
        for (const char c : value) {
            const auto u = static_cast<unsigned char>(c);
            switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (u < 0x20 || (u >= 0x7f && u < 0xa0)) {
                    out += "\\u00";
                    out += hex[u >> 4];
                    out += hex[u & 0xf];
                } else if (u >= 0x80) {
                    out += char(0xc0 | (u >> 6));
                    out += char(0x80 | (u & 0x3f));
                } else {
                    out += c;
                }
            }
        }
        out += '"';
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
    // A piece at a time, so that a log of any size prints in bounded memory.
    const auto printNew = [&reader, &printer] {
        for (std::vector<std::string> lines; !(lines = reader.read()).empty();) {
            printer.print(lines);
        }
    };
    if (!request.follow) {
        printNew();
        printer.print(reader.rest());
        return kExitOk;
    }

    catchInterrupt();
    printNew();
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(kFollowPollMs);
    QObject::connect(&poll, &QTimer::timeout, &loop, printNew);
    poll.start();
    if (interruptFd() >= 0) {
        auto* interrupt = new QSocketNotifier(interruptFd(), QSocketNotifier::Read, &loop);
        QObject::connect(interrupt, &QSocketNotifier::activated, &loop, [&loop] {
            drainInterrupts();
            loop.quit();
        });
    }
    loop.exec();
    printNew();
    printer.print(reader.rest());
    return kExitOk;
}

namespace {

int runLogCommand(const Invocation& inv) {
    return runLog({.sinceMs = inv.sinceMs, .follow = inv.follow, .json = inv.json});
}

// The command's row (options.h), beside its run.
std::vector<CommandRow> rows() {
    using enum Option;
    return {
        {.verb = Verb::Log,
         .name = "log",
         .allowed = {Since, Follow, Json},
         .help = "print the session log, every line sent, reply and port event of every "
                 "program, oldest first",
         .run = runLogCommand},
    };
}

const RegisteredCommands registered(rows());

} // namespace

} // namespace lmx::ctl
