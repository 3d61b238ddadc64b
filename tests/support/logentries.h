// SPDX-License-Identifier: MIT
#pragma once

// A session log folder as the tests read it back. Header only: the tests
// that include it link the session log.

#include "sessionlog/entry.h"
#include "sessionlog/reader.h"

#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

namespace support {

// The entries the folder's day files hold now; a line that does not read
// back as an entry is a failure.
inline std::vector<lmx::LogEntry> logEntries(const std::string& folder) {
    std::vector<lmx::LogEntry> entries;
    lmx::LogReader reader(folder);
    for (const std::string& line : reader.readToEnd()) {
        auto entry = lmx::parseEntryLine(line);
        EXPECT_TRUE(entry) << line << ": " << entry.error();
        if (entry) {
            entries.push_back(std::move(*entry));
        }
    }
    return entries;
}

// "> text" for each entry: what tests compare.
inline std::vector<std::string> marked(const std::vector<lmx::LogEntry>& entries) {
    std::vector<std::string> shown;
    for (const lmx::LogEntry& e : entries) {
        shown.push_back(std::string(1, char(e.mark)) + " " + e.text);
    }
    return shown;
}

} // namespace support
