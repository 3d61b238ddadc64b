// SPDX-License-Identifier: MIT
#include "scpi/status.h"

namespace lmx::scpi {

namespace {

std::string entry(Code code, std::string_view detail) {
    std::string text(codeText(code));
    if (!detail.empty()) {
        text += "; ";
        text += detail;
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
