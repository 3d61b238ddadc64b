// SPDX-License-Identifier: MIT
#pragma once

// Tests that need an ordinary user (permission checks mean nothing to root):
// run as root, the test runs itself again in a child process as user nobody
// through setpriv (util-linux), and the child's outcome becomes the test's.

#include <QByteArray>
#include <QList>
#include <QString>
#include <utility>

namespace support {

enum class Where {
    Here,    // this process is not root (or is the child): run the test body
    InChild, // the child ran it and its outcome was recorded: return
    Nowhere, // no way to become another user here: skip, with the reason
};

// `env` is added to the child's environment. `reason` is set for Nowhere.
[[nodiscard]] Where runUnprivileged(QString& reason,
                                    const QList<std::pair<QByteArray, QByteArray>>& env = {});

// True inside the child that runUnprivileged() started.
[[nodiscard]] bool isUnprivilegedChild();

} // namespace support

// The first statement of such a test: the body below it runs unprivileged.
#define LMX_RUN_UNPRIVILEGED(...)                                                                  \
    do {                                                                                           \
        QString lmxWhyNot;                                                                         \
        switch (::support::runUnprivileged(lmxWhyNot __VA_OPT__(, ) __VA_ARGS__)) {                \
        case ::support::Where::Here:                                                               \
            break;                                                                                 \
        case ::support::Where::InChild:                                                            \
            return;                                                                                \
        case ::support::Where::Nowhere:                                                            \
            GTEST_SKIP() << lmxWhyNot.toStdString();                                               \
        }                                                                                          \
    } while (false)
