// SPDX-License-Identifier: MIT
// The panel's own command line: --help and --version print and end without a
// display (so they cannot have opened a window); anything else that is no
// option of Qt's is refused before the window appears.

#include "support/child.h"

#include <QProcessEnvironment>
#include <QRegularExpression>
#include <gtest/gtest.h>

namespace {

TEST(PanelOptions, HelpAndVersionPrintAndEndWithoutAWindow) {
    const struct {
        const char* why;
        QStringList args;
        bool display; // an offscreen one; without, a window could not open at all
        int status;
        QString out; // a pattern the output matches
        QString err{};
    } cases[] = {
        {.why = "--help",
         .args = {"--help"},
         .display = false,
         .status = 0,
         .out = R"(^Usage: lmx23x6 \[--help \| --version\]\n[\s\S]*--version[\s\S]*LMX23X6_COM)"},
        {.why = "-h", .args = {"-h"}, .display = false, .status = 0, .out = "^Usage: lmx23x6 "},
        {.why = "--version",
         .args = {"--version"},
         .display = false,
         .status = 0,
         .out = R"(^lmx23x6 \d+\.\d+\.\d+\S*\n$)"},
        {.why = "--version after one of Qt's options",
         .args = {"-reverse", "--version"},
         .display = false,
         .status = 0,
         .out = R"(^lmx23x6 \d)"},
        {.why = "an unknown option",
         .args = {"--bogus"},
         .display = true,
         .status = 64,
         .out = "^$",
         .err = "bogus.*see lmx23x6 --help"},
        {.why = "an argument the panel takes none of",
         .args = {"1"},
         .display = true,
         .status = 64,
         .out = "^$",
         .err = "unexpected argument \"1\""},
        // Without a display Qt would abort once asked for one: these end first.
        {.why = "an unknown option, without a display",
         .args = {"--bogus"},
         .display = false,
         .status = 64,
         .out = "^$",
         .err = "^lmx23x6: Unknown option 'bogus'\\. \\(see lmx23x6 --help\\)\n$"},
        {.why = "an argument, without a display",
         .args = {"-reverse", "1"},
         .display = false,
         .status = 64,
         .out = "^$",
         .err = "^lmx23x6: unexpected argument \"1\""},
        {.why = "one of Qt's options without its value",
         .args = {"-reverse", "-platform"},
         .display = false,
         .status = 64,
         .out = "^$",
         .err = "^lmx23x6: Qt's option -platform needs a value"},
        {.why = "--help after one of Qt's options, with its value after =",
         .args = {"--platform=offscreen", "--help"},
         .display = false,
         .status = 0,
         .out = "^Usage: lmx23x6 "},
        // Qt takes every form here but X11's -display and -nograb, which it
        // leaves on the offscreen platform (given in a form Qt does not read
        // by itself) and ignores there; only --bogus, no option of Qt's at
        // all, is refused.
        {.why = "Qt's options in each form Qt reads, and X11's elsewhere",
         .args = {"--platform=offscreen", "-reverse", "--style", "Fusion", "-style=Fusion",
                  "-qwindowgeometry", "300x200+0+0", "--qwindowtitle=x", "-session", "s1",
                  "-display", ":99", "-nograb", "--bogus"},
         .display = false,
         .status = 64,
         .out = "^$",
         .err = "^lmx23x6: Unknown option 'bogus'\\. \\(see lmx23x6 --help\\)\n$"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
            env.remove(name);
        }
        if (c.display) {
            env.insert("QT_QPA_PLATFORM", "offscreen");
        }
        const support::Finished panel = support::run(PANEL_PATH, c.args, env);
        const QString out = QString::fromLocal8Bit(panel.out);
        const QString err = QString::fromLocal8Bit(panel.err);
        EXPECT_EQ(panel.status, c.status) << "it ended by itself: " << err.toStdString();
        EXPECT_TRUE(QRegularExpression(c.out).match(out).hasMatch()) << out.toStdString();
        if (!c.err.isEmpty()) {
            EXPECT_TRUE(QRegularExpression(c.err).match(err).hasMatch()) << err.toStdString();
        }
    }
}

// X11's own options on another platform start the panel, as any Qt program
// takes them, rather than ending it.
TEST(PanelOptions, X11sOptionsElsewhereStartThePanel) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        env.remove(name);
    }
    support::Child panel(PANEL_PATH, {"-platform", "offscreen", "-nograb", "-display", ":99"}, env,
                         support::Channels{.input = {}, .errorsInOutput = true, .folder = {}});
    // Refused, it would end at once; started, it runs until it is stopped.
    (void)panel.waitUntil([] { return false; }, 1500);
    EXPECT_TRUE(panel.running()) << panel.out().toStdString();
    EXPECT_FALSE(panel.out().contains("Unknown option")) << panel.out().toStdString();
}

} // namespace
