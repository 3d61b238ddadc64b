// SPDX-License-Identifier: MIT
#pragma once

// The module as an SCPI instrument: the command tree, and the one setup that
// every client shares. A line from a client runs here whole: its units in
// order, each header found by the path rule of IEEE 488.2 (a unit without a
// leading ':' after another continues from that one's node), and the queries'
// answers joined by ';' as one reply. A command error ends the line; an
// execution error ends only its unit.
//
// The setting commands of one line (one program message) change the setup
// together: the module goes from the setup before the line to the one after
// it, never through a state between. Queries in the line see the changes
// before them; a command that works on the wire (*OPC, *WAI, PLL:UPDate,
// PLL:STORe, PLL:REGister?) has them sent first. Once reference, comparison
// and output are known, the setting is computed with the shared model. A
// setting the chip cannot execute, or whose texts would be cut, is refused
// (-222) and the setup stays as it was before the line. Otherwise the R, N
// and F lines whose text differs from the one last sent go out, in that order;
// F alone needs no frequencies.
//
// When the module's port comes back after a loss, the module may have lost
// its registers: what was last sent no longer says what it holds. Until the
// next complete setting, which sends R, N and F whole, FREQ? and PLL:REG?
// say so (-230). *RST, too, has the next setting send all three.
//
// A numeric query of a value not set yet answers 9.91E37, SCPI's
// not-a-number, and queues the error that says why, so that a client reading
// the answer is not left waiting. The module's port and the saved setups are
// interfaces, so that the tests drive the instrument without a port or a
// folder.

#include "registers/loop.h"
#include "registers/setup.h"
#include "registers/wire.h"
#include "scpi/parse.h"
#include "scpi/status.h"

#include <chrono>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lmx::scpi {

// The module's port as the instrument sees it: where the commands go, what
// the module holds, and what still waits for the wire.
class ModulePort {
public:
    virtual ~ModulePort() = default;
    // Nothing when a line can go out now; otherwise what the link reports.
    [[nodiscard]] virtual std::optional<std::string> unavailable() const = 0;
    // Hands the command's line to the port; the error says why not.
    [[nodiscard]] virtual std::expected<void, std::string> send(Command command,
                                                                std::string_view text = {}) = 0;
    // The register text last sent for R, N or F.
    [[nodiscard]] virtual std::optional<std::string> held(Command command) const = 0;
    // True when every line handed over has left the port.
    [[nodiscard]] virtual bool drained() const = 0;
    // Calls `call` each time the port has drained after lines were handed
    // over, until forgotten; what waits for the wire (*OPC?, *WAI) waits for
    // this. The id is for forgetDrained().
    [[nodiscard]] std::size_t whenDrained(std::function<void()> call);
    void forgetDrained(std::size_t id);
    // Bytes handed over that the port has not taken yet, and for how long it
    // has taken none of them (zero while nothing waits).
    struct Backlog {
        std::size_t waitingBytes = 0;
        std::chrono::milliseconds stalled{0};
    };
    [[nodiscard]] virtual Backlog backlog() = 0;
    // The module's device path; empty when none is open.
    [[nodiscard]] virtual std::string device() const = 0;

protected:
    // The port tells everyone who asked that it has drained.
    void reportDrained();

private:
    std::map<std::size_t, std::function<void()>> m_onDrained;
    std::size_t m_nextListener = 0;
};

// The saved setups.
class SetupBook {
public:
    virtual ~SetupBook() = default;
    [[nodiscard]] virtual std::vector<std::string> names() const = 0;
    // The setup saved under the name; the error says why there is none.
    [[nodiscard]] virtual std::expected<Setup, std::string> find(std::string_view name) const = 0;
};

// A book with nothing in it.
class EmptySetupBook final : public SetupBook {
public:
    [[nodiscard]] std::vector<std::string> names() const override { return {}; }
    [[nodiscard]] std::expected<Setup, std::string> find(std::string_view name) const override;
};

// The module's loop (registers/loop.h), read when a loop query asks for it.
class LoopBook {
public:
    virtual ~LoopBook() = default;
    // The description; the error says why there is none.
    [[nodiscard]] virtual std::expected<LoopDescription, std::string> loop() const = 0;
};

// No loop described.
class NoLoopBook final : public LoopBook {
public:
    [[nodiscard]] std::expected<LoopDescription, std::string> loop() const override;
};

struct LineResult {
    std::optional<std::string> reply; // without its LF; nothing when no query answered
    bool waitForWire = false;         // *OPC? or *WAI: hold the reply until the wire is empty
    // Where *OPC?'s "1" stands in the reply, for a wait that ends without
    // the wire emptying.
    std::optional<std::size_t> completionAt;
};

// What a header takes after it: one parameter, nothing, or one at most.
enum class Takes { Nothing, One, Optional };

class Instrument {
public:
    Instrument(ModulePort& port, const SetupBook& book, Chip chip, std::string version);
    // With the module's loop for PLL:LOOP queries (without it they answer -221).
    Instrument(ModulePort& port, const SetupBook& book, const LoopBook& loops, Chip chip,
               std::string version);

    [[nodiscard]] LineResult run(std::string_view line, ClientStatus& client);

    // The module's port came back: what it holds is not known.
    void moduleReturned();

    // A line longer than the input buffer.
    static void overrun(ClientStatus& client);

    // The wire has emptied: what *OPC owed the client.
    static void wireDrained(ClientStatus& client);

    // Whether running the line may hand the wire a line: it holds a command
    // that is neither a query nor a common command (those never send). A
    // line that does not parse sends nothing.
    [[nodiscard]] static bool maySend(std::string_view line);

    // The module has taken none of the waiting bytes for the bound: why, in
    // words; a wait for the wire that ends so puts it in the queue as -240.
    [[nodiscard]] static std::string notTakingData(const ModulePort::Backlog& backlog);
    static void notTakingData(ClientStatus& client, const ModulePort::Backlog& backlog);

    // While set, every command that would send is refused with -240 and this
    // reason, as for a lost port; queries answer as always.
    void refuseSends(std::optional<std::string> why) { m_refuseSends = std::move(why); }

    [[nodiscard]] const Setup& setup() const { return m_setup; }
    [[nodiscard]] ModulePort& port() { return m_port; }

private:
    struct Answer {
        std::optional<std::string> text;
        bool waitForWire = false;
        bool completion = false; // *OPC?'s "1"
    };
    using Handler = Parsed<Answer> (*)(Instrument&, const Unit&, ClientStatus&);
    struct Entry {
        Pattern pattern;
        Handler set = nullptr;
        Handler query = nullptr;
        Takes setTakes = Takes::One;
        Takes queryTakes = Takes::Nothing;
        // It works on the wire: the line's settings before it go out first.
        bool onWire = false;
    };

    [[nodiscard]] const Entry* find(const std::vector<std::string>& nodes) const;
    // Sends what the new setup changes on the wire and keeps it; refuses it
    // with nothing sent and nothing kept.
    [[nodiscard]] Parsed<Answer> apply(const Setup& next);
    // Applies the line's settings so far; a refusal goes in the client's
    // queue and takes the setup back to the one last applied.
    void settle(ClientStatus& client);
    [[nodiscard]] Parsed<Answer> sendLine(Command command);
    // The setup as it is, changed by edit with the value that the command's
    // parameter was read as, to be applied at the line's end; a parameter
    // that does not read is the error, and nothing changes.
    template <class Value, class Edit>
    [[nodiscard]] Parsed<Answer> change(const Parsed<Value>& value, Edit edit) {
        if (!value) {
            return std::unexpected(value.error());
        }
        edit(m_setup, *value);
        m_changed = true;
        return Answer{};
    }
    // 9.91E37 for a query whose value is not there, the reason queued.
    [[nodiscard]] static Answer notANumber(ClientStatus& client, const Refusal& why);
    // The error of a query of what the module holds, once it came back.
    [[nodiscard]] std::optional<Refusal> moduleUnknown() const;
    [[nodiscard]] Parsed<Setting> setting() const;

    // The loop at the setting as it stands, with the box's current; -221 with
    // what is missing when there is no loop, setting or current.
    [[nodiscard]] Parsed<LoopAnalysis> loopAnalysis(const Hop& hop) const;

    // Each setting's and query's handler (instrument.cpp).
    struct Handlers;

    // The reason a line cannot go to the wire now: refused, or the port's own.
    [[nodiscard]] std::optional<std::string> blocked() const;

    ModulePort& m_port;
    std::optional<std::string> m_refuseSends;
    const SetupBook& m_book;
    const LoopBook& m_loops;
    Chip m_defaultChip;
    std::string m_version;
    // The setup with the line's changes so far, and the one last applied.
    Setup m_setup;
    Setup m_applied;
    bool m_changed = false;
    // The next complete setting sends R, N and F whatever was sent before.
    bool m_sendAll = false;
    // The module came back and no complete setting has reached it since.
    bool m_unknown = false;
    std::vector<Entry> m_entries;
};

} // namespace lmx::scpi
