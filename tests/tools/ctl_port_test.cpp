// SPDX-License-Identifier: MIT
// lmx23x6ctl --port N takes its device from LMX23X6_COM<N> as the panel does:
// a variable that is set but wrong stops the tool with a message that names
// it, and nothing goes to any other device.

#include "support/child.h"
#include "support/ports.h"
#include "support/pty.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <optional>

namespace {

using support::FakeModule;

TEST(CtlPort, AWrongMappingIsAnErrorThatNamesTheVariable) {
    support::MappingTargets to;
    ASSERT_TRUE(to.ok());

    const struct {
        const char* why;
        QString value;
        const char* said;
    } cases[] = {
        {.why = "set but empty", .value = "", .said = "LMX23X6_COM1 is set but empty"},
        {.why = "a path that does not exist",
         .value = to.missing,
         .said = "comes from LMX23X6_COM1"},
        {.why = "a link that leads nowhere",
         .value = to.dangling,
         .said = "comes from LMX23X6_COM1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("LMX23X6_COM1", c.value);
        // The module is reachable as port 2, so a fallback would have somewhere to go.
        env.insert("LMX23X6_COM2", to.module.device());
        const support::Finished ctl = support::run(CTL_PATH,
                                                   {"--port", "1", "--wait", "0", "set", "--fref",
                                                    "10", "--fcomp", "250", "--fout", "1000"},
                                                   env);
        EXPECT_EQ(ctl.status, 69) << "no such port or device: " << ctl.err.toStdString();
        EXPECT_TRUE(ctl.err.contains(c.said)) << ctl.err.toStdString();
        EXPECT_TRUE(ctl.out.isEmpty());
        EXPECT_TRUE(to.module.sent(""));
    }
}

// A relative path is taken from the folder the tool runs in, both when it is
// checked and when it is opened. "pts/<k>" names a link to one module in the
// folder and another module under /dev: only the first may hear anything.
TEST(CtlPort, ARelativePathIsTakenFromTheCurrentFolder) {
    FakeModule here;
    FakeModule underDev;
    ASSERT_TRUE(here.ok() && underDev.ok());
    ASSERT_TRUE(underDev.device().startsWith("/dev/pts/")) << underDev.device().toStdString();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(QDir(dir.path()).mkdir("pts"));
    const QString relative = "pts/" + QFileInfo(underDev.device()).fileName();
    ASSERT_TRUE(QFile::link(here.device(), dir.filePath(relative)));

    const QStringList setting = {"--wait",  "0",   "set",    "--fref", "10",
                                 "--fcomp", "250", "--fout", "1000"};
    const struct {
        const char* why;
        QStringList port;
        std::optional<QString> variable;
    } cases[] = {
        {.why = "--device", .port = {"--device", relative}, .variable = {}},
        {.why = "--device with ./", .port = {"--device", "./" + relative}, .variable = {}},
        {.why = "LMX23X6_COM1", .port = {"--port", "1"}, .variable = relative},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (c.variable) {
            env.insert("LMX23X6_COM1", *c.variable);
        }
        const support::Finished ctl =
            support::run(CTL_PATH, c.port + setting, env, support::kChildGiveUpMs,
                         support::Channels{.folder = dir.path()});
        EXPECT_EQ(ctl.status, 0) << ctl.err.toStdString();
        EXPECT_TRUE(here.sent("R0028\r\nN40FA0\r\nF00020\r\n"));
        EXPECT_TRUE(underDev.sent("")) << "nothing reaches the device under /dev";
    }

    // The list of ports names the device as it is opened.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("LMX23X6_COM1", relative);
    const support::Finished listed = support::run(CTL_PATH, {"ports"}, env, support::kChildGiveUpMs,
                                                  support::Channels{.folder = dir.path()});
    EXPECT_EQ(listed.status, 0) << listed.err.toStdString();
    EXPECT_TRUE(listed.out.contains(
        ("1\t" + QDir(dir.path()).canonicalPath() + "/" + relative).toLocal8Bit()))
        << listed.out.toStdString();
}

} // namespace
