// SPDX-License-Identifier: MIT
#pragma once

// The session log's writer: one file a day in the log folder, entries
// appended.
//
// Several programs may write the same day's file at once. The file is opened
// with O_APPEND and everything added since the last flush() goes out in one
// write(), so another writer's entries land before or after it, never inside.
// Nothing is synced or waited for: a write to a local file returns once the
// system holds the bytes, and that is all the sender pays. When writing fails
// (a read-only folder, a full disk), the report is called once with a message
// that says what to do; the writer keeps trying, quietly, with each entry.
//
// An entry goes to the file whole or not at all: a write that the disk cut
// short is cut back to the last whole entry, so the next entry starts on a
// line of its own. Entries that did not go are counted, and once the log can
// be written again the report is called once more with that count.

#include "entry.h"

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace lmx {

// Day files older than this are deleted when a writer starts.
inline constexpr int kLogKeepDays = 30;

// False when LMX23X6_LOG is "off".
[[nodiscard]] bool logWanted();

// $XDG_STATE_HOME/lmx23x6/log, or ~/.local/state/lmx23x6/log when that is
// unset or not an absolute path. The error says why there is no home to
// write in.
[[nodiscard]] std::expected<std::string, std::string> logFolder();

// Deletes the day files ("2026-12-17.log") of days more than keepDays before
// today; nothing else in the folder is touched.
void pruneLogFolder(const std::string& folder, std::chrono::sys_days today,
                    int keepDays = kLogKeepDays);

class LogWriter {
public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;
    using Report = std::function<void(const std::string& message)>;
    // write(2), or a stand-in for it that fails as a full disk does.
    using Sink = std::function<ssize_t(int fd, const char* bytes, std::size_t size)>;

    // Creates the folder if it is missing and prunes it; entries carry the
    // program's name and this process's id.
    LogWriter(std::string folder, std::string program, Report report,
              Clock clock = std::chrono::system_clock::now, Sink sink = {});
    ~LogWriter();
    LogWriter(const LogWriter&) = delete;
    LogWriter& operator=(const LogWriter&) = delete;

    // An entry for the next flush(): a text longer than kLogTextLimit bytes
    // becomes several entries in a row.
    void add(std::string_view device, LogMark mark, std::string_view text);
    // Writes what was added, in one write().
    void flush();
    // add() and flush().
    void write(std::string_view device, LogMark mark, std::string_view text);

    [[nodiscard]] const std::string& folder() const { return m_folder; }

private:
    [[nodiscard]] bool openDay(const std::string& day);
    void failed(const std::string& path, int error);
    // Takes back the tail of a short write that is not a whole entry; false
    // when it stays in the file.
    [[nodiscard]] bool cutBack(std::size_t written, std::size_t whole);
    // Whether the file ends with a whole line (or is empty).
    [[nodiscard]] bool endsLine() const;
    // Entries in the batch from the byte at `from` on.
    [[nodiscard]] std::int64_t entriesFrom(std::size_t from) const;

    std::string m_folder;
    std::string m_program;
    std::int64_t m_pid;
    Report m_report;
    Clock m_clock;
    LogClockText m_clockText;
    // What entries for this device carry between the time and the mark.
    std::string m_headDevice;
    std::string m_head;
    std::string m_batch;
    std::string m_batchDay;
    std::string m_day;
    Sink m_sink;
    int m_fd = -1;
    bool m_reported = false;
    std::int64_t m_lost = 0;
    // A cut entry stayed in the file: the next write starts a new line.
    bool m_fragment = false;
};

} // namespace lmx
