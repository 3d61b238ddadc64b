// SPDX-License-Identifier: MIT
#pragma once

// What each client has of its own: its error queue and its IEEE 488.2 status
// (the standard event status register and its enable mask). Errors go in at
// the back and are read from the front; a full queue keeps its entries and
// turns its last one into -350 "Queue overflow", as SCPI asks. Each error
// also sets the event bit of its class, which *ESR? reads and clears.

#include "scpi/parse.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

namespace lmx::scpi {

inline constexpr std::size_t kErrorQueueDepth = 16;

// The standard event status register's bits.
inline constexpr std::uint8_t kOperationComplete = 1U << 0;
inline constexpr std::uint8_t kQueryError = 1U << 2;
inline constexpr std::uint8_t kDeviceError = 1U << 3;
inline constexpr std::uint8_t kExecutionError = 1U << 4;
inline constexpr std::uint8_t kCommandError = 1U << 5;

// The status byte's bits.
inline constexpr std::uint8_t kErrorAvailable = 1U << 2;
inline constexpr std::uint8_t kEventSummary = 1U << 5;

class ClientStatus {
public:
    // Adds an error: "<code>,"<text>[; detail]"".
    void push(Code code, std::string_view detail = {});

    // The oldest error as SYSTem:ERRor? answers it, removed; 0,"No error"
    // when there is none.
    [[nodiscard]] std::string next();

    [[nodiscard]] std::size_t count() const { return m_errors.size(); }

    // *CLS: no errors and no events.
    void clear();

    // *ESR?: the events so far, then none.
    [[nodiscard]] std::uint8_t takeEvents();
    void setEvents(std::uint8_t bits) { m_events |= bits; }

    void setEventEnable(std::uint8_t mask) { m_enable = mask; }
    [[nodiscard]] std::uint8_t eventEnable() const { return m_enable; }

    // *STB?: errors waiting, and the summary of the enabled events.
    [[nodiscard]] std::uint8_t statusByte() const;

    // *OPC: the operation-complete event is owed once the wire is empty.
    bool operationCompleteOwed = false;

private:
    std::deque<std::string> m_errors;
    std::uint8_t m_events = 0;
    std::uint8_t m_enable = 0;
};

} // namespace lmx::scpi
