// SPDX-License-Identifier: MIT
#pragma once

#include "scpi/instrument.h"

#include <map>
#include <string>
#include <vector>

namespace lmx::scpi {

// The port as the instrument sees it: what was handed over, in order.
class FakeModulePort final : public ModulePort {
public:
    [[nodiscard]] std::optional<std::string> unavailable() const override { return lost; }
    // Kept as the lines the port would carry.
    [[nodiscard]] std::expected<void, std::string> send(Command command,
                                                        std::string_view text) override {
        if (lost) {
            return std::unexpected(*lost);
        }
        sent.push_back(commandLine(command, text));
        if (registerIndex(command)) {
            last[letterOf(command)] = std::string(text);
        }
        return {};
    }
    [[nodiscard]] std::optional<std::string> held(Command command) const override {
        const auto it = last.find(letterOf(command));
        return it == last.end() ? std::nullopt : std::optional(it->second);
    }
    [[nodiscard]] bool drained() const override { return empty; }
    [[nodiscard]] Backlog backlog() override { return waiting; }
    [[nodiscard]] std::string device() const override { return device_; }

    // The wire empties, and says so.
    void drain() {
        empty = true;
        reportDrained();
    }

    std::vector<std::string> sent;
    std::map<char, std::string> last;
    std::optional<std::string> lost;
    bool empty = true;
    Backlog waiting;
    std::string device_ = "/dev/ttyUSB0";
};

} // namespace lmx::scpi
