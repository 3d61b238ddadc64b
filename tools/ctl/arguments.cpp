// SPDX-License-Identifier: MIT
#include "arguments.h"

#include "common/numbers.h"

#include <QCommandLineParser>
#include <algorithm>
#include <array>
#include <cmath>
#include <map>

namespace lmx::ctl {

namespace {

constexpr std::string_view kSeeHelp = "; lmx23x6ctl --help shows the usage";

struct OptionForm {
    std::string_view name;
    bool takesValue;
};

constexpr std::array kOptions{
    OptionForm{"port", true},   OptionForm{"device", true},       OptionForm{"dry-run", false},
    OptionForm{"wait", true},   OptionForm{"json", false},        OptionForm{"fref", true},
    OptionForm{"fcomp", true},  OptionForm{"fout", true},         OptionForm{"charge-pump", true},
    OptionForm{"ld-pin", true}, OptionForm{"negative-pd", false}, OptionForm{"update", false},
    OptionForm{"store", false}, OptionForm{"from", true},         OptionForm{"to", true},
    OptionForm{"step", true},   OptionForm{"dwell", true},        OptionForm{"chip", true},
    OptionForm{"force", false},
};

// The option of that name, or kOptions.end().
auto findOption(std::string_view name) {
    return std::find_if(kOptions.begin(), kOptions.end(),
                        [&](const OptionForm& o) { return o.name == name; });
}

struct CommandForm {
    Command command;
    std::string_view name;
    std::vector<std::string_view> allowed;
    std::vector<std::string_view> required;
    // Whether the command talks to a module and so needs a port.
    bool needsPort;
};

const std::array<CommandForm, 5>& commands() {
    static const std::array<CommandForm, 5> forms{{
        {Command::Ports, "ports", {}, {}, false},
        {Command::Set,
         "set",
         {"port", "device", "dry-run", "wait", "json", "fref", "fcomp", "fout", "charge-pump",
          "ld-pin", "negative-pd", "update", "store", "chip", "force"},
         {"fref", "fcomp", "fout"},
         true},
        {Command::Plan, "plan", {"fref", "fout", "fcomp", "json", "chip"}, {"fref", "fout"}, false},
        {Command::Sweep,
         "sweep",
         {"port", "device", "dry-run", "fref", "fcomp", "from", "to", "step", "dwell",
          "charge-pump", "update", "chip", "force"},
         {"fref", "fcomp", "from", "to", "step", "dwell"},
         true},
        {Command::Monitor, "monitor", {"port", "device"}, {}, true},
    }};
    return forms;
}

std::unexpected<UsageError> usage(std::string message) {
    return std::unexpected(UsageError{std::move(message)});
}

} // namespace

std::expected<SweepSteps, UsageError> sweepSteps(double fromMHz, double toMHz, double stepMHz) {
    if (stepMHz == 0) {
        return usage("--step must not be 0: give the distance between outputs, negative to sweep "
                     "downwards");
    }
    const double span = (toMHz - fromMHz) / stepMHz;
    if (!std::isfinite(span)) {
        return usage("--from, --to and --step give no finite number of steps");
    }
    // Each output is from + i * step; a `to` that this reaches within rounding
    // counts as reached.
    const double nearest = std::nearbyint(span);
    const bool endsOnTo = std::fabs(span - nearest) <= 1e-9 * std::max(1.0, std::fabs(span));
    const double last = endsOnTo ? nearest : std::floor(span);
    if (last < 0) {
        return usage("--step " + numberText(stepMHz) + " goes away from --to: from " +
                     numberText(fromMHz) + " MHz its steps never reach " + numberText(toMHz) +
                     " MHz; turn the sign of --step");
    }
    // Beyond this, from + i * step stops telling one output from the next.
    if (last >= 9.0e15) {
        return usage("--from, --to and --step give too many steps; use a larger --step");
    }
    return SweepSteps{fromMHz, toMHz, stepMHz, static_cast<std::int64_t>(last) + 1, endsOnTo};
}

double sweepOutput(const SweepSteps& steps, std::int64_t i) {
    if (steps.endsOnTo && i == steps.count - 1) {
        return steps.toMHz;
    }
    return steps.fromMHz + static_cast<double>(i) * steps.stepMHz;
}

namespace {

// What QCommandLineParser found wrong, in this tool's words: the parser
// itself says only "Missing value after '--fref'."
std::string tokenError(const QCommandLineParser& parser, const std::vector<std::string>& args) {
    if (const QStringList unknown = parser.unknownOptionNames(); !unknown.isEmpty()) {
        return "unknown option " + quoted("--" + unknown.front().toStdString()) +
               std::string(kSeeHelp);
    }
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (!arg.starts_with("--")) {
            continue;
        }
        const std::size_t eq = arg.find('=');
        const auto option = findOption(arg.substr(2, eq == std::string::npos ? eq : eq - 2));
        if (option == kOptions.end()) {
            continue;
        }
        if (!option->takesValue && eq != std::string::npos) {
            return "--" + std::string(option->name) + " takes no value" + std::string(kSeeHelp);
        }
        if (option->takesValue && eq == std::string::npos && i + 1 == args.size()) {
            return "--" + std::string(option->name) + " needs a value" + std::string(kSeeHelp);
        }
    }
    return parser.errorText().toStdString() + std::string(kSeeHelp);
}

} // namespace

std::expected<Invocation, UsageError> parseArguments(const std::vector<std::string>& args) {
    // Qt tokenises (--x v, --x=v, values that start with '-', "--" ending the
    // options); the command forms and the numbers are read here.
    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    for (const OptionForm& option : kOptions) {
        parser.addOption(
            QCommandLineOption(QString::fromUtf8(option.name.data(), qsizetype(option.name.size())),
                               QString(), option.takesValue ? QStringLiteral("value") : QString()));
    }
    parser.addOption(QCommandLineOption({QStringLiteral("h"), QStringLiteral("help")}, QString()));
    parser.addOption(QCommandLineOption(QStringLiteral("version"), QString()));
    QStringList list{QStringLiteral("lmx23x6ctl")};
    for (const std::string& arg : args) {
        list.append(QString::fromLocal8Bit(arg.data(), qsizetype(arg.size())));
    }
    const bool parsed = parser.parse(list);

    Invocation inv;
    if (parser.isSet(QStringLiteral("help"))) {
        inv.help = true;
        return inv;
    }
    if (parser.isSet(QStringLiteral("version"))) {
        inv.version = true;
        return inv;
    }
    if (!parsed) {
        return usage(tokenError(parser, args));
    }

    std::map<std::string, std::vector<std::string>, std::less<>> given;
    std::vector<std::string> order;
    for (const QString& name : parser.optionNames()) {
        order.push_back(name.toStdString());
    }
    for (const OptionForm& option : kOptions) {
        const QString name = QString::fromUtf8(option.name.data(), qsizetype(option.name.size()));
        if (!parser.isSet(name)) {
            continue;
        }
        std::vector<std::string>& values = given[std::string(option.name)];
        if (option.takesValue) {
            for (const QString& value : parser.values(name)) {
                values.push_back(value.toLocal8Bit().toStdString());
            }
        } else {
            values.resize(std::size_t(std::count(order.begin(), order.end(), option.name)));
        }
    }

    const QStringList words = parser.positionalArguments();
    const CommandForm* command = nullptr;
    if (!words.isEmpty()) {
        const std::string word = words.front().toLocal8Bit().toStdString();
        const auto& forms = commands();
        const auto found = std::find_if(forms.begin(), forms.end(),
                                        [&](const CommandForm& c) { return c.name == word; });
        if (found == forms.end()) {
            return usage("unknown command " + quoted(word) +
                         ": use ports, set, plan, sweep or monitor" + std::string(kSeeHelp));
        }
        command = &*found;
        inv.command = found->command;
        if (words.size() > 1) {
            return usage("unexpected argument " + quoted(words[1].toLocal8Bit().toStdString()) +
                         " after " + std::string(command->name) + std::string(kSeeHelp));
        }
    }

    if (command == nullptr) {
        return usage("no command given: use ports, set, plan, sweep or monitor" +
                     std::string(kSeeHelp));
    }

    for (const std::string& name : order) {
        if (std::find(command->allowed.begin(), command->allowed.end(), name) ==
            command->allowed.end()) {
            return usage("--" + name + " does not go with " + std::string(command->name) +
                         std::string(kSeeHelp));
        }
    }
    for (const auto& [name, values] : given) {
        if (values.size() > 1 && !(command->command == Command::Plan && name == "fcomp")) {
            return usage("--" + name + " is given more than once: give it once");
        }
    }
    for (const std::string_view name : command->required) {
        if (!given.contains(name)) {
            const auto option = findOption(name);
            return usage(std::string(command->name) + " needs --" + std::string(name) +
                         (option->takesValue ? " and its value" : "") + std::string(kSeeHelp));
        }
    }

    const auto text = [&](std::string_view name) -> const std::string& {
        return given.find(name)->second.front();
    };
    const auto number = [&](std::string_view name, double& into) -> std::optional<UsageError> {
        if (!given.contains(name)) {
            return std::nullopt;
        }
        const auto value = strictNumber(name, text(name));
        if (!value) {
            return value.error();
        }
        into = *value;
        return std::nullopt;
    };

    for (const auto& [name, into] : {std::pair<std::string_view, double*>{"fref", &inv.frefMHz},
                                     {"fout", &inv.foutMHz},
                                     {"from", &inv.fromMHz},
                                     {"to", &inv.toMHz},
                                     {"step", &inv.stepMHz}}) {
        if (auto error = number(name, *into)) {
            return std::unexpected(*error);
        }
    }
    if (given.contains("fcomp")) {
        for (const std::string& value : given.find("fcomp")->second) {
            const auto kHz = strictNumber("fcomp", value);
            if (!kHz) {
                return std::unexpected(kHz.error());
            }
            inv.fcompsKHz.push_back(*kHz);
        }
    }
    if (given.contains("port")) {
        const auto port = strictWhole("port", text("port"), 1, 32767, "the panel's port numbers");
        if (!port) {
            return usage(port.error().message +
                         " (port 0 keeps the panel offline; here, --dry-run prints the lines "
                         "without a port)");
        }
        inv.port = *port;
    }
    if (given.contains("device")) {
        if (inv.port) {
            return usage("give either --port or --device, not both");
        }
        if (text("device").empty()) {
            return usage("--device needs the path of a serial device, such as /dev/ttyUSB0");
        }
        inv.device = text("device");
    }
    if (given.contains("wait")) {
        const auto ms = strictWhole("wait", text("wait"), 0, 86400000, "milliseconds");
        if (!ms) {
            return std::unexpected(ms.error());
        }
        inv.waitMs = *ms;
    }
    if (given.contains("dwell")) {
        const auto ms = strictWhole("dwell", text("dwell"), 0, 86400000, "milliseconds");
        if (!ms) {
            return std::unexpected(ms.error());
        }
        // A shorter step would queue in the driver while its stamp claims it
        // had been sent.
        if (*ms < kMinDwellMs) {
            return usage("--dwell " + text("dwell") +
                         " is shorter than one N line takes on the wire (8 characters of 10 bits "
                         "at 9600 baud, 8.33 ms): give " +
                         std::to_string(kMinDwellMs) + " or more");
        }
        inv.dwellMs = *ms;
    }
    if (given.contains("chip")) {
        const auto chip = chipByName(text("chip"));
        if (!chip) {
            return usage("--chip takes " + chipNames(", ") + ", not " + quoted(text("chip")));
        }
        inv.chip = *chip;
    }
    if (given.contains("charge-pump")) {
        const std::string& value = text("charge-pump");
        if (value != "on" && value != "off") {
            return usage("--charge-pump takes on or off, not " + quoted(value));
        }
        inv.chargePump = value == "on";
    }
    if (given.contains("ld-pin")) {
        const std::string& value = text("ld-pin");
        if (value == "none") {
            inv.ldPin = LdPin::None;
        } else if (value == "rdiv") {
            inv.ldPin = LdPin::Rdiv;
        } else if (value == "ndiv") {
            inv.ldPin = LdPin::Ndiv;
        } else if (value == "dld") {
            inv.ldPin = LdPin::DigLockDet;
        } else {
            return usage("--ld-pin takes none, rdiv, ndiv or dld, not " + quoted(value));
        }
    }
    inv.dryRun = given.contains("dry-run");
    inv.json = given.contains("json");
    inv.negativePhaseDetector = given.contains("negative-pd");
    inv.update = given.contains("update");
    inv.store = given.contains("store");
    inv.force = given.contains("force");

    if (command->needsPort && !inv.port && !inv.device && !inv.dryRun) {
        if (inv.command == Command::Monitor) {
            return usage("monitor needs a port: give --port N or --device PATH");
        }
        return usage(std::string(command->name) +
                     " needs a port: give --port N or --device PATH, or --dry-run to print the "
                     "lines without sending them");
    }
    return inv;
}

std::string helpText() {
    return R"(Usage:
  lmx23x6ctl ports
  lmx23x6ctl [PORT] [--dry-run] [--wait MS] [--json] set --fref MHZ --fcomp KHZ
             --fout MHZ [--chip CHIP] [--force] [--charge-pump on|off]
             [--ld-pin none|rdiv|ndiv|dld] [--negative-pd] [--update] [--store]
  lmx23x6ctl plan --fref MHZ --fout MHZ [--fcomp KHZ]... [--chip CHIP] [--json]
  lmx23x6ctl [PORT] [--dry-run] sweep --fref MHZ --fcomp KHZ --from MHZ --to MHZ
             --step MHZ --dwell MS [--chip CHIP] [--force]
             [--charge-pump on|off] [--update]
  lmx23x6ctl [PORT] monitor
  lmx23x6ctl --help | --version

Programs an LMX23x6 synthesizer module from scripts, with the same register
arithmetic and the same port handling as the lmx23x6 panel.

PORT is one of:
  --port N          port N as the panel numbers it: LMX23X6_COM<N> when that is
                    set, otherwise the port its device name gives (ttyS0 is 1,
                    ttyUSB0 101, ttyACM0 201, ttyAMA0 301)
  --device PATH     the serial device at PATH

Commands:
  ports             list the numbered ports: number, device, description
  set               send R, N and F (then U with --update, W with --store),
                    print the registers, every line sent and every reply;
                    refused (65, nothing sent) when a register text would be
                    cut or the chip cannot execute the setting
  plan              the frequency plan for each comparison frequency, best first
  sweep             send R once, then one N line per output from --from to --to;
                    every output is checked as set checks it before R is sent
  monitor           print what the module sends until Ctrl-C

Options:
  --fref MHZ        reference frequency in MHz
  --fcomp KHZ       comparison frequency in kHz (plan: may be repeated)
  --fout MHZ        output frequency in MHz
  --from MHZ        first output of a sweep
  --to MHZ          last output of a sweep, included when a step reaches it
  --step MHZ        distance between outputs, negative to sweep down, not 0
  --dwell MS        time to wait at each output, printing replies; 9 or more,
                    as one N line takes 8.33 ms on the wire
  --chip any|lmx2306|lmx2316|lmx2326
                    the part behind the module, whose rules are kept (default
                    any: refused only when no part can execute the setting)
  --force           set, sweep: send what the panel would send, cut texts
                    included, with every broken rule on stderr, and exit 0
  --charge-pump on|off
                    charge-pump flag in the N word (default on)
  --ld-pin none|rdiv|ndiv|dld
                    lock-detect test pin source (default none)
  --negative-pd     negative phase detector
  --update          send U after the registers (after each N in a sweep)
  --store           send W last, to store the registers in the module
  --wait MS         time to wait for replies after the last line (default 300)
  --dry-run         open no port; print the command lines, one a line
  --json            print one JSON object instead of the text
  --help            print this help
  --version         print the version

Numbers are plain decimals: an optional sign, digits and at most one '.' with
digits after it. Units are fixed; "10MHz" or "1e3" is refused.

Exit status: 0 done, 64 usage, 65 the arithmetic cannot be carried or the chip
cannot execute the setting, 69 no such port or device, 74 port lost or a write
failed, 75 port busy, 77 permission denied, 130 a sweep stopped by Ctrl-C.

See lmx23x6ctl(1).
)";
}

} // namespace lmx::ctl
