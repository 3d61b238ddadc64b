// SPDX-License-Identifier: MIT
#pragma once

// lmx23x6ctl run as a script runs it, each test on a configuration folder of
// its own (XDG_CONFIG_HOME), where the tool keeps the setups and the
// module's loop. A fixture derives from it and names the tool's path.

#include "support/child.h"

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <utility>

namespace support {

class CtlHome : public ::testing::Test {
protected:
    explicit CtlHome(QString ctl)
        : m_ctl(std::move(ctl)) {}

    void SetUp() override {
        ASSERT_TRUE(home.isValid());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    }

    // Runs the tool to its end; `input` is all its standard input gets.
    Finished run(const QStringList& args, const QByteArray& input = {}) {
        Child ctl(m_ctl, args, env);
        ctl.write(input);
        ctl.closeInput();
        return ctl.finish();
    }

    QTemporaryDir home;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();

private:
    QString m_ctl;
};

} // namespace support
