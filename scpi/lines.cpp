// SPDX-License-Identifier: MIT
#include "scpi/lines.h"

namespace lmx::scpi {

std::vector<Line> LineSplitter::feed(std::string_view bytes) {
    std::vector<Line> lines;
    while (!bytes.empty()) {
        const std::size_t lf = bytes.find('\n');
        const std::string_view piece = bytes.substr(0, lf);
        if (!m_skipping) {
            // The bound counts the bytes before the LF; a CR that ends the line is
            // not part of it.
            const std::size_t room = m_max + 1 - m_partial.size();
            if (piece.size() > room) {
                m_partial.clear();
                m_skipping = true;
                lines.push_back({.text = {}, .overrun = true});
            } else {
                m_partial.append(piece);
            }
        }
        if (lf == std::string_view::npos) {
            break;
        }
        if (!m_skipping) {
            if (!m_partial.empty() && m_partial.back() == '\r') {
                m_partial.pop_back();
            }
            if (m_partial.size() > m_max) {
                lines.push_back({.text = {}, .overrun = true});
            } else {
                lines.push_back({.text = std::move(m_partial), .overrun = false});
            }
        }
        m_partial.clear();
        m_skipping = false;
        bytes.remove_prefix(lf + 1);
    }
    return lines;
}

} // namespace lmx::scpi
