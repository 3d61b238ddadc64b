// SPDX-License-Identifier: MIT
#pragma once

// Reading the session log back: its day files in order, as whole lines, in
// bounded pieces.
//
// A reader starts at the first day file wanted and reads each file to its
// end, then the next day's. Called again, it returns what was written since:
// the rest of every file it has read (a writer may still add to yesterday's
// file after today's has appeared), then any newer day's file, so that a
// reader that follows the log goes on past midnight. A file that shrank or
// was replaced is read again from its start. A line counts once it ends in
// LF; another program may be writing the entry just now. One call reads at
// most a bounded number of bytes, and a line longer than any entry is cut,
// so reading a log of any size takes bounded memory.

#include <cstdint>
#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

namespace lmx {

// Bytes one read() takes at most, and the longest line it keeps whole.
inline constexpr std::size_t kLogReadChunk = 1024 * 1024;
inline constexpr std::size_t kLogLongestLine = 64 * 1024;

// The day files ("2026-12-17.log") in the folder, oldest first.
[[nodiscard]] std::vector<std::string> logDayFiles(const std::string& folder);

class LogReader {
public:
    // Files of days before firstDay ("2026-12-17"; empty for all) are
    // skipped.
    explicit LogReader(std::string folder, std::string firstDay = {});

    // The whole lines written since the last call, without their LF, from at
    // most kLogReadChunk bytes: empty once everything written has been read.
    [[nodiscard]] std::vector<std::string> read();
    // A last line that no LF ended (an entry cut short), if any.
    [[nodiscard]] std::vector<std::string> rest();
    // Everything still unread, the last unended line included.
    [[nodiscard]] std::vector<std::string> readToEnd();

private:
    struct Place {
        std::int64_t offset = 0;
        ino_t inode = 0;
        std::string partial;
    };
    // Reads on in one file; false when the piece's bytes are spent.
    bool readFile(const std::string& name, Place& place, std::vector<std::string>& lines,
                  std::size_t& budget);
    void endLine(Place& place, std::vector<std::string>& lines);

    std::string m_folder;
    std::string m_firstDay;
    // Every day file met so far; the newest one is the current file.
    std::map<std::string, Place> m_places;
};

} // namespace lmx
