// SPDX-License-Identifier: MIT
// lmx23x6ctl --port N takes its device from LMX23X6_COM<N> as the panel does:
// a variable that is set but wrong stops the tool with a message that names
// it, and nothing goes to any other device.

#include "support/child.h"
#include "support/pty.h"

#include <QFile>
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
        const support::Finished ctl = support::run(CTL_PATH,
                                                   {"--port", "1", "--wait", "0", "set", "--fref",
                                                    "10", "--fcomp", "250", "--fout", "1000"},
                                                   env);
        EXPECT_EQ(ctl.status, 69) << "no such port or device: " << ctl.err.toStdString();
        EXPECT_TRUE(ctl.err.contains(c.said)) << ctl.err.toStdString();
        EXPECT_TRUE(ctl.out.isEmpty());
        EXPECT_TRUE(module.sent(""));
    }
}

} // namespace
