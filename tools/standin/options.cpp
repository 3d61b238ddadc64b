// SPDX-License-Identifier: MIT
#include "options.h"

#include "common/numbers.h"
#include "link/portmap.h"
#include "lmx_version.h"
#include "say.h"

#include <QCommandLineParser>
#include <cstdio>
#include <vector>

namespace lmx::standin {

namespace {

// "lmx2306, lmx2316 or lmx2326": the parts a module can carry ("any" is a
// choice for the panel and the tool, not a part).
std::string partNames() {
    std::vector<std::string_view> parts;
    for (const Chip chip : kChips) {
        if (chip != Chip::Any) {
            parts.push_back(chipName(chip));
        }
    }
    std::string text;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        text += (i == 0 ? "" : i + 1 == parts.size() ? " or " : ", ") + std::string(parts[i]);
    }
    return text;
}

} // namespace

std::string usageText() {
    return "Usage: lmx23x6-standin [--fref MHz] [--no-reply] [--link PATH] [--away MS]\n"
           "                       [--chip CHIP] [--publish FILE]\n"
           "\n"
           "Stands in for an LMX23x6 synthesizer module: opens a pseudo-terminal,\n"
           "prints the command that starts the panel on it, then prints each command\n"
           "line received with the time and the value it carries, and answers it\n"
           "with a short OK or ERR text.\n"
           "\n"
           "  --fref MHz   reference frequency; with it the output frequency that the\n"
           "               received R and N give (Fref / R * N) is printed\n"
           "  --no-reply   answer nothing, like a module that stays silent\n"
           "  --link PATH  keep a symbolic link to the pseudo-terminal at PATH, as\n"
           "               udev keeps /dev/serial/by-id names; the panel is then\n"
           "               started on PATH\n"
           "  --away MS    how long an unplugged stand-in stays away (default 1500)\n"
           "  --chip CHIP  model the part: " +
           partNames() +
           "; for each R\n"
           "               and N line, print B and A and the output it locks to, or\n"
           "               every rule of the part that the setting breaks\n"
           "  --publish FILE  write the output it locks to (with --fref) to FILE\n"
           "               on each change, for the synthetic SDR (lmx23x6synth) to play\n"
           "  --help       this text\n"
           "  --version    the version\n"
           "\n"
           "SIGUSR1, or Enter when the input is a terminal, unplugs it: the\n"
           "pseudo-terminal closes and, after --away milliseconds, a new one appears\n"
           "(behind the same link). End of input (Ctrl-D) leaves SIGUSR1 alone to\n"
           "unplug it. Ctrl-C ends it.\n"
           "\n"
           "Exit status: 0 stopped by Ctrl-C (or SIGTERM, SIGHUP), 1 no pseudo-terminal,\n"
           "no link or a failed read, 2 a bad option or value.\n";
}

std::expected<Options, ExitStatus> parseOptions(int argc, char** argv) {
    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, QString());
    const QCommandLineOption version(QStringLiteral("version"), QString());
    const QCommandLineOption noReply(QStringLiteral("no-reply"), QString());
    const QCommandLineOption fref(QStringLiteral("fref"), QString(), QStringLiteral("MHz"));
    const QCommandLineOption link(QStringLiteral("link"), QString(), QStringLiteral("PATH"));
    const QCommandLineOption away(QStringLiteral("away"), QString(), QStringLiteral("MS"));
    const QCommandLineOption chip(QStringLiteral("chip"), QString(), QStringLiteral("CHIP"));
    const QCommandLineOption publish(QStringLiteral("publish"), QString(), QStringLiteral("FILE"));
    parser.addOptions({help, version, noReply, fref, link, away, chip, publish});
    QStringList args;
    for (int i = 0; i < argc; ++i) {
        args.append(QString::fromLocal8Bit(argv[i]));
    }
    const bool parsed = parser.parse(args);
    const auto refuse = [](const std::string& why) {
        complain(why);
        return std::unexpected(kExitUsage);
    };
    if (parser.isSet(help)) {
        std::fputs(usageText().c_str(), stdout);
        return std::unexpected(kExitOk);
    }
    if (parser.isSet(version)) {
        std::puts("lmx23x6-standin " LMX_VERSION);
        return std::unexpected(kExitOk);
    }
    if (!parsed) {
        // In the words the stand-in has always used; Qt's own is the fallback.
        const QStringList unknown = parser.unknownOptionNames();
        const QString last = args.back();
        if (!unknown.isEmpty()) {
            return refuse("unknown option \"--" + unknown.front().toStdString() +
                          "\" (see --help)");
        }
        if (last == "--fref" || last == "--link" || last == "--away" || last == "--chip" ||
            last == "--publish") {
            return refuse(last.toStdString() + " needs a value");
        }
        return refuse(parser.errorText().toStdString() + " (see --help)");
    }
    if (!parser.positionalArguments().isEmpty()) {
        return refuse("unexpected argument \"" +
                      parser.positionalArguments().front().toStdString() + "\" (see --help)");
    }
    for (const QCommandLineOption* once : {&fref, &link, &away, &chip, &publish}) {
        if (parser.values(*once).size() > 1) {
            return refuse("--" + once->names().front().toStdString() +
                          " is given more than once: give it once");
        }
    }

    Options options;
    options.reply = !parser.isSet(noReply);
    if (parser.isSet(fref)) {
        const auto mhz = tools::strictNumber("fref", parser.value(fref).toStdString());
        if (!mhz) {
            return refuse(mhz.error().message);
        }
        if (*mhz <= 0) {
            return refuse("--fref needs a positive number of MHz, not \"" +
                          parser.value(fref).toStdString() + "\"");
        }
        options.frefMHz = *mhz;
    }
    if (parser.isSet(link)) {
        if (parser.value(link).isEmpty()) {
            return refuse("--link needs a path");
        }
        // Absolute, so that the LMX23X6_COM1 it offers holds from any folder.
        options.link = absoluteDevicePath(parser.value(link)).toLocal8Bit().toStdString();
    }
    if (parser.isSet(away)) {
        const auto ms = tools::strictWhole("away", parser.value(away).toStdString(), 0,
                                           24 * 60 * 60 * 1000, "milliseconds");
        if (!ms) {
            return refuse(ms.error().message);
        }
        options.away = std::chrono::milliseconds(*ms);
    }
    if (parser.isSet(chip)) {
        const std::string name = parser.value(chip).toStdString();
        const auto part = chipByName(name);
        // A module carries one part; "any" is a choice for the panel and the tool.
        if (!part || *part == Chip::Any) {
            return refuse("--chip takes " + partNames() + ", not \"" + name + "\"");
        }
        options.chip = *part;
    }
    if (parser.isSet(publish)) {
        options.publish = parser.value(publish).toLocal8Bit().toStdString();
    }
    return options;
}

} // namespace lmx::standin
