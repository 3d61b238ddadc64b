// SPDX-License-Identifier: MIT
#pragma once

// Cuts a client's byte stream into program-message lines. A line ends at LF;
// a CR before the LF is dropped. A line that grows past the bound is not kept:
// the splitter reports the overrun once and throws bytes away until the next
// LF, so a client that never sends an LF costs at most the bound.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace lmx::scpi {

inline constexpr std::size_t kMaxLineBytes = 4096;

struct Line {
    std::string text;
    bool overrun = false; // the line passed the bound; text is empty
};

class LineSplitter {
public:
    explicit LineSplitter(std::size_t maxBytes = kMaxLineBytes)
        : m_max(maxBytes) {}

    // The lines that the bytes complete, in order.
    [[nodiscard]] std::vector<Line> feed(std::string_view bytes);

    // Bytes held for the line not yet ended.
    [[nodiscard]] std::size_t pending() const { return m_partial.size(); }

private:
    std::size_t m_max;
    std::string m_partial;
    bool m_skipping = false;
};

} // namespace lmx::scpi
