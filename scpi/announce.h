// SPDX-License-Identifier: MIT
#pragma once

// Announces the server over mDNS/DNS-SD through the machine's Avahi daemon,
// so that browsers such as lxi discover -m find it: _scpi-raw._tcp on the raw
// socket's port and _vxi-11._tcp on VXI-11's. Avahi's client runs on the Qt
// event loop (its watches and timeouts are socket notifiers and timers).
//
// Nothing here is needed to serve: without a daemon, or when the name cannot
// be had, it says so through the notice and the server goes on. A name taken
// by another service on the network is replaced by Avahi's alternative
// ("name #2"), as DNS-SD asks.

#include <QHostAddress>
#include <functional>
#include <memory>
#include <string>

namespace lmx::scpi {

class Announcer {
public:
    explicit Announcer(std::function<void(const std::string&)> notice);
    ~Announcer();
    Announcer(const Announcer&) = delete;
    Announcer& operator=(const Announcer&) = delete;

    // Announces the name on the interface that holds the address (every
    // interface for 0.0.0.0 or ::); a loopback address is announced nowhere,
    // since nobody else could reach it. A VXI-11 port of 0: none.
    void announce(const std::string& name, const QHostAddress& address, quint16 rawPort,
                  quint16 vxi11Port);

    struct State;

private:
    std::unique_ptr<State> m_state;
};

} // namespace lmx::scpi
