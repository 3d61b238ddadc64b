// SPDX-License-Identifier: MIT
#pragma once

// The module's replies as lines a terminal can show safely.
//
// Bytes arrive in pieces of any size. A line ends at LF; a CR just before it
// belongs to the line end. What is left when the caller stops listening is a
// line of its own. Lines come out as the bytes that arrived; they are shown
// through lmx::escaped(), so that the module's bytes never reach a terminal
// as control sequences.

#include <string>
#include <string_view>
#include <vector>

namespace lmx::ctl {

class ReplyLines {
public:
    // The lines that this piece completes, without their line ends, in order.
    [[nodiscard]] std::vector<std::string> feed(std::string_view bytes);
    // The unfinished line, if any; the buffer is empty afterwards.
    [[nodiscard]] std::vector<std::string> flush();

private:
    std::string m_pending;
};

} // namespace lmx::ctl
