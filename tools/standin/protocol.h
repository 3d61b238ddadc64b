// SPDX-License-Identifier: MIT
#pragma once

// What the stand-in module makes of the bytes the panel sends: LineSplitter
// cuts the byte stream into lines at LF (bytes may arrive in any pieces), the
// wire (registers/wire.h) checks each line against the command format and
// decodes the N word as the chip does, and Module keeps the last R and N so
// that it can tell the output frequency they give and, for a named part,
// whether that part can execute them.
//
// Plain C++ with no I/O, so that the tests drive it directly; pty.h owns the
// pseudo-terminal, loop.h the answering and say.h the printing.

#include "registers/chip.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lmx::standin {

// A line as received: the bytes before LF (CR included), or the first
// kMaxLine bytes of a line that ran on too long without one.
struct RawLine {
    std::string bytes;
    bool tooLong = false;
};

class LineSplitter {
public:
    // Longer than any command line by far; past this the sender is not
    // speaking the protocol and the rest up to the next LF is dropped.
    static constexpr std::size_t kMaxLine = 64;

    [[nodiscard]] std::vector<RawLine> feed(std::string_view bytes);

private:
    std::string m_pending;
    bool m_discarding = false;
};

// What the module makes of one line: its reply on the wire and what the
// operator reads of it.
struct LineReply {
    std::string reply;            // the acknowledgement, without CR LF
    std::vector<std::string> log; // what the operator reads, one entry a line
};

// With a chip, the module is a model of that part: for each R and N line it
// also tells how the part's counters split N (B and A) and the output it locks
// to, or every rule of the part the setting breaks (registers/chip.h).
class Module {
public:
    explicit Module(std::optional<double> frefMHz = std::nullopt,
                    std::optional<Chip> chip = std::nullopt);

    [[nodiscard]] LineReply handle(const RawLine& line);

    // Fref / R * N, once R (non-zero) and N have arrived and Fref is known.
    [[nodiscard]] std::optional<double> foutMHz() const;

    // The output it locks to: foutMHz(), but nothing while its part breaks a
    // rule with the R and N it holds, as a real part's loop then locks to
    // nothing.
    [[nodiscard]] std::optional<double> lockedMHz() const;

private:
    // What the part's rules say of the R and N it holds: " rule. rule." for
    // each rule broken, empty when none is (or there is no part).
    [[nodiscard]] std::string brokenRules() const;
    // The part's word on the R and N it holds; empty without a chip.
    [[nodiscard]] std::optional<std::string> chipSays() const;

    std::optional<double> m_frefMHz;
    std::optional<Chip> m_chip;
    std::optional<std::uint32_t> m_r;
    std::optional<std::int32_t> m_n; // the N word's N, as the chip's counter takes it
};

} // namespace lmx::standin
