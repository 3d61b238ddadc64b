// SPDX-License-Identifier: MIT
#include "support/unprivileged.h"

#include "support/child.h"

#include <QCoreApplication>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <gtest/gtest.h>
#include <iostream>
#include <unistd.h>

namespace support {

namespace {

const char* const childMark = "LMX_TEST_UNPRIVILEGED_CHILD";

} // namespace

bool isUnprivilegedChild() {
    return qEnvironmentVariableIsSet(childMark);
}

Where runUnprivileged(QString& reason, const QList<std::pair<QByteArray, QByteArray>>& env) {
    if (isUnprivilegedChild() || ::geteuid() != 0)
        return Where::Here;
    const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
    if (setpriv.isEmpty()) {
        reason = QStringLiteral("running as root and setpriv (util-linux) is missing, so the test "
                                "cannot run as an ordinary user");
        return Where::Nowhere;
    }
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const QString filter =
        QStringLiteral("--gtest_filter=%1.%2")
            .arg(QString::fromLatin1(test->test_suite_name()), QString::fromLatin1(test->name()));
    QProcessEnvironment childEnv = QProcessEnvironment::systemEnvironment();
    childEnv.insert(QString::fromLatin1(childMark), QStringLiteral("1"));
    for (const auto& [name, value] : env)
        childEnv.insert(QString::fromLocal8Bit(name), QString::fromLocal8Bit(value));

    Child child(setpriv,
                {QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=nogroup"),
                 QStringLiteral("--clear-groups"), QStringLiteral("--"),
                 QCoreApplication::applicationFilePath(), filter},
                childEnv, Channels{.input = {}, .errorsInOutput = true});
    const Finished done = child.finish(120000);
    const QByteArray& output = done.out;
    if (done.status < 0) {
        ADD_FAILURE() << "the unprivileged run did not end well:\n" << output.toStdString();
        return Where::InChild;
    }
    const bool passed = done.status == 0 && output.contains("[  PASSED  ] 1 test.");
    if (!passed || output.contains("[  SKIPPED ]"))
        ADD_FAILURE() << "the run as user nobody did not pass:\n" << output.toStdString();
    else
        std::cout << "(ran as user nobody through setpriv)\n";
    return Where::InChild;
}

} // namespace support
