// SPDX-License-Identifier: MIT
#include "scpi/status.h"

namespace lmx::scpi {

namespace {

// The detail as a client's terminal may show it: text a client sent can be
// in it, so control characters, DEL, the C1 controls and bytes that are no
// UTF-8 are written as \xNN; other UTF-8 (a setup's name) stays as it is.
std::string shown(std::string_view detail) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(detail.size());
    const auto escape = [&out](unsigned char b) {
        out += "\\x";
        out += hex[b >> 4];
        out += hex[b & 0xF];
    };
    for (std::size_t i = 0; i < detail.size();) {
        const auto b = static_cast<unsigned char>(detail[i]);
        if (b >= 0x20 && b < 0x7F) {
            out += char(b);
            ++i;
            continue;
        }
        const std::size_t length = b >= 0xF0 && b < 0xF5 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 ? 2 : 0;
        bool whole = length > 0 && length <= 4 && i + length <= detail.size();
        for (std::size_t k = 1; whole && k < length; ++k) {
            whole = (static_cast<unsigned char>(detail[i + k]) & 0xC0) == 0x80;
        }
        // U+0080 to U+009F are the C1 controls.
        if (whole && !(b == 0xC2 && static_cast<unsigned char>(detail[i + 1]) < 0xA0)) {
            out.append(detail.substr(i, length));
            i += length;
            continue;
        }
        escape(b);
        ++i;
    }
    return out;
}

std::string entry(Code code, std::string_view detail) {
    std::string text(codeText(code));
    if (!detail.empty()) {
        text += "; ";
        text += shown(detail);
    }
    return std::to_string(static_cast<int>(code)) + "," + quotedText(text);
}

// The event class of an error, by its hundreds: command, execution, device,
// query.
std::uint8_t eventOf(Code code) {
    const int c = -static_cast<int>(code);
    if (c >= 100 && c < 200) {
        return kCommandError;
    }
    if (c >= 200 && c < 300) {
        return kExecutionError;
    }
    if (c >= 300 && c < 400) {
        return kDeviceError;
    }
    if (c >= 400 && c < 500) {
        return kQueryError;
    }
    return 0;
}

} // namespace

void ClientStatus::push(Code code, std::string_view detail) {
    m_events |= eventOf(code);
    if (m_errors.size() < kErrorQueueDepth) {
        m_errors.push_back(entry(code, detail));
    } else {
        m_errors.back() = entry(Code::QueueOverflow, {});
    }
}

std::string ClientStatus::next() {
    if (m_errors.empty()) {
        return entry(Code::None, {});
    }
    std::string front = std::move(m_errors.front());
    m_errors.pop_front();
    return front;
}

void ClientStatus::clear() {
    m_errors.clear();
    m_events = 0;
    operationCompleteOwed = false;
}

std::uint8_t ClientStatus::takeEvents() {
    const std::uint8_t events = m_events;
    m_events = 0;
    return events;
}

std::uint8_t ClientStatus::statusByte() const {
    std::uint8_t stb = 0;
    if (!m_errors.empty()) {
        stb |= kErrorAvailable;
    }
    if ((m_events & m_enable) != 0) {
        stb |= kEventSummary;
    }
    return stb;
}

} // namespace lmx::scpi
