// SPDX-License-Identifier: MIT
#pragma once

// Reading the session log back: its day files in order, as whole lines.
//
// A reader starts at the first day file wanted and reads each file to its
// end, then the next day's. Called again, it returns what was written since:
// the rest of the file it stopped in, then any newer day's file, so that a
// reader that follows the log goes on past midnight. A line counts once it
// ends in LF; another program may be writing the entry just now.

#include <cstdint>
#include <string>
#include <vector>

namespace lmx {

// The day files ("2026-12-17.log") in the folder, oldest first.
[[nodiscard]] std::vector<std::string> logDayFiles(const std::string& folder);

class LogReader {
public:
    // Files of days before firstDay ("2026-12-17"; empty for all) are
    // skipped.
    explicit LogReader(std::string folder, std::string firstDay = {});

    // The whole lines written since the last call, without their LF.
    [[nodiscard]] std::vector<std::string> read();
    // And, at the end, a last line that no LF ended (an entry cut short).
    [[nodiscard]] std::vector<std::string> readToEnd();

private:
    void readFile(std::vector<std::string>& lines);

    std::string m_folder;
    std::string m_file;
    std::int64_t m_offset = 0;
    std::string m_partial;
};

} // namespace lmx
