// SPDX-License-Identifier: MIT
#include "entry.h"

#include "registers/texts.h"

#include <charconv>
#include <climits>
#include <ctime>

namespace lmx {

namespace {

using namespace std::chrono;

// The digits at text[at, at + count) as a number; -1 when any is not a digit.
int digitsAt(std::string_view text, std::size_t at, std::size_t count) {
    if (at + count > text.size()) {
        return -1;
    }
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return -1;
        }
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

std::optional<sys_days> dateAt(std::string_view text) {
    const int y = digitsAt(text, 0, 4);
    const int m = digitsAt(text, 5, 2);
    const int d = digitsAt(text, 8, 2);
    if (y < 0 || m < 0 || d < 0 || text[4] != '-' || text[7] != '-') {
        return std::nullopt;
    }
    const year_month_day date{year(y), month(unsigned(m)), day(unsigned(d))};
    if (!date.ok()) {
        return std::nullopt;
    }
    return sys_days(date);
}

// Spaces would split the field; "-" alone stands for no device.
std::string fieldText(std::string_view bytes) {
    if (bytes.empty()) {
        return "-";
    }
    if (bytes == "-") {
        return "\\x2d";
    }
    std::string text;
    for (const char c : escaped(bytes)) {
        if (c == ' ') {
            text += "\\x20";
        } else {
            text += c;
        }
    }
    return text;
}

std::tm localParts(time_t seconds) {
    std::tm parts{};
    ::localtime_r(&seconds, &parts);
    return parts;
}

std::pair<std::int64_t, int> secondsAndMillis(system_clock::time_point when) {
    const auto ms = floor<milliseconds>(when.time_since_epoch()).count();
    const auto seconds = ms >= 0 ? ms / 1000 : (ms - 999) / 1000;
    return {seconds, int(ms - seconds * 1000)};
}

// value as exactly `width` digits at text[at].
void putDigits(std::string& text, std::size_t at, long value, int width) {
    for (int i = width - 1; i >= 0; --i) {
        text[at + std::size_t(i)] = char('0' + value % 10);
        value /= 10;
    }
}

// "2026-12-17T14:03:07.000+01:00" for the second, and its day.
void secondText(std::int64_t second, std::string& time, std::string& day) {
    const std::tm t = localParts(time_t(second));
    const long offset = t.tm_gmtoff;
    const long away = offset < 0 ? -offset : offset;
    time = "0000-00-00T00:00:00.000+00:00";
    putDigits(time, 0, t.tm_year + 1900L, 4);
    putDigits(time, 5, t.tm_mon + 1L, 2);
    putDigits(time, 8, t.tm_mday, 2);
    putDigits(time, 11, t.tm_hour, 2);
    putDigits(time, 14, t.tm_min, 2);
    putDigits(time, 17, t.tm_sec, 2);
    time[23] = offset < 0 ? '-' : '+';
    putDigits(time, 24, away / 3600, 2);
    putDigits(time, 27, away / 60 % 60, 2);
    day = time.substr(0, 10);
}

} // namespace

void LogClockText::set(system_clock::time_point when) {
    const auto [second, millis] = secondsAndMillis(when);
    if (second != m_second) {
        secondText(second, m_time, m_day);
        m_second = second;
    }
    putDigits(m_time, 20, millis, 3);
}

std::string logTime(system_clock::time_point when) {
    LogClockText text;
    text.set(when);
    return text.time();
}

std::string logDay(system_clock::time_point when) {
    LogClockText text;
    text.set(when);
    return text.day();
}

std::string entryHead(std::string_view program, std::int64_t pid, std::string_view device) {
    return fieldText(program) + "[" + std::to_string(pid) + "] " + fieldText(device) + " ";
}

void appendEntry(std::string& out, std::string_view time, std::string_view head, LogMark mark,
                 std::string_view text) {
    out += time;
    out += ' ';
    out += head;
    out += char(mark);
    out += ' ';
    out += escaped(text);
    out += '\n';
}

std::string entryLine(std::string_view time, std::string_view program, std::int64_t pid,
                      std::string_view device, LogMark mark, std::string_view text) {
    std::string line;
    appendEntry(line, time, entryHead(program, pid, device), mark, text);
    return line;
}

std::expected<LogEntry, std::string> parseEntryLine(std::string_view line) {
    // Takes the field up to the next space.
    const auto field = [&line]() {
        const std::size_t end = line.find(' ');
        const std::string_view f = line.substr(0, end);
        line.remove_prefix(end == std::string_view::npos ? line.size() : end + 1);
        return f;
    };
    LogEntry entry;
    entry.time = field();
    if (!logTimeMs(entry.time)) {
        return std::unexpected("the time \"" + escaped(entry.time) +
                               "\" is not of the form 2026-12-17T14:03:07.123+01:00");
    }
    const std::string_view who = field();
    const std::size_t open = who.rfind('[');
    std::int64_t pid = 0;
    if (open == std::string_view::npos || !who.ends_with(']') ||
        std::from_chars(who.data() + open + 1, who.data() + who.size() - 1, pid).ptr !=
            who.data() + who.size() - 1) {
        return std::unexpected("the program \"" + escaped(who) + "\" is not NAME[PID]");
    }
    const auto program = unescaped(who.substr(0, open));
    const std::string_view deviceField = field();
    const auto device =
        deviceField == "-" ? std::optional<std::string>("") : unescaped(deviceField);
    if (!program || !device) {
        return std::unexpected("the program or the device holds a broken escape");
    }
    entry.program = *program;
    entry.pid = pid;
    entry.device = *device;
    const std::string_view mark = field();
    if (mark != ">" && mark != "<" && mark != "!") {
        return std::unexpected("the mark \"" + escaped(mark) + "\" is not >, < or !");
    }
    entry.mark = LogMark(mark[0]);
    const auto text = unescaped(line);
    if (!text) {
        return std::unexpected("the text holds a broken escape");
    }
    entry.text = *text;
    return entry;
}

std::optional<std::int64_t> logTimeMs(std::string_view time) {
    // 2026-12-17T14:03:07.123+01:00
    if (time.size() != 29 || time[10] != 'T' || time[13] != ':' || time[16] != ':' ||
        time[19] != '.' || (time[23] != '+' && time[23] != '-') || time[26] != ':') {
        return std::nullopt;
    }
    const auto date = dateAt(time);
    const int h = digitsAt(time, 11, 2);
    const int m = digitsAt(time, 14, 2);
    const int s = digitsAt(time, 17, 2);
    const int ms = digitsAt(time, 20, 3);
    const int oh = digitsAt(time, 24, 2);
    const int om = digitsAt(time, 27, 2);
    if (!date || h < 0 || h > 23 || m < 0 || m > 59 || s < 0 || s > 60 || ms < 0 || oh < 0 ||
        om < 0 || om > 59) {
        return std::nullopt;
    }
    const auto offset = (time[23] == '-' ? -1 : 1) * (hours(oh) + minutes(om));
    const auto utc = *date + hours(h) + minutes(m) + seconds(s) + milliseconds(ms) - offset;
    return duration_cast<milliseconds>(utc.time_since_epoch()).count();
}

std::optional<sys_days> dayOfLogFile(std::string_view name) {
    if (name.size() != 14 || !name.ends_with(".log")) {
        return std::nullopt;
    }
    return dateAt(name);
}

} // namespace lmx
