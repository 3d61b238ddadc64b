// SPDX-License-Identifier: MIT
#pragma once

// Whether the module runs where the entries say. The module holds the R and N
// last sent (offline, the R and N boxes stand in for them); the entries give a
// setting of their own. Typing a comparison frequency clears nothing, so an R
// worked out for the old one can meet an N worked out for the new one, and
// the module then runs far from any output the panel shows. heldOutputNote()
// says so, and what to press.

#include <optional>
#include <string>
#include <string_view>

namespace lmx {

// The entries as typed (read by the leading-number rule) and the register
// texts the module holds. A note when the output those texts give is 1 Hz or
// more from the output the entries give; nothing when either cannot be worked
// out (a text missing, R 0, an entry that is not a frequency).
[[nodiscard]] std::optional<std::string> heldOutputNote(double frefMHz, double fcompKHz,
                                                        double foutMHz, std::string_view rText,
                                                        std::string_view nText);

} // namespace lmx
