// SPDX-License-Identifier: MIT
// Each program's manual page against its own --help: every option either
// names is in the other, and so are the keys and signals that drive it.
// (lmx23x6ctl's page is also checked for its commands and exit statuses, in
// ctl_process_test.)

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QString>
#include <QStringList>
#include <gtest/gtest.h>

namespace {

QSet<QString> optionsIn(const QString& text) {
    static const QRegularExpression option(QStringLiteral(R"(--[a-z][a-z-]*)"));
    QSet<QString> found;
    for (auto it = option.globalMatch(text); it.hasNext();) {
        found.insert(it.next().captured());
    }
    return found;
}

TEST(ManualPages, NameWhatHelpNamesAndNothingElse) {
    const struct {
        const char* program;
        const char* page;
        QStringList words; // beyond the options, in both
    } cases[] = {
        {.program = PANEL_PATH, .page = PANEL_PAGE, .words = {"LMX23X6_COM"}},
        {.program = CTL_PATH, .page = CTL_PAGE, .words = {"LMX23X6_COM"}},
        {.program = STANDIN_PATH,
         .page = STANDIN_PAGE,
         .words = {"SIGUSR1", "Enter", "Ctrl-C", "Ctrl-D", "lmx2306", "lmx2316", "lmx2326"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        QFile page(QString::fromUtf8(c.page));
        ASSERT_TRUE(page.open(QIODevice::ReadOnly)) << c.page;
        // roff writes a minus as "\-".
        const QString man = QString::fromUtf8(page.readAll()).replace(QStringLiteral("\\-"), "-");

        QProcess help;
        help.start(QString::fromUtf8(c.program), {QStringLiteral("--help")});
        ASSERT_TRUE(help.waitForFinished(10000)) << "--help printed and ended";
        EXPECT_EQ(help.exitCode(), 0);
        const QString text = QString::fromUtf8(help.readAllStandardOutput());

        const QSet<QString> helpOptions = optionsIn(text);
        const QSet<QString> manOptions = optionsIn(man);
        EXPECT_FALSE(helpOptions.isEmpty());
        for (const QString& option : helpOptions - manOptions) {
            ADD_FAILURE() << option.toStdString() << " is in --help but not in the manual page";
        }
        for (const QString& option : manOptions - helpOptions) {
            ADD_FAILURE() << option.toStdString() << " is in the manual page but not in --help";
        }
        for (const QString& word : c.words) {
            EXPECT_TRUE(text.contains(word)) << word.toStdString() << " is missing from --help";
            EXPECT_TRUE(man.contains(word)) << word.toStdString() << " is missing from the page";
        }

        QProcess version;
        version.start(QString::fromUtf8(c.program), {QStringLiteral("--version")});
        ASSERT_TRUE(version.waitForFinished(10000));
        EXPECT_EQ(version.exitCode(), 0);
        EXPECT_TRUE(version.readAllStandardOutput().startsWith(
            QFile::encodeName(QString::fromUtf8(c.program).section('/', -1)) + ' '));
    }
}

} // namespace
