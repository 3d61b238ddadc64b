// SPDX-License-Identifier: MIT
#include "escaped.h"

namespace lmx::tools {

std::string escaped(std::string_view bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size());
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        switch (c) {
        case '\\':
            text += "\\\\";
            continue;
        case '\r':
            text += "\\r";
            continue;
        case '\n':
            text += "\\n";
            continue;
        case '\t':
            text += "\\t";
            continue;
        default:
            break;
        }
        if (b >= 0x20 && b < 0x7F) {
            text += c;
        } else {
            text += "\\x";
            text += kHex[b >> 4];
            text += kHex[b & 0xF];
        }
    }
    return text;
}

} // namespace lmx::tools
