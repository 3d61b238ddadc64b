// SPDX-License-Identifier: MIT
// Each program's manual page against its own --help: every option either
// names is in the other, and so are the keys and signals that drive it.
// (lmx23x6ctl's page is also checked for its commands and exit statuses, in
// ctl_process_test.)

#include "support/child.h"
#include "support/manpage.h"

#include <QFile>
#include <QSet>
#include <QString>
#include <QStringList>
#include <gtest/gtest.h>

namespace {

using support::longOptionsIn;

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
        const auto page = support::manualPageText(QString::fromUtf8(c.page));
        ASSERT_TRUE(page.has_value()) << c.page;
        const QString& man = *page;

        const support::Finished help = support::run(QString::fromUtf8(c.program), {"--help"});
        ASSERT_EQ(help.status, 0) << "--help printed and ended";
        const QString text = QString::fromUtf8(help.out);

        const QSet<QString> helpOptions = longOptionsIn(text);
        const QSet<QString> manOptions = longOptionsIn(man);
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

        const support::Finished version = support::run(QString::fromUtf8(c.program), {"--version"});
        ASSERT_EQ(version.status, 0);
        EXPECT_TRUE(version.out.startsWith(
            QFile::encodeName(QString::fromUtf8(c.program).section('/', -1)) + ' '));
    }
}

} // namespace
