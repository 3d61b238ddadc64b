// SPDX-License-Identifier: MIT
#pragma once

// The module's replies as lines a terminal can show safely.
//
// Bytes arrive in pieces of any size. A line ends at LF; a CR just before it
// belongs to the line end. What is left when the caller stops listening is a
// line of its own. Lines come out as the bytes that arrived; escaped() turns
// every byte that is not printable ASCII, and the backslash itself, into an
// escape, so the module's bytes never reach a terminal as control sequences
// and the text reads back unambiguously.

#include <string>
#include <string_view>
#include <vector>

namespace lmx::ctl {

// Printable ASCII as it is, '\' as "\\", anything else as "\xHH".
[[nodiscard]] std::string escaped(std::string_view bytes);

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
