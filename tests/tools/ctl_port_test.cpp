// SPDX-License-Identifier: MIT
// lmx23x6ctl --port N takes its device from LMX23X6_COM<N> as the panel does:
// a variable that is set but wrong stops the tool with a message that names
// it, and nothing goes to any other device.

#include "support/pty.h"

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

using support::FakeModule;

TEST(CtlPort, AWrongMappingIsAnErrorThatNamesTheVariable) {
    FakeModule module;
    ASSERT_TRUE(module.ok());
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString dangling = dir.filePath("gone");
    ASSERT_TRUE(QFile::link(dir.filePath("no-such-node"), dangling));

    const struct {
        const char* why;
        QString value;
        const char* said;
    } cases[] = {
        {.why = "set but empty", .value = "", .said = "LMX23X6_COM1 is set but empty"},
        {.why = "a path that does not exist",
         .value = "/dev/lmx23x6-no-such-device",
         .said = "comes from LMX23X6_COM1"},
        {.why = "a link that leads nowhere", .value = dangling, .said = "comes from LMX23X6_COM1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("LMX23X6_COM1", c.value);
        // The module is reachable as port 2, so a fallback would have somewhere to go.
        env.insert("LMX23X6_COM2", module.device());
        QProcess ctl;
        ctl.setProcessEnvironment(env);
        ctl.start(CTL_PATH, {"--port", "1", "--wait", "0", "set", "--fref", "10", "--fcomp", "250",
                             "--fout", "1000"});
        ASSERT_TRUE(ctl.waitForFinished(15000));
        const QByteArray err = ctl.readAllStandardError();
        EXPECT_EQ(ctl.exitCode(), 69) << "no such port or device: " << err.toStdString();
        EXPECT_TRUE(err.contains(c.said)) << err.toStdString();
        EXPECT_TRUE(ctl.readAllStandardOutput().isEmpty());
        EXPECT_TRUE(module.sent(""));
    }
}

} // namespace
