// SPDX-License-Identifier: MIT
// The tests' main: one QApplication for the whole run. Every warning Qt gives
// while a test runs fails that test (but the offscreen platform's own), so that a fault Qt only
// grumbles about (an invalid model index, a connect to a missing signal) shows up in a test rather
// than in an operator's terminal.

#include <QApplication>
#include <QString>
#include <gtest/gtest.h>

namespace {

QtMessageHandler g_previous = nullptr;

// What the offscreen platform and a test machine's environment say about
// themselves, whatever the code under test does.
bool fromTheTestPlatform(const QString& message) {
    return message.startsWith(QLatin1String("This plugin does not support")) ||
           message.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR not set"));
}

void failOnWarning(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    g_previous(type, context, message);
    if ((type == QtWarningMsg || type == QtCriticalMsg || type == QtFatalMsg) &&
        !fromTheTestPlatform(message)) {
        ADD_FAILURE() << "Qt warned (" << (context.category ? context.category : "default")
                      << "): " << message.toStdString();
    }
}

} // namespace

int main(int argc, char** argv) {
    g_previous = qInstallMessageHandler(failOnWarning);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
