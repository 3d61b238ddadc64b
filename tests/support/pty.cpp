// SPDX-License-Identifier: MIT
#include "support/pty.h"

#include <QTest>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>
#include <utility>

namespace support {

FakeModule::FakeModule() {
    if (::openpty(&m_master, &m_slave, nullptr, nullptr, nullptr) != 0) {
        ADD_FAILURE() << "openpty: " << std::strerror(errno);
        m_master = m_slave = -1;
        return;
    }
    // Master and slave share one set of line settings.
    termios raw{};
    ::tcgetattr(m_slave, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(m_slave, TCSANOW, &raw);
    ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
    // A child process that inherited the master would keep the line up after
    // hangUp().
    for (const int fd : {m_master, m_slave}) {
        ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
    }
    m_device = QString::fromLocal8Bit(::ttyname(m_slave));
}

FakeModule::~FakeModule() {
    hangUp();
    if (m_slave >= 0) {
        ::close(m_slave);
    }
}

QByteArray FakeModule::wire(qsizetype atLeast, int timeoutMs) {
    (void)QTest::qWaitFor(
        [&] {
            drain();
            return m_received.size() >= atLeast;
        },
        timeoutMs);
    return std::exchange(m_received, {});
}

::testing::AssertionResult FakeModule::sent(const QByteArray& expected) {
    const QByteArray got = wire(expected.size());
    if (got == expected) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "wire held \"" << got.toStdString() << "\", expected \""
                                         << expected.toStdString() << '"';
}

qsizetype FakeModule::offer(const char* bytes, qsizetype size) {
    const ssize_t n = ::write(m_master, bytes, size_t(size));
    return n > 0 ? n : 0;
}

void FakeModule::reply(const QByteArray& bytes) {
    ASSERT_EQ(::write(m_master, bytes.constData(), size_t(bytes.size())), bytes.size());
}

void FakeModule::holdOutput() {
    ASSERT_EQ(::tcflow(m_slave, TCOOFF), 0);
}

void FakeModule::hangUp() {
    if (m_master >= 0) {
        ::close(m_master);
        m_master = -1;
    }
}

void FakeModule::drain() {
    char buffer[4096];
    for (ssize_t n; m_master >= 0 && (n = ::read(m_master, buffer, sizeof buffer)) > 0;) {
        m_received.append(buffer, n);
    }
}

} // namespace support
