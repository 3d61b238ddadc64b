// SPDX-License-Identifier: MIT
#include "replylines.h"

namespace lmx::ctl {

std::vector<std::string> ReplyLines::feed(std::string_view bytes) {
    std::vector<std::string> lines;
    for (const char c : bytes) {
        if (c != '\n') {
            m_pending += c;
            continue;
        }
        std::string_view line = m_pending;
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        lines.emplace_back(line);
        m_pending.clear();
    }
    return lines;
}

std::vector<std::string> ReplyLines::flush() {
    if (m_pending.empty()) {
        return {};
    }
    std::vector<std::string> lines{m_pending};
    m_pending.clear();
    return lines;
}

} // namespace lmx::ctl
