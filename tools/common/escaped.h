// SPDX-License-Identifier: MIT
#pragma once

// Foreign bytes as the command-line tool and the stand-in both print them, so
// that their stamped lines read alike. (Frequencies come from
// registers/texts.h, as in the panel.)

#include <string>
#include <string_view>

namespace lmx::tools {

// Bytes from the other end as a terminal can show them safely and a reader can
// read back unambiguously: printable ASCII as it is, CR, LF and TAB as "\r",
// "\n" and "\t", '\' as "\\", any other byte as "\xhh".
[[nodiscard]] std::string escaped(std::string_view bytes);

} // namespace lmx::tools
