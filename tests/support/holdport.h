// SPDX-License-Identifier: MIT
#pragma once

// Another program holding a port: this test program run again with only its
// helper test, which opens the port through the link and keeps it until its
// standard input closes. A test program that uses it defines the helper test
// once, with LMX_PORT_HOLDER_HELPER(), and links the link library.

#include "link/seriallink.h"
#include "support/child.h"

#include <QCoreApplication>
#include <QProcessEnvironment>
#include <gtest/gtest.h>
#include <iostream>
#include <string>

namespace support {

// The port number the helper opens, handed down in its environment.
inline constexpr const char* kHoldPortVariable = "LMX_TEST_HOLD_PORT";

class PortHolder {
public:
    // Starts the helper on port n, which the link maps as it always does
    // (LMX23X6_COM<n> as this process has it now).
    explicit PortHolder(int n)
        : m_child(QCoreApplication::applicationFilePath(),
                  {QStringLiteral("--gtest_filter=PortHolderHelper.DISABLED_HoldPort"),
                   QStringLiteral("--gtest_also_run_disabled_tests")},
                  environment(n)) {}

    // Whether the helper says it holds the port; what it said when not.
    ::testing::AssertionResult holds() {
        const auto said = [&] {
            return m_child.out().contains("holder: held\n") ||
                   m_child.out().contains("holder: failed");
        };
        m_child.waitUntil(said);
        if (m_child.out().contains("holder: held\n")) {
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << "the helper said: " << m_child.out().toStdString();
    }

    // Lets go of the port: the helper ends, and says whether it ended well.
    bool release() {
        m_child.closeInput();
        return m_child.finish().status == 0;
    }

private:
    static QProcessEnvironment environment(int n) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(kHoldPortVariable), QString::number(n));
        return env;
    }

    Child m_child;
};

// The helper's body: opens the port, says so, and waits for the end of input.
inline void holdPortUntilInputCloses() {
    lmx::SerialLink link;
    const auto opened = link.open(qEnvironmentVariableIntValue(kHoldPortVariable));
    std::cout << "holder: "
              << (opened ? std::string("held") : "failed: " + opened.error().message.toStdString())
              << std::endl;
    std::string ignored;
    std::getline(std::cin, ignored);
}

} // namespace support

// Run only as the child of a PortHolder.
#define LMX_PORT_HOLDER_HELPER()                                                                   \
    TEST(PortHolderHelper, DISABLED_HoldPort) {                                                    \
        ::support::holdPortUntilInputCloses();                                                     \
    }
