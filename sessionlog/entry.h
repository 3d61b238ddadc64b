// SPDX-License-Identifier: MIT
#pragma once

// One entry of the session log: the line that records one event, and its
// reading back.
//
//   2026-12-17T14:03:07.123+01:00 lmx23x6ctl[4242] /dev/ttyUSB0 > N40FA0\r\n
//
// Fields are separated by one space: the local time with milliseconds and its
// offset from UTC, the program with its process id, the device, the mark (">"
// a line sent, "<" a reply, "!" a port event), then the text to the end of
// the line. Text and device are written through escaped(), so an entry never
// holds a line break (escaped() of registers/texts.h); the device also escapes spaces, and an
// unknown device is "-".

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace lmx {

enum class LogMark : char { Sent = '>', Reply = '<', Port = '!' };

struct LogEntry {
    std::string time;
    std::string program;
    std::int64_t pid = 0;
    std::string device;
    LogMark mark = LogMark::Port;
    // The bytes, as they went out or came in; for a port event its words.
    std::string text;
};

// The most bytes of text one entry carries: a longer text goes into as many
// entries as it needs, so that every entry stays one short write.
inline constexpr std::size_t kLogTextLimit = 512;

// "2026-12-17T14:03:07.123+01:00": local time, milliseconds, offset from UTC.
[[nodiscard]] std::string logTime(std::chrono::system_clock::time_point when);
// "2026-12-17": the local day, which names the day's file.
[[nodiscard]] std::string logDay(std::chrono::system_clock::time_point when);

// The same two for many entries: the local time is worked out once a second.
class LogClockText {
public:
    // The time as logTime() writes it, and its day.
    void set(std::chrono::system_clock::time_point when);
    [[nodiscard]] const std::string& time() const { return m_time; }
    [[nodiscard]] const std::string& day() const { return m_day; }

private:
    std::int64_t m_second = INT64_MIN;
    std::string m_time;
    std::string m_day;
};

// The entry's line, LF included. The text must be at most kLogTextLimit bytes.
[[nodiscard]] std::string entryLine(std::string_view time, std::string_view program,
                                    std::int64_t pid, std::string_view device, LogMark mark,
                                    std::string_view text);
// The same in two steps, for a writer that writes many entries of one
// program and device: the part between the time and the mark, then each
// entry added to `out`.
[[nodiscard]] std::string entryHead(std::string_view program, std::int64_t pid,
                                    std::string_view device);
void appendEntry(std::string& out, std::string_view time, std::string_view head, LogMark mark,
                 std::string_view text);

// An entry read back from its line (without the LF); the error says which
// field is wrong.
[[nodiscard]] std::expected<LogEntry, std::string> parseEntryLine(std::string_view line);

// Milliseconds since the epoch of a time as entries carry it.
[[nodiscard]] std::optional<std::int64_t> logTimeMs(std::string_view time);

// The day that a day file's name ("2026-12-17.log") stands for.
[[nodiscard]] std::optional<std::chrono::sys_days> dayOfLogFile(std::string_view name);

} // namespace lmx
