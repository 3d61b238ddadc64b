// SPDX-License-Identifier: MIT
#pragma once

// The stand-in's end of the wire: both ends of one raw pseudo-terminal at 9600
// baud, and the symbolic link that names it as udev names an adapter.
//
// The stand-in holds one slave descriptor of its own, so that the panel can
// close and reopen the port without the master reporting a hang-up (EIO) in
// between; closing both ends is an unplug.

#include <optional>
#include <string>

namespace lmx::standin {

class Pty {
public:
    Pty() = default;
    Pty(Pty&& other) noexcept;
    Pty& operator=(Pty&& other) noexcept;
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;
    ~Pty() { close(); }

    // A raw pty at 9600 baud whose master does not block; nullopt after
    // complaining.
    [[nodiscard]] static std::optional<Pty> open();

    [[nodiscard]] bool isOpen() const { return m_master >= 0; }
    [[nodiscard]] int master() const { return m_master; }
    [[nodiscard]] int slave() const { return m_slave; }
    [[nodiscard]] const std::string& device() const { return m_device; }

    // The far end hangs up: the panel's reads end and its node goes once it
    // lets go.
    void close();

private:
    int m_master = -1;
    int m_slave = -1;
    std::string m_device;
};

// Points the link at the device in one step (a new link renamed over the old
// one), so that a watcher never sees a link to the wrong place. Refuses to
// replace anything that is not a symbolic link; false after complaining.
[[nodiscard]] bool placeLink(const std::string& link, const std::string& device);

// Removes the link if it is one; anything else at that path stays.
void removeLink(const std::string& link);

} // namespace lmx::standin
