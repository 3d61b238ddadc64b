#pragma once

// The module's end of a serial line for the panel tests: a raw
// pseudo-terminal whose slave is the device the panel opens. The test keeps a
// handle on the slave too, to hold the line toward the module.

#include <QByteArray>
#include <QString>
#include <QTest>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <ostream>
#include <pty.h>
#include <termios.h>
#include <unistd.h>
#include <utility>

// Readable QString values in failure messages.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

class FakeModule {
public:
    FakeModule() {
        if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) {
            return;
        }
        termios raw{};
        tcgetattr(slave_, &raw);
        cfmakeraw(&raw);
        tcsetattr(slave_, TCSANOW, &raw);
        fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
        device_ = QByteArray(ttyname(slave_));
    }
    ~FakeModule() {
        hangUp();
        if (slave_ >= 0) {
            close(slave_);
        }
    }
    FakeModule(const FakeModule&) = delete;
    FakeModule& operator=(const FakeModule&) = delete;

    [[nodiscard]] bool ok() const { return master_ >= 0; }
    [[nodiscard]] const QByteArray& device() const { return device_; }

    // Everything the panel has written since the last look, after letting the
    // event loop run until at least `atLeast` bytes came.
    QByteArray wire(qsizetype atLeast = 0) {
        (void)QTest::qWaitFor(
            [&] {
                drain();
                return received_.size() >= atLeast;
            },
            3000);
        return std::exchange(received_, {});
    }

    // Exactly these bytes went out since the last look.
    ::testing::AssertionResult sent(const QByteArray& expected) {
        const QByteArray got = wire(expected.size());
        if (got == expected) {
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << "wire held \"" << got.toStdString()
                                             << "\", expected \"" << expected.toStdString() << '"';
    }

    // Writes as much of the bytes as the line takes now; returns how much.
    qsizetype offer(const char* bytes, qsizetype size) {
        const ssize_t n = write(master_, bytes, size_t(size));
        return n > 0 ? n : 0;
    }

    void reply(const QByteArray& bytes) {
        ASSERT_EQ(write(master_, bytes.constData(), size_t(bytes.size())), bytes.size());
    }

    // Stops the line toward the module, as a module that sent XOFF does: the
    // panel's writes wait in its own buffer, not in the system's.
    void holdOutput() { ASSERT_EQ(tcflow(slave_, TCOOFF), 0); }

    // Closing the master hangs up the line, as a module switched off does.
    void hangUp() {
        if (master_ >= 0) {
            close(master_);
            master_ = -1;
        }
    }

private:
    void drain() {
        char buffer[4096];
        for (ssize_t n; master_ >= 0 && (n = read(master_, buffer, sizeof buffer)) > 0;) {
            received_.append(buffer, n);
        }
    }

    int master_ = -1;
    int slave_ = -1;
    QByteArray device_;
    QByteArray received_;
};
