// SPDX-License-Identifier: MIT
#include "options.h"

#include "registers/wire.h"
#include "sweep.h"

#include <QDateTime>
#include <algorithm>
#include <cmath>
#include <utility>

namespace lmx::ctl {

namespace {

using tools::quoted;
using tools::strictNumber;
using tools::strictWhole;

using Read = std::expected<void, UsageError>;

std::unexpected<UsageError> usage(std::string message) {
    return std::unexpected(UsageError{std::move(message)});
}

// The longest --wait or --dwell: a day.
constexpr int kLongestWaitMs = 24 * 60 * 60 * 1000;

// Where an option's value goes: a field of the invocation, or of the setup
// it carries.
template <class T> T& fieldOf(Invocation& inv, T Invocation::*field) {
    return inv.*field;
}
template <class T> T& fieldOf(Invocation& inv, T lmx::Setup::*field) {
    return inv.setup.*field;
}

// A decimal number, as strictNumber() reads it.
template <class Field> ReadOption number(Field field) {
    return [field](Invocation& inv, std::string_view name, std::string_view text) -> Read {
        const auto value = strictNumber(name, text);
        if (!value) {
            return std::unexpected(value.error());
        }
        fieldOf(inv, field) = *value;
        return {};
    };
}

// A whole number of milliseconds up to a day.
ReadOption milliseconds(int Invocation::*field) {
    return [field](Invocation& inv, std::string_view name, std::string_view text) -> Read {
        const auto ms = strictWhole(name, text, 0, kLongestWaitMs, "milliseconds");
        if (!ms) {
            return std::unexpected(ms.error());
        }
        inv.*field = *ms;
        return {};
    };
}

template <class Field> ReadOption flag(Field field) {
    return [field](Invocation& inv, std::string_view, std::string_view) -> Read {
        fieldOf(inv, field) = true;
        return {};
    };
}

// One of a few fixed words; the refusal lists them.
template <class T> struct Choices {
    std::vector<std::pair<std::string, T>> words;

    // "on|off", as --help shows the value.
    [[nodiscard]] std::string valueName() const { return joined("|", "|"); }

    // "on, off or dld"
    [[nodiscard]] std::string joined(std::string_view comma, std::string_view lastComma) const {
        std::string text;
        for (std::size_t i = 0; i < words.size(); ++i) {
            text += std::string(i == 0                  ? ""
                                : i + 1 == words.size() ? lastComma
                                                        : comma) +
                    words[i].first;
        }
        return text;
    }

    template <class Field> [[nodiscard]] ReadOption into(Field field) const {
        return [field, *this](Invocation& inv, std::string_view name,
                              std::string_view text) -> Read {
            const auto found = std::find_if(words.begin(), words.end(),
                                            [&](const auto& word) { return word.first == text; });
            if (found == words.end()) {
                return usage("--" + std::string(name) + " takes " + joined(", ", " or ") +
                             ", not " + quoted(text));
            }
            fieldOf(inv, field) = found->second;
            return {};
        };
    }
};

// The choices of a table of names (a row's name and its value).
template <class Row, class T, std::size_t N>
Choices<T> choicesOf(const std::array<Row, N>& rows, T Row::*value) {
    Choices<T> choices;
    for (const Row& row : rows) {
        choices.words.emplace_back(std::string(row.name), row.*value);
    }
    return choices;
}

const Choices<sdr::IqFormat> kIqFormats =
    choicesOf(sdr::kIqFormatNames, &sdr::IqFormatName::format);

// A text that must not be empty, such as a device string or a path.
ReadOption text(std::optional<std::string> Invocation::*field, std::string what) {
    return [field, what](Invocation& inv, std::string_view name, std::string_view value) -> Read {
        if (value.empty()) {
            return usage("--" + std::string(name) + " needs " + what);
        }
        inv.*field = std::string(value);
        return {};
    };
}

Read readExpect(Invocation& inv, std::string_view name, std::string_view text) {
    const auto mhz = strictNumber(name, text);
    if (!mhz) {
        return std::unexpected(mhz.error());
    }
    inv.expectMHz = *mhz;
    return {};
}

Read readTolerance(Invocation& inv, std::string_view name, std::string_view text) {
    const auto ppm = strictNumber(name, text);
    if (!ppm) {
        return std::unexpected(ppm.error());
    }
    if (inv.verb == Verb::Loop) {
        if (!(*ppm > 0)) {
            return usage("--tolerance needs a number of Hz above 0, not " + quoted(text));
        }
        inv.toleranceHz = *ppm;
        return {};
    }
    if (!(*ppm > 0)) {
        return usage("--tolerance needs a number of ppm above 0, not " + quoted(text));
    }
    inv.tolerancePpm = *ppm;
    return {};
}

// A value of the loop that only makes sense above 0 (a part, a gain, N).
ReadOption above0(std::optional<double> Invocation::*field, std::string unit) {
    return [field, unit](Invocation& inv, std::string_view name, std::string_view text) -> Read {
        const auto value = strictNumber(name, text);
        if (!value) {
            return std::unexpected(value.error());
        }
        if (!(*value > 0)) {
            return usage("--" + std::string(name) + " needs a value above 0" +
                         (unit.empty() ? std::string() : " in " + unit) + ", not " + quoted(text));
        }
        inv.*field = *value;
        return {};
    };
}

Read readPn1Hz(Invocation& inv, std::string_view name, std::string_view text) {
    const auto value = strictNumber(name, text);
    if (!value) {
        return std::unexpected(value.error());
    }
    if (!(*value < 0)) {
        return usage("--pn1hz is a normalised phase-noise floor in dBc/Hz, below 0 (such as -210), "
                     "not " +
                     quoted(text));
    }
    inv.pn1HzDbc = *value;
    return {};
}

Read readBandwidth(Invocation& inv, std::string_view name, std::string_view text) {
    const auto value = strictNumber(name, text);
    if (!value) {
        return std::unexpected(value.error());
    }
    if (!(*value > 0)) {
        return usage("--bandwidth needs a loop bandwidth in kHz above 0, not " + quoted(text));
    }
    inv.bandwidthKHz = *value;
    return {};
}

Read readPhaseMargin(Invocation& inv, std::string_view name, std::string_view text) {
    const auto value = strictNumber(name, text);
    if (!value) {
        return std::unexpected(value.error());
    }
    if (!(*value > 0 && *value < 90)) {
        return usage("--phase-margin needs degrees between 0 and 90 (45 to 60 is usual), not " +
                     quoted(text));
    }
    inv.phaseMarginDeg = *value;
    return {};
}

Read readOrder(Invocation& inv, std::string_view, std::string_view text) {
    if (text != "2" && text != "3") {
        return usage("--order takes 2 or 3, not " + quoted(text));
    }
    inv.order = text == "3" ? 3 : 2;
    return {};
}

ReadOption readPath(std::optional<std::string> Invocation::*field) {
    return [field](Invocation& inv, std::string_view name, std::string_view text) -> Read {
        if (text.empty()) {
            return usage("--" + std::string(name) + " needs the path of a loop file");
        }
        inv.*field = std::string(text);
        return {};
    };
}

const Choices<bool> kChargePump = choicesOf(kChargePumpNames, &SwitchName::on);
const Choices<LdPin> kLdPins = choicesOf(kLdPinNames, &LdPinName::pin);

Read readPort(Invocation& inv, std::string_view name, std::string_view text) {
    const auto port = strictWhole(name, text, 1, 32767, "the panel's port numbers");
    if (!port) {
        return usage(port.error().message +
                     " (port 0 keeps the panel offline; here, set and sweep print their "
                     "lines without a port with --dry-run)");
    }
    inv.port = *port;
    return {};
}

Read readDevice(Invocation& inv, std::string_view, std::string_view text) {
    if (text.empty()) {
        return usage("--device needs the path of a serial device, such as /dev/ttyUSB0");
    }
    inv.device = std::string(text);
    return {};
}

Read readFcomp(Invocation& inv, std::string_view name, std::string_view text) {
    const auto kHz = strictNumber(name, text);
    if (!kHz) {
        return std::unexpected(kHz.error());
    }
    if (inv.fcompsKHz.empty()) {
        inv.setup.fcompKHz = *kHz;
    }
    inv.fcompsKHz.push_back(*kHz);
    return {};
}

Read readDwell(Invocation& inv, std::string_view name, std::string_view text) {
    if (auto read = milliseconds(&Invocation::dwellMs)(inv, name, text); !read) {
        return read;
    }
    if (inv.dwellMs < leastDwellMs()) {
        return usage("--dwell " + std::string(text) +
                     " is shorter than one N line takes on the wire (8 characters of 10 bits "
                     "at " +
                     std::to_string(kBaud) + " baud, " +
                     tools::numberText(std::round(nLineMs() * 100) / 100) + " ms): give " +
                     std::to_string(leastDwellMs()) + " or more");
    }
    return {};
}

// A word such as a setup's name; the store checks what it may be.
ReadOption readText(std::optional<std::string> Invocation::*field) {
    return [field](Invocation& inv, std::string_view name, std::string_view text) -> Read {
        if (text.empty()) {
            return usage("--" + std::string(name) + " needs a setup name");
        }
        inv.*field = std::string(text);
        return {};
    };
}

Read readChip(Invocation& inv, std::string_view, std::string_view text) {
    const auto chip = chipByName(text);
    if (!chip) {
        return usage("--chip takes " + chipNames(", ") + ", not " + quoted(text));
    }
    inv.setup.chip = *chip;
    return {};
}

// A local date (from its start), a local date and time, or a time with its
// offset as the session log writes it.
Read readSince(Invocation& inv, std::string_view, std::string_view text) {
    QString given = QString::fromUtf8(text.data(), qsizetype(text.size()));
    if (given.size() > 10 && given[10] == QLatin1Char(' ')) {
        given[10] = QLatin1Char('T');
    }
    const QDateTime when = given.size() == 10 ? QDate::fromString(given, Qt::ISODate).startOfDay()
                                              : QDateTime::fromString(given, Qt::ISODateWithMs);
    if (!when.isValid()) {
        return usage("--since " + quoted(text) +
                     " is not a time: give a local date such as 2026-12-17, a date and time "
                     "such as 2026-12-17T14:03 or \"2026-12-17 14:03:07\", or a time as the "
                     "log writes it");
    }
    inv.sinceMs = when.toMSecsSinceEpoch();
    return {};
}

// HOST:PORT, the host in brackets when it is an IPv6 address.
Read readListen(Invocation& inv, std::string_view name, std::string_view text) {
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos || colon == 0) {
        return usage("--listen takes HOST:PORT, such as 127.0.0.1:5025 or [::1]:5025, not " +
                     quoted(text));
    }
    std::string_view host = text.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    } else if (host.find(':') != std::string_view::npos) {
        return usage("--listen: an IPv6 address goes in brackets, as [::1]:5025, not " +
                     quoted(text));
    }
    const auto port = strictWhole(name, text.substr(colon + 1), 0, 65535, "TCP port numbers");
    if (!port || host.empty()) {
        return usage("--listen takes HOST:PORT with a TCP port from 0 (any free one) to 65535, "
                     "such as 127.0.0.1:5025, not " +
                     quoted(text));
    }
    inv.listen = {.host = std::string(host), .port = *port};
    return {};
}

std::vector<OptionRow> makeOptions() {
    using enum Option;
    const std::string nLine = tools::numberText(std::round(nLineMs() * 100) / 100);
    const std::string loopFileShown = "$XDG_CONFIG_HOME/lmx23x6/loop.lmxloop";
    // In the order --help lists them; --port and --device come under PORT.
    return {
        {Port, "port", "N",
         "port N as the panel numbers it: LMX23X6_COM<N> when that is set, otherwise the port its "
         "device name gives (ttyS0 is 1, ttyUSB0 101, ttyACM0 201, ttyAMA0 301)",
         readPort},
        {Device, "device", "PATH", "the serial device at PATH", readDevice},
        {Fref, "fref", "MHZ", "reference frequency in MHz", number(&lmx::Setup::frefMHz)},
        {Fcomp, "fcomp", "KHZ", "comparison frequency in kHz (plan: may be repeated)", readFcomp},
        {Fout, "fout", "MHZ", "output frequency in MHz", number(&lmx::Setup::foutMHz)},
        {From, "from", "MHZ", "first output of a sweep", number(&Invocation::fromMHz)},
        {To, "to", "MHZ", "last output of a sweep, included when a step reaches it",
         number(&Invocation::toMHz)},
        {Step, "step", "MHZ",
         "sweep: distance between outputs, negative to sweep down, not 0; loop: the hop whose lock "
         "time is worked out (default 1)",
         number(&Invocation::stepMHz)},
        {Dwell, "dwell", "MS",
         "time to wait at each output, printing replies; " + std::to_string(leastDwellMs()) +
             " or more, as one N line takes " + nLine + " ms on the wire",
         readDwell},
        {Chip, "chip", chipNames("|"),
         "the part behind the module, whose rules are kept (default any: refused only when no "
         "part can execute the setting)",
         readChip},
        {Force, "force", "",
         "set, sweep: send what the panel would send, cut texts included, with every broken "
         "rule on stderr, and exit 0",
         flag(&Invocation::force)},
        {ChargePump, "charge-pump", kChargePump.valueName(),
         "charge-pump flag in the N word (default on); for the loop, the state whose current is "
         "used",
         kChargePump.into(&lmx::Setup::chargePump)},
        {LdPin, "ld-pin", kLdPins.valueName(), "lock-detect test pin source (default none)",
         kLdPins.into(&lmx::Setup::ldPin)},
        {NegativePd, "negative-pd", "", "negative phase detector",
         flag(&lmx::Setup::negativePhaseDetector)},
        {Update, "update", "", "send U after the registers (after each N in a sweep)",
         flag(&Invocation::update)},
        {Store, "store", "", "send W last, to store the registers in the module",
         flag(&Invocation::store)},
        {Wait, "wait", "MS", "time to wait for replies after the last line (default 300)",
         milliseconds(&Invocation::waitMs)},
        {DryRun, "dry-run", "", "open no port; print the command lines, one a line",
         flag(&Invocation::dryRun)},
        {Json, "json", "", "print one JSON object instead of the text (log, sweep: one a line)",
         flag(&Invocation::json)},
        {Since, "since", "TIME",
         "log: only the entries from TIME on, a local date (2026-12-17) or date and time "
         "(2026-12-17T14:03)",
         readSince},
        {Follow, "follow", "", "log: go on printing new entries until Ctrl-C",
         flag(&Invocation::follow)},
        {Listen, "listen", "HOST:PORT",
         "serve: the address and TCP port to serve on (default 127.0.0.1:5025). VXI-11 "
         "listens on the same address, one port above (5026; any free one with port 0), and "
         "registers with the port mapper (rpcbind); where Avahi runs, both are announced over "
         "mDNS (none for a loopback address). There is no authentication: listen only "
         "where a trusted network alone reaches",
         readListen},
        {Check, "check", "",
         "set, sweep: measure the output with the SDR of --sdr after sending (in a sweep after "
         "each dwell); exit 1 when it is not at plan",
         flag(&Invocation::check)},
        {Sdr, "sdr", "ARGS",
         "the SoapySDR device string of the SDR to measure with, such as driver=rtlsdr",
         text(&Invocation::sdr, "a SoapySDR device string, such as driver=rtlsdr")},
        {Expect, "expect", "MHZ",
         "check: the output to look for, instead of the real output of --fref, --fcomp and "
         "--fout",
         readExpect},
        {SdrPpm, "sdr-ppm", "PPM",
         "the SDR's own error: it reads frequencies PPM parts per million high (default 0)",
         number(&Invocation::sdrPpm)},
        {Tolerance, "tolerance", "PPM|HZ",
         "set, sweep, check: how far from the plan is still at plan, in ppm (default 10); loop: "
         "the band in Hz the output must stay within to be locked (default 1000)",
         readTolerance},
        {Iq, "iq", "FILE", "check: analyse a recording of I/Q samples instead of an SDR",
         text(&Invocation::iq, "the path of a recording")},
        {Rate, "rate", "HZ", "check --iq: the recording's sample rate",
         number(&Invocation::rateHz)},
        {Center, "center", "HZ", "check --iq: the frequency the recording was tuned to",
         number(&Invocation::centerHz)},
        {Format, "format", kIqFormats.valueName(),
         "check --iq: the recording's samples (default cu8, as rtl_sdr writes them)",
         kIqFormats.into(&Invocation::iqFormat)},
        {Setup, "setup", "NAME",
         "set, sweep: the saved setup NAME gives every value not given on the line",
         readText(&Invocation::setupName)},
        {Name, "name", "NAME", "setup import: save under NAME, not the name in the file",
         readText(&Invocation::newName)},
        {Replace, "replace", "", "setup save, import: replace a saved setup of that name",
         flag(&Invocation::replace)},
        {Loop, "loop", "FILE",
         "read the loop from FILE instead of the module's loop (" + loopFileShown + ")",
         readPath(&Invocation::loopFile)},
        {N, "n", "N", "loop: N, with --fcomp, for a loop without a reference and an output",
         above0(&Invocation::n, "N")},
        {Kvco, "kvco", "MHZ_PER_V", "loop: the VCO's gain in MHz/V",
         above0(&Invocation::kvcoMHzPerV, "MHz/V")},
        {Icp, "icp", "MA",
         "loop: the charge-pump current in mA for the state --charge-pump chooses (checked: 1)",
         above0(&Invocation::icpMA, "mA")},
        {C1, "c1", "NF", "loop: the filter's C1 in nF", above0(&Invocation::c1nF, "nF")},
        {C2, "c2", "NF", "loop: the filter's C2 in nF", above0(&Invocation::c2nF, "nF")},
        {R2, "r2", "KOHM", "loop: the filter's R2 in kOhm", above0(&Invocation::r2kOhm, "kOhm")},
        {C3, "c3", "NF", "loop: the 3rd-order filter's C3 in nF", above0(&Invocation::c3nF, "nF")},
        {R3, "r3", "KOHM", "loop: the 3rd-order filter's R3 in kOhm",
         above0(&Invocation::r3kOhm, "kOhm")},
        {Pn1Hz, "pn1hz", "DBC",
         "loop: the normalised phase-noise floor in dBc/Hz at 1 Hz, for the in-band noise "
         "(none by default: the datasheet gives none)",
         readPn1Hz},
        {Bandwidth, "bandwidth", "KHZ", "loop design: the wanted loop bandwidth in kHz",
         readBandwidth},
        {PhaseMargin, "phase-margin", "DEG", "loop design: the wanted phase margin in degrees",
         readPhaseMargin},
        {Order, "order", "2|3", "loop design, loop save: the passive filter's order", readOrder},
        {Gamma, "gamma", "G", "loop design: Banerjee's gamma, where the zero sits (default 1)",
         above0(&Invocation::gamma, "")},
        {T31, "t31", "T", "loop design: T3/T1 of a 3rd-order filter, between 0 and 1 (default 0.6)",
         above0(&Invocation::t31, "")},
        // Read before everything else, wherever they stand.
        {Help, "help", "", "print this help", flag(&Invocation::help)},
        {Version, "version", "", "print the version", flag(&Invocation::version)},
    };
}

// Filled before main() runs, by each command's RegisteredCommands, and kept
// in the order of Verb.
std::vector<CommandRow>& commands() {
    static std::vector<CommandRow> table;
    return table;
}

} // namespace

bool Invocation::gave(Option option) const {
    return std::find(given.begin(), given.end(), option) != given.end();
}

std::span<const OptionRow> optionTable() {
    static const std::vector<OptionRow> table = makeOptions();
    return table;
}

std::span<const CommandRow> commandTable() {
    return commands();
}

RegisteredCommands::RegisteredCommands(const std::vector<CommandRow>& rows) {
    std::vector<CommandRow>& table = commands();
    for (const CommandRow& row : rows) {
        table.insert(std::upper_bound(
                         table.begin(), table.end(), row,
                         [](const CommandRow& a, const CommandRow& b) { return a.verb < b.verb; }),
                     row);
    }
}

const OptionRow& optionRow(Option option) {
    const auto table = optionTable();
    return *std::find_if(table.begin(), table.end(),
                         [option](const OptionRow& row) { return row.option == option; });
}

const OptionRow* optionNamed(std::string_view name) {
    const auto table = optionTable();
    const auto found = std::find_if(table.begin(), table.end(),
                                    [name](const OptionRow& row) { return row.name == name; });
    return found == table.end() ? nullptr : &*found;
}

} // namespace lmx::ctl
