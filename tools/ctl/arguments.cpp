// SPDX-License-Identifier: MIT
#include "arguments.h"

#include <QCommandLineParser>
#include <algorithm>
#include <map>
#include <sstream>

namespace lmx::ctl {

namespace {

constexpr std::string_view kSeeHelp = "; lmx23x6ctl --help shows the usage";

std::unexpected<UsageError> usage(std::string message) {
    return std::unexpected(UsageError{std::move(message)});
}

QString qt(std::string_view text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

std::string local(const QString& text) {
    return text.toLocal8Bit().toStdString();
}

bool contains(const std::vector<Option>& options, Option option) {
    return std::find(options.begin(), options.end(), option) != options.end();
}

std::vector<std::string> wordsOf(std::string_view text) {
    std::vector<std::string> words;
    std::istringstream in{std::string(text)};
    for (std::string word; in >> word;) {
        words.push_back(word);
    }
    return words;
}

// "a, b or c"
std::string listed(const std::vector<std::string>& names) {
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i) {
        text += (i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + names[i];
    }
    return text;
}

// Each first word of a command, once, in the table's order.
std::vector<std::string> topWords(std::span<const CommandRow> commands) {
    std::vector<std::string> names;
    for (const CommandRow& row : commands) {
        const std::string first = wordsOf(row.name).front();
        if (std::find(names.begin(), names.end(), first) == names.end()) {
            names.push_back(first);
        }
    }
    return names;
}

// What Qt cut the line into, in this tool's terms.
struct Given {
    std::vector<std::pair<const OptionRow*, std::string>> options; // in the order given
    std::vector<std::string> words;

    [[nodiscard]] std::size_t count(Option option) const {
        return std::size_t(std::count_if(options.begin(), options.end(), [option](const auto& o) {
            return o.first->option == option;
        }));
    }
};

void addOptions(QCommandLineParser& parser) {
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    for (const OptionRow& row : optionTable()) {
        QStringList names{qt(row.name)};
        if (row.option == Option::Help) {
            names.prepend(QStringLiteral("h"));
        }
        parser.addOption(QCommandLineOption(
            names, QString(), row.takesValue() ? QStringLiteral("value") : QString()));
    }
}

// What QCommandLineParser found wrong, in this tool's words: the parser
// itself says only "Missing value after '--fref'."
std::string tokenError(const QCommandLineParser& parser, const std::vector<std::string>& args) {
    if (const QStringList unknown = parser.unknownOptionNames(); !unknown.isEmpty()) {
        return "unknown option " + quoted("--" + local(unknown.front())) + std::string(kSeeHelp);
    }
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (!arg.starts_with("--")) {
            continue;
        }
        const std::size_t eq = arg.find('=');
        const OptionRow* row = optionNamed(arg.substr(2, eq == std::string::npos ? eq : eq - 2));
        if (row == nullptr) {
            continue;
        }
        if (!row->takesValue() && eq != std::string::npos) {
            return "--" + row->name + " takes no value" + std::string(kSeeHelp);
        }
        if (row->takesValue() && eq == std::string::npos && i + 1 == args.size()) {
            return "--" + row->name + " needs a value" + std::string(kSeeHelp);
        }
    }
    return local(parser.errorText()) + std::string(kSeeHelp);
}

Given givenOf(const QCommandLineParser& parser) {
    Given given;
    // optionNames() lists each occurrence in order; values() each value of a name in order.
    std::map<QString, qsizetype> taken;
    for (const QString& name : parser.optionNames()) {
        const OptionRow* row = optionNamed(local(name));
        const qsizetype index = taken[name]++;
        given.options.emplace_back(row, row->takesValue() ? local(parser.values(name)[index])
                                                          : std::string());
    }
    for (const QString& word : parser.positionalArguments()) {
        given.words.push_back(local(word));
    }
    return given;
}

// The command whose words start the positional words, the longest that does;
// the words after its own are left in `words`.
std::expected<const CommandRow*, UsageError> findCommand(std::span<const CommandRow> commands,
                                                         std::vector<std::string>& words) {
    const std::string use = ": use " + listed(topWords(commands)) + std::string(kSeeHelp);
    if (words.empty()) {
        return usage("no command given" + use);
    }
    const CommandRow* found = nullptr;
    std::size_t foundLength = 0;
    std::vector<std::string> under; // the second words of commands that share the first
    for (const CommandRow& row : commands) {
        const std::vector<std::string> own = wordsOf(row.name);
        if (own.size() > 1 && own.front() == words.front()) {
            under.push_back(own[1]);
        }
        if (own.size() > foundLength && own.size() <= words.size() &&
            std::equal(own.begin(), own.end(), words.begin())) {
            found = &row;
            foundLength = own.size();
        }
    }
    if (found == nullptr && !under.empty()) {
        return usage(words.front() + " needs one of " + listed(under) +
                     (words.size() > 1 ? ", not " + quoted(words[1]) : std::string()) +
                     std::string(kSeeHelp));
    }
    if (found == nullptr) {
        return usage("unknown command " + quoted(words.front()) + use);
    }
    words.erase(words.begin(), words.begin() + std::ptrdiff_t(foundLength));
    return found;
}

// Options that go with the command, each once unless repeatable, those it
// needs all there, and its positional words.
std::expected<void, UsageError> checkForm(const CommandRow& command, const Given& given) {
    for (const auto& [row, value] : given.options) {
        if (!contains(command.allowed, row->option)) {
            return usage("--" + row->name + " does not go with " + command.name +
                         std::string(kSeeHelp));
        }
    }
    for (const OptionRow& row : optionTable()) {
        if (given.count(row.option) > 1 && !contains(command.repeatable, row.option)) {
            return usage("--" + row.name + " is given more than once: give it once");
        }
    }
    const bool fromSetup = given.count(Option::Setup) > 0;
    for (const Option option : command.required) {
        if (given.count(option) == 0 && !(fromSetup && contains(command.broughtBySetup, option))) {
            const OptionRow& row = optionRow(option);
            return usage(command.name + " needs --" + row.name +
                         (row.takesValue() ? " and its value" : "") + std::string(kSeeHelp));
        }
    }
    if (given.words.size() > command.words.size()) {
        return usage("unexpected argument " + quoted(given.words[command.words.size()]) +
                     " after " + command.name + std::string(kSeeHelp));
    }
    for (std::size_t i = given.words.size(); i < command.words.size(); ++i) {
        if (!command.words[i].optional) {
            return usage(command.name + " needs " + command.words[i].name + std::string(kSeeHelp));
        }
    }
    return {};
}

// What no one option can check alone.
std::expected<void, UsageError> checkTogether(const CommandRow& command, const Invocation& inv) {
    if (inv.port && inv.device) {
        return usage("give either --port or --device, not both");
    }
    if (command.needsPort && !inv.port && !inv.device && !inv.dryRun) {
        return usage(command.name + " needs a port: give --port N or --device PATH" +
                     (contains(command.allowed, Option::DryRun)
                          ? ", or --dry-run to print the lines without sending them"
                          : ""));
    }
    return {};
}

} // namespace

std::expected<Invocation, UsageError> parseArguments(const std::vector<std::string>& args) {
    return parseArguments(args, commandTable());
}

std::expected<Invocation, UsageError> parseArguments(const std::vector<std::string>& args,
                                                     std::span<const CommandRow> commands) {
    // Qt tokenises (--x v, --x=v, values that start with '-', "--" ending the
    // options); the tables say what the tokens mean.
    QCommandLineParser parser;
    addOptions(parser);
    QStringList list{QStringLiteral("lmx23x6ctl")};
    for (const std::string& arg : args) {
        list.append(QString::fromLocal8Bit(arg.data(), qsizetype(arg.size())));
    }
    const bool parsed = parser.parse(list);

    // --help and --version win wherever they stand, whatever else is wrong.
    Invocation inv;
    inv.help = parser.isSet(QStringLiteral("help"));
    inv.version = !inv.help && parser.isSet(QStringLiteral("version"));
    if (inv.help || inv.version) {
        return inv;
    }
    if (!parsed) {
        return usage(tokenError(parser, args));
    }

    Given given = givenOf(parser);
    const auto command = findCommand(commands, given.words);
    if (!command) {
        return std::unexpected(command.error());
    }
    if (auto form = checkForm(**command, given); !form) {
        return std::unexpected(form.error());
    }
    inv.verb = (*command)->verb;
    inv.words = given.words;
    for (const auto& [row, value] : given.options) {
        inv.given.push_back(row->option);
        if (auto read = row->read(inv, row->name, value); !read) {
            return std::unexpected(read.error());
        }
    }
    if (auto together = checkTogether(**command, inv); !together) {
        return std::unexpected(together.error());
    }
    return inv;
}

namespace {

constexpr std::size_t kWidth = 79;
constexpr std::size_t kHelpColumn = 20;

// The words filled into lines of at most kWidth characters after `text`,
// each further line starting with `indent` spaces.
std::string filled(const std::vector<std::string>& words, std::string text, std::size_t indent) {
    const std::size_t lastBreak = text.rfind('\n');
    std::size_t lineStart = lastBreak == std::string::npos ? 0 : lastBreak + 1;
    for (const std::string& word : words) {
        bool gap = !text.empty() && text.back() != ' ' && text.back() != '\n';
        const std::size_t length = text.size() - lineStart + (gap ? 1 : 0) + word.size();
        if (length > kWidth && text.size() > lineStart + indent) {
            text += "\n";
            lineStart = text.size();
            text += std::string(indent, ' ');
            gap = false;
        }
        if (gap) {
            text += ' ';
        }
        text += word;
    }
    return text + "\n";
}

// "  --name VALUE    help", the help in its column and filled.
std::string entry(const std::string& left, const std::string& help) {
    const std::string head = "  " + left;
    const std::string start = head.size() + 2 <= kHelpColumn
                                  ? head + std::string(kHelpColumn - head.size(), ' ')
                                  : head + "\n" + std::string(kHelpColumn, ' ');
    return filled(wordsOf(help), start, kHelpColumn);
}

std::string optionText(const OptionRow& row) {
    return "--" + row.name + (row.takesValue() ? " " + row.valueName : "");
}

// "lmx23x6ctl set [PORT] --fref MHZ ... [--json]": the command's words and
// positional words, then the options it needs, then those it allows.
std::string synopsis(const CommandRow& command) {
    std::vector<std::string> words{command.name};
    for (const PositionalWord& word : command.words) {
        words.push_back(word.optional ? "[" + word.name + "]" : word.name);
    }
    if (contains(command.allowed, Option::Port) || contains(command.allowed, Option::Device)) {
        words.emplace_back("[PORT]");
    }
    for (const Option option : command.required) {
        words.push_back(optionText(optionRow(option)));
    }
    for (const OptionRow& row : optionTable()) {
        if (contains(command.allowed, row.option) && !contains(command.required, row.option) &&
            row.option != Option::Port && row.option != Option::Device) {
            words.push_back("[" + optionText(row) + "]" +
                            (contains(command.repeatable, row.option) ? "..." : ""));
        }
    }
    // Each word, such as "[--chip CHIP]", stays whole on its line.
    return filled(words, "  lmx23x6ctl", 13);
}

} // namespace

std::string helpText() {
    std::string text = "Usage:\n";
    for (const CommandRow& command : commandTable()) {
        text += synopsis(command);
    }
    text += "  lmx23x6ctl --help | --version\n"
            "\n"
            "Programs an LMX23x6 synthesizer module from scripts, with the same register\n"
            "arithmetic and the same port handling as the lmx23x6 panel.\n"
            "\n"
            "PORT is one of:\n";
    for (const Option option : {Option::Port, Option::Device}) {
        const OptionRow& row = optionRow(option);
        text += entry(optionText(row), row.help);
    }
    text += "\nCommands:\n";
    for (const CommandRow& command : commandTable()) {
        std::string left = command.name;
        for (const PositionalWord& word : command.words) {
            left += " " + (word.optional ? "[" + word.name + "]" : word.name);
        }
        text += entry(left, command.help);
    }
    text += "\nOptions:\n";
    for (const OptionRow& row : optionTable()) {
        if (row.option != Option::Port && row.option != Option::Device) {
            text += entry(optionText(row), row.help);
        }
    }
    text += R"(
Numbers are plain decimals: an optional sign, digits and at most one '.' with
digits after it. Units are fixed; "10MHz" or "1e3" is refused.

Replies that already wait in the port when it opens, left from an earlier run,
are discarded: only the answers to this run's lines are printed. monitor, which
sends nothing, prints them too.

Exit status: 0 done, 64 usage, 65 the arithmetic cannot be carried, the chip
cannot execute the setting or a file is not a setup, 66 no saved setup of that
name, 69 no such port or device (serve: an address it cannot listen on), 73 a
saved setup would be replaced, 74 port
lost or a write failed, 75 port busy, 77 permission denied, 130 a sweep stopped
by Ctrl-C.
Each but 0 comes with one line on stderr that says what to do; 77 on a device
whose group is no group for serial ports comes with three, the udev rule to
add on a line of its own.

Saved setups are files in $XDG_CONFIG_HOME/lmx23x6/setups
(~/.config/lmx23x6/setups when that is unset), and the module's loop is
$XDG_CONFIG_HOME/lmx23x6/loop.lmxloop beside them.

See lmx23x6ctl(1).
)";
    return text;
}

} // namespace lmx::ctl
