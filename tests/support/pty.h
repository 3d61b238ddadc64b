// SPDX-License-Identifier: MIT
#pragma once

// The module's end of a serial line: a raw pseudo-terminal whose slave is the
// device the code under test opens by its path. The test reads what was sent
// from the master and writes replies into it; both directions carry exactly
// the bytes written on the other side. The test keeps a handle on the slave
// too, to look at the line's settings and to hold the line toward the module.

#include "registers/wire.h"

#include <QByteArray>
#include <QString>
#include <gtest/gtest.h>
#include <string_view>

namespace support {

// A command line as bytes for the port, built by the wire.
inline QByteArray wireLine(lmx::Command command, std::string_view payload = {}) {
    return QByteArray::fromStdString(lmx::commandLine(command, payload));
}

class FakeModule {
public:
    FakeModule();
    ~FakeModule();
    FakeModule(const FakeModule&) = delete;
    FakeModule& operator=(const FakeModule&) = delete;

    [[nodiscard]] bool ok() const { return m_master >= 0; }
    // The path to open, e.g. /dev/pts/3.
    [[nodiscard]] const QString& device() const { return m_device; }
    [[nodiscard]] int slave() const { return m_slave; }

    // Everything written to the device since the last look, after running the
    // event loop until at least `atLeast` bytes came or the time was up.
    [[nodiscard]] QByteArray wire(qsizetype atLeast = 0, int timeoutMs = 5000);

    // Exactly these bytes went out since the last look.
    [[nodiscard]] ::testing::AssertionResult sent(const QByteArray& expected);

    // Writes as much of the bytes as the line takes now; returns how much.
    qsizetype offer(const char* bytes, qsizetype size);

    // Writes all of the bytes toward the device.
    void reply(const QByteArray& bytes);

    // Stops the line toward the module, as a module that sent XOFF does: the
    // writer's lines wait in its own buffer, not in the system's.
    void holdOutput();

    // Closing the master hangs up the line, as a module switched off or a
    // pulled adapter does.
    void hangUp();

private:
    void drain();

    int m_master = -1;
    int m_slave = -1;
    QString m_device;
    QByteArray m_received;
};

} // namespace support
