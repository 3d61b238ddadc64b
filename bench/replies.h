// SPDX-License-Identifier: MIT
#pragma once

// The module replies that the bulk benchmarks push through the reply box, and
// what the box must show for them.

#include <string>

namespace bench {

// Mostly short answers, now and then a long line and a progress line that
// ends in a lone CR, cut to exactly size bytes.
inline std::string replies(std::size_t size) {
    std::string text;
    text.reserve(size + 4096);
    const std::string longLine = "DUMP " + std::string(1500, 'A') + "\r\n";
    for (unsigned i = 0; text.size() < size; ++i) {
        if (i % 500 == 499) {
            text += longLine;
        } else if (i % 97 == 96) {
            text += "Progress " + std::to_string(i % 100) + "%\r";
        } else {
            text += "OK N " + std::to_string(4000 + i % 1000) + "\r\n";
        }
    }
    text.resize(size);
    return text;
}

// What the reply box should show: CR LF and a lone CR are both one "\n".
inline std::string shown(const std::string& sent) {
    std::string text;
    text.reserve(sent.size());
    for (std::size_t i = 0; i < sent.size(); ++i) {
        if (sent[i] == '\r') {
            text += '\n';
            if (i + 1 < sent.size() && sent[i + 1] == '\n') {
                ++i;
            }
        } else {
            text += sent[i];
        }
    }
    return text;
}

} // namespace bench
