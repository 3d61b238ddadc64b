// SPDX-License-Identifier: MIT
#include "scpi/instrument.h"

#include "registers/texts.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <span>
#include <vector>

namespace lmx::scpi {

namespace {

std::unexpected<Refusal> refused(Code code, std::string detail = {}) {
    return std::unexpected(Refusal{code, std::move(detail)});
}

// What a header takes is checked before its handler runs: -109 without the
// one parameter it needs, -108 with more, or with any where it takes none.
std::optional<Refusal> parametersProblem(const Unit& unit, Takes takes) {
    if (takes == Takes::Optional) {
        if (unit.parameters.size() > 1) {
            return Refusal{Code::ParameterNotAllowed, "one parameter at most is taken"};
        }
        return std::nullopt;
    }
    if (takes == Takes::Nothing) {
        if (!unit.parameters.empty()) {
            return Refusal{Code::ParameterNotAllowed, {}};
        }
        return std::nullopt;
    }
    if (unit.parameters.empty()) {
        return Refusal{Code::MissingParameter, {}};
    }
    if (unit.parameters.size() > 1) {
        return Refusal{Code::ParameterNotAllowed, "one parameter is taken"};
    }
    return std::nullopt;
}

std::string typedHeader(const Unit& unit) {
    std::string text = unit.header.absolute ? ":" : "";
    for (std::size_t i = 0; i < unit.header.nodes.size(); ++i) {
        text += (i == 0 ? "" : ":") + unit.header.nodes[i];
    }
    return text + (unit.header.query ? "?" : "");
}

std::string upperText(std::string_view text) {
    std::string out(text);
    std::ranges::transform(out, out.begin(),
                           [](char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; });
    return out;
}

std::string chipText(Chip chip) {
    return upperText(chipName(chip));
}

// A table's names in upper case, whole (no short form), as choiceOf takes
// them; in the table's order.
class UpperChoices {
public:
    template <class Row, std::size_t N> explicit UpperChoices(const std::array<Row, N>& rows) {
        for (const Row& row : rows) {
            m_texts.push_back(upperText(row.name));
        }
        m_views.assign(m_texts.begin(), m_texts.end());
    }
    [[nodiscard]] std::span<const std::string_view> views() const { return m_views; }

private:
    std::vector<std::string> m_texts;
    std::vector<std::string_view> m_views;
};

const UpperChoices kChipChoices{kChipTable};
constexpr std::array<std::string_view, 4> kSwitchChoices{"ON", "OFF", "1", "0"};
const UpperChoices kPinChoices{kLdPinNames};
constexpr std::array<std::string_view, 2> kPolarityChoices{"POSitive", "NEGative"};
// In the order of kRegisterCommands.
constexpr std::array<std::string_view, kRegisterCommands.size()> kRegisterChoices{"R", "N", "F"};

// What *RST gives: every default, the chip the server was started with.
Setup defaults(Chip chip) {
    Setup setup;
    setup.chip = chip;
    return setup;
}

bool commandError(Code code) {
    const int c = -static_cast<int>(code);
    return c >= 100 && c < 200;
}

// Plain decimals rounded as far as the loop's model is worth: a millihertz, a
// thousandth of a degree, a nanosecond.
std::string roundedText(double value, double step) {
    return decimalText(std::round(value / step) * step);
}

const NoLoopBook kNoLoop;

} // namespace

std::expected<LoopDescription, std::string> NoLoopBook::loop() const {
    return std::unexpected("no loop is described: keep the module's loop with lmx23x6ctl loop save "
                           "(the VCO gain, the charge-pump current and the filter)");
}

std::expected<Setup, std::string> EmptySetupBook::find(std::string_view name) const {
    return std::unexpected("no saved setup is named " + quotedText(name));
}

// The handlers, one for each setting and query in the constructor's table: a
// new header is its row there and its handler here.
struct Instrument::Handlers {
    static Parsed<Answer> idn(Instrument& self, const Unit& unit, ClientStatus& client);
    static Parsed<Answer> rst(Instrument& self, const Unit& unit, ClientStatus& client);
    static Parsed<Answer> cls(Instrument& self, const Unit& unit, ClientStatus& client);
    static Parsed<Answer> opc(Instrument& self, const Unit& unit, ClientStatus& client);
    static Parsed<Answer> opcQuery(Instrument& self, const Unit& unit, ClientStatus& client);
    static Parsed<Answer> wai(Instrument& self, const Unit& unit, ClientStatus& client);
    static Parsed<Answer> esrQuery(Instrument& self, const Unit& unit, ClientStatus& client);
    static Parsed<Answer> ese(Instrument& self, const Unit& unit, ClientStatus& client);
    static Parsed<Answer> eseQuery(Instrument& self, const Unit& unit, ClientStatus& client);
    static Parsed<Answer> stbQuery(Instrument& self, const Unit& unit, ClientStatus& client);
    static Parsed<Answer> tstQuery(Instrument& self, const Unit& unit, ClientStatus& client);
    static Parsed<Answer> errorNext(Instrument& self, const Unit& unit, ClientStatus& client);
    static Parsed<Answer> errorCount(Instrument& self, const Unit& unit, ClientStatus& client);
    static Parsed<Answer> version(Instrument& self, const Unit& unit, ClientStatus& client);
    static Parsed<Answer> reference(Instrument& self, const Unit& unit, ClientStatus& client);
    static Parsed<Answer> referenceQuery(Instrument& self, const Unit& unit, ClientStatus& client);
    static Parsed<Answer> comparison(Instrument& self, const Unit& unit, ClientStatus& client);
    static Parsed<Answer> comparisonQuery(Instrument& self, const Unit& unit, ClientStatus& client);
    static Parsed<Answer> output(Instrument& self, const Unit& unit, ClientStatus& client);
    static Parsed<Answer> outputQuery(Instrument& self, const Unit& unit, ClientStatus& client);
    static Parsed<Answer> errorQuery(Instrument& self, const Unit& unit, ClientStatus& client);
    static Parsed<Answer> chip(Instrument& self, const Unit& unit, ClientStatus& client);
    static Parsed<Answer> chipQuery(Instrument& self, const Unit& unit, ClientStatus& client);
    static Parsed<Answer> pump(Instrument& self, const Unit& unit, ClientStatus& client);
    static Parsed<Answer> pumpQuery(Instrument& self, const Unit& unit, ClientStatus& client);
    static Parsed<Answer> pin(Instrument& self, const Unit& unit, ClientStatus& client);
    static Parsed<Answer> pinQuery(Instrument& self, const Unit& unit, ClientStatus& client);
    static Parsed<Answer> polarity(Instrument& self, const Unit& unit, ClientStatus& client);
    static Parsed<Answer> polarityQuery(Instrument& self, const Unit& unit, ClientStatus& client);
    static Parsed<Answer> registerQuery(Instrument& self, const Unit& unit, ClientStatus& client);
    static Parsed<Answer> update(Instrument& self, const Unit& unit, ClientStatus& client);
    static Parsed<Answer> store(Instrument& self, const Unit& unit, ClientStatus& client);
    static Parsed<Answer> catalog(Instrument& self, const Unit& unit, ClientStatus& client);
    static Parsed<Answer> load(Instrument& self, const Unit& unit, ClientStatus& client);
    static Parsed<Answer> loopBandwidthQuery(Instrument& self, const Unit& unit,
                                             ClientStatus& client);
    static Parsed<Answer> loopMarginQuery(Instrument& self, const Unit& unit, ClientStatus& client);
    static Parsed<Answer> loopLockTimeQuery(Instrument& self, const Unit& unit,
                                            ClientStatus& client);
};

std::size_t ModulePort::whenDrained(std::function<void()> call) {
    m_onDrained.emplace(m_nextListener, std::move(call));
    return m_nextListener++;
}

void ModulePort::forgetDrained(std::size_t id) {
    m_onDrained.erase(id);
}

// A listener may forget itself, or another, while being told.
void ModulePort::reportDrained() {
    std::vector<std::size_t> ids;
    for (const auto& entry : m_onDrained) {
        ids.push_back(entry.first);
    }
    for (const std::size_t id : ids) {
        if (const auto it = m_onDrained.find(id); it != m_onDrained.end()) {
            const std::function<void()> call = it->second;
            call();
        }
    }
}

Instrument::Instrument(ModulePort& port, const SetupBook& book, Chip chip, std::string version)
    : Instrument(port, book, kNoLoop, chip, std::move(version)) {}

Instrument::Instrument(ModulePort& port, const SetupBook& book, const LoopBook& loops, Chip chip,
                       std::string version)
    : m_port(port)
    , m_book(book)
    , m_loops(loops)
    , m_defaultChip(chip)
    , m_version(std::move(version))
    , m_setup(defaults(chip))
    , m_applied(m_setup) {
    // Settings take one parameter and queries none, unless said otherwise.
    const auto add = [this](std::string_view pattern, Handler set, Handler query,
                            Takes setTakes = Takes::One, Takes queryTakes = Takes::Nothing,
                            bool onWire = false) {
        m_entries.push_back({Pattern(pattern), set, query, setTakes, queryTakes, onWire});
    };
    constexpr bool kOnWire = true;
    add("*IDN", nullptr, &Handlers::idn);
    add("*RST", &Handlers::rst, nullptr, Takes::Nothing);
    add("*CLS", &Handlers::cls, nullptr, Takes::Nothing);
    add("*OPC", &Handlers::opc, &Handlers::opcQuery, Takes::Nothing, Takes::Nothing, kOnWire);
    add("*WAI", &Handlers::wai, nullptr, Takes::Nothing, Takes::Nothing, kOnWire);
    add("*ESR", nullptr, &Handlers::esrQuery);
    add("*ESE", &Handlers::ese, &Handlers::eseQuery);
    add("*STB", nullptr, &Handlers::stbQuery);
    add("*TST", nullptr, &Handlers::tstQuery);
    add("SYSTem:ERRor[:NEXT]", nullptr, &Handlers::errorNext);
    add("SYSTem:ERRor:COUNt", nullptr, &Handlers::errorCount);
    add("SYSTem:VERSion", nullptr, &Handlers::version);
    add("[SOURce:]ROSCillator:EXTernal:FREQuency", &Handlers::reference, &Handlers::referenceQuery);
    add("PLL:COMParison[:FREQuency]", &Handlers::comparison, &Handlers::comparisonQuery);
    add("[SOURce:]FREQuency[:CW]", &Handlers::output, &Handlers::outputQuery);
    add("PLL:FERRor", nullptr, &Handlers::errorQuery);
    add("PLL:CHIP", &Handlers::chip, &Handlers::chipQuery);
    add("PLL:CPUMp", &Handlers::pump, &Handlers::pumpQuery);
    add("PLL:LDPin", &Handlers::pin, &Handlers::pinQuery);
    add("PLL:PDPolarity", &Handlers::polarity, &Handlers::polarityQuery);
    add("PLL:REGister", nullptr, &Handlers::registerQuery, Takes::Nothing, Takes::One, kOnWire);
    add("PLL:UPDate", &Handlers::update, nullptr, Takes::Nothing, Takes::Nothing, kOnWire);
    add("PLL:STORe", &Handlers::store, nullptr, Takes::Nothing, Takes::Nothing, kOnWire);
    add("PLL:SETup:CATalog", nullptr, &Handlers::catalog);
    add("PLL:SETup:LOAD", &Handlers::load, nullptr);
    add("PLL:LOOP:BWIDth", nullptr, &Handlers::loopBandwidthQuery);
    add("PLL:LOOP:PMARgin", nullptr, &Handlers::loopMarginQuery);
    add("PLL:LOOP:LTIMe", nullptr, &Handlers::loopLockTimeQuery, Takes::Nothing, Takes::Optional);
}

LineResult Instrument::run(std::string_view line, ClientStatus& client) {
    LineResult result;
    const auto units = splitUnits(line);
    if (!units) {
        client.push(units.error().code, units.error().detail);
        return result;
    }
    std::vector<std::string> answers;
    std::optional<std::size_t> completion;
    std::vector<std::string> path;
    for (const std::string_view text : *units) {
        const auto unit = parseUnit(text);
        if (!unit) {
            client.push(unit.error().code, unit.error().detail);
            break;
        }
        const Header& header = unit->header;
        if (header.nodes.empty()) {
            continue;
        }
        std::vector<std::string> nodes;
        if (!header.common && !header.absolute) {
            nodes = path;
        }
        nodes.insert(nodes.end(), header.nodes.begin(), header.nodes.end());
        const Entry* entry = find(nodes);
        const Handler handler =
            entry == nullptr ? nullptr : (header.query ? entry->query : entry->set);
        if (handler == nullptr) {
            std::string why = typedHeader(*unit) + " is not a command";
            if (!header.common && !header.absolute && !path.empty()) {
                // The path rule surprises people: say where the header was looked for.
                std::string under;
                for (const std::string& node : path) {
                    under += ":" + node;
                }
                why += " under " + under + " (a leading ':' starts from the root)";
            } else if (entry != nullptr) {
                why += header.query ? " that can be queried" : " without '?'";
            }
            client.push(Code::UndefinedHeader, why);
            break;
        }
        if (!header.common) {
            path.assign(nodes.begin(), nodes.end() - 1);
        }
        if (const auto problem =
                parametersProblem(*unit, header.query ? entry->queryTakes : entry->setTakes)) {
            client.push(problem->code, problem->detail);
            break;
        }
        if (entry->onWire) {
            settle(client);
        }
        const auto answer = handler(*this, *unit, client);
        if (!answer) {
            client.push(answer.error().code, answer.error().detail);
            if (commandError(answer.error().code)) {
                break;
            }
            continue;
        }
        if (answer->text) {
            if (answer->completion && answer->waitForWire && !completion) {
                completion = answers.size();
            }
            answers.push_back(*answer->text);
        }
        result.waitForWire = result.waitForWire || answer->waitForWire;
    }
    settle(client);
    if (!answers.empty()) {
        std::string reply;
        for (std::size_t i = 0; i < answers.size(); ++i) {
            reply += i == 0 ? "" : ";";
            if (completion == i) {
                result.completionAt = reply.size();
            }
            reply += answers[i];
        }
        result.reply = std::move(reply);
    }
    return result;
}

void Instrument::moduleReturned() {
    m_sendAll = true;
    m_unknown = true;
}

void Instrument::settle(ClientStatus& client) {
    if (!m_changed) {
        return;
    }
    m_changed = false;
    if (const auto applied = apply(m_setup); !applied) {
        m_setup = m_applied;
        client.push(applied.error().code, applied.error().detail);
    }
}

Instrument::Answer Instrument::notANumber(ClientStatus& client, const Refusal& why) {
    client.push(why.code, why.detail);
    return Answer{.text = "9.91E37"};
}

std::optional<Refusal> Instrument::moduleUnknown() const {
    if (!m_unknown || m_changed) {
        return std::nullopt;
    }
    return Refusal{Code::DataStale,
                   "the module's state is unknown since its port came back; the next "
                   "complete setting sends R, N and F"};
}

bool Instrument::maySend(std::string_view line) {
    const auto units = splitUnits(line);
    if (!units) {
        return false;
    }
    return std::ranges::any_of(*units, [](std::string_view text) {
        const auto unit = parseUnit(text);
        return unit && !unit->header.common && !unit->header.query && !unit->header.nodes.empty();
    });
}

std::string Instrument::notTakingData(const ModulePort::Backlog& backlog) {
    return "the module is not taking data: " + std::to_string(backlog.waitingBytes) +
           " bytes have waited " + std::to_string(backlog.stalled.count()) +
           " ms for its port; commands that send are refused until it reads again";
}

void Instrument::notTakingData(ClientStatus& client, const ModulePort::Backlog& backlog) {
    client.push(Code::Hardware, notTakingData(backlog));
}

std::optional<std::string> Instrument::blocked() const {
    return m_refuseSends ? m_refuseSends : m_port.unavailable();
}

void Instrument::overrun(ClientStatus& client) {
    client.push(Code::InputOverrun);
}

void Instrument::wireDrained(ClientStatus& client) {
    if (client.operationCompleteOwed) {
        client.setEvents(kOperationComplete);
        client.operationCompleteOwed = false;
    }
}

const Instrument::Entry* Instrument::find(const std::vector<std::string>& nodes) const {
    for (const Entry& entry : m_entries) {
        if (entry.pattern.matches(nodes)) {
            return &entry;
        }
    }
    return nullptr;
}

Parsed<Setting> Instrument::setting() const {
    auto s = computeSetting(m_setup);
    if (!s) {
        return refused(Code::SettingsConflict, s.error().message);
    }
    return *std::move(s);
}

Parsed<Instrument::Answer> Instrument::apply(const Setup& next) {
    std::vector<CommandText> words;
    const bool complete = next.frefMHz && next.foutMHz;
    if (complete) {
        const auto s = computeSetting(next);
        if (!s) {
            return refused(Code::DataOutOfRange, s.error().message);
        }
        if (!s->check.accepted()) {
            return refused(Code::DataOutOfRange,
                           s->check.reasons() +
                               bestUsableAdvice(*next.frefMHz, *next.foutMHz, next.chip));
        }
        for (const CommandText& word : s->words()) {
            if (m_sendAll || m_port.held(word.command) != word.text) {
                words.push_back(word);
            }
        }
    } else if (const std::string f = fSetting(next).text; f != fSetting(m_applied).text) {
        if (m_sendAll || m_port.held(Command::F) != f) {
            words.push_back({.command = Command::F, .text = f});
        }
    }
    if (!words.empty()) {
        if (auto why = blocked()) {
            return refused(Code::Hardware, *why);
        }
        for (const CommandText& word : words) {
            if (auto sent = m_port.send(word.command, word.text); !sent) {
                return refused(Code::Hardware, sent.error());
            }
        }
    }
    m_setup = next;
    m_applied = next;
    if (complete) {
        m_sendAll = false;
        m_unknown = false;
    }
    return Answer{};
}

Parsed<Instrument::Answer> Instrument::sendLine(Command command) {
    if (auto why = blocked()) {
        return refused(Code::Hardware, *why);
    }
    if (auto sent = m_port.send(command); !sent) {
        return refused(Code::Hardware, sent.error());
    }
    return Answer{};
}

Parsed<Instrument::Answer> Instrument::Handlers::idn(Instrument& self, const Unit&, ClientStatus&) {
    const std::string device = self.m_port.device();
    return Answer{.text = "lmx23x6," + chipText(self.m_setup.chip) + "," +
                          (device.empty() ? std::string("0") : device) + "," + self.m_version};
}

Parsed<Instrument::Answer> Instrument::Handlers::rst(Instrument& self, const Unit&, ClientStatus&) {
    self.m_setup = defaults(self.m_defaultChip);
    self.m_applied = self.m_setup;
    self.m_changed = false;
    self.m_sendAll = true;
    return Answer{};
}

Parsed<Instrument::Answer> Instrument::Handlers::cls(Instrument&, const Unit&,
                                                     ClientStatus& client) {
    client.clear();
    return Answer{};
}

Parsed<Instrument::Answer> Instrument::Handlers::opc(Instrument& self, const Unit&,
                                                     ClientStatus& client) {
    if (self.m_port.drained()) {
        client.setEvents(kOperationComplete);
    } else {
        client.operationCompleteOwed = true;
    }
    return Answer{};
}

Parsed<Instrument::Answer> Instrument::Handlers::opcQuery(Instrument& self, const Unit&,
                                                          ClientStatus&) {
    return Answer{.text = "1", .waitForWire = !self.m_port.drained(), .completion = true};
}

Parsed<Instrument::Answer> Instrument::Handlers::wai(Instrument& self, const Unit&, ClientStatus&) {
    return Answer{.text = std::nullopt, .waitForWire = !self.m_port.drained()};
}

Parsed<Instrument::Answer> Instrument::Handlers::esrQuery(Instrument&, const Unit&,
                                                          ClientStatus& client) {
    return Answer{.text = std::to_string(client.takeEvents())};
}

Parsed<Instrument::Answer> Instrument::Handlers::ese(Instrument&, const Unit& unit,
                                                     ClientStatus& client) {
    const std::string_view p = unit.parameters.front();
    const auto mask = wholeOf(p, 0, 255);
    if (!mask) {
        return std::unexpected(mask.error());
    }
    client.setEventEnable(static_cast<std::uint8_t>(*mask));
    return Answer{};
}

Parsed<Instrument::Answer> Instrument::Handlers::eseQuery(Instrument&, const Unit&,
                                                          ClientStatus& client) {
    return Answer{.text = std::to_string(client.eventEnable())};
}

Parsed<Instrument::Answer> Instrument::Handlers::stbQuery(Instrument&, const Unit&,
                                                          ClientStatus& client) {
    return Answer{.text = std::to_string(client.statusByte())};
}

Parsed<Instrument::Answer> Instrument::Handlers::tstQuery(Instrument&, const Unit&, ClientStatus&) {
    return Answer{.text = "0"};
}

Parsed<Instrument::Answer> Instrument::Handlers::errorNext(Instrument&, const Unit&,
                                                           ClientStatus& client) {
    return Answer{.text = client.next()};
}

Parsed<Instrument::Answer> Instrument::Handlers::errorCount(Instrument&, const Unit&,
                                                            ClientStatus& client) {
    return Answer{.text = std::to_string(client.count())};
}

Parsed<Instrument::Answer> Instrument::Handlers::version(Instrument&, const Unit&, ClientStatus&) {
    return Answer{.text = "1999.0"};
}

Parsed<Instrument::Answer> Instrument::Handlers::reference(Instrument& self, const Unit& unit,
                                                           ClientStatus&) {
    return self.change(frequencyIn(unit.parameters.front(), 1e6),
                       [](Setup& next, double mhz) { next.frefMHz = mhz; });
}

Parsed<Instrument::Answer> Instrument::Handlers::referenceQuery(Instrument& self, const Unit&,
                                                                ClientStatus& client) {
    if (!self.m_setup.frefMHz) {
        // In the words FREQ? uses for the same gap: a missing reference is
        // what the model names first.
        return notANumber(client, self.setting().error());
    }
    return Answer{.text = hertzText(*self.m_setup.frefMHz * 1e6)};
}

Parsed<Instrument::Answer> Instrument::Handlers::comparison(Instrument& self, const Unit& unit,
                                                            ClientStatus&) {
    return self.change(frequencyIn(unit.parameters.front(), 1e3),
                       [](Setup& next, double khz) { next.fcompKHz = khz; });
}

Parsed<Instrument::Answer> Instrument::Handlers::comparisonQuery(Instrument& self, const Unit&,
                                                                 ClientStatus&) {
    return Answer{.text = hertzText(self.m_setup.fcompKHz * 1e3)};
}

Parsed<Instrument::Answer> Instrument::Handlers::output(Instrument& self, const Unit& unit,
                                                        ClientStatus&) {
    return self.change(frequencyIn(unit.parameters.front(), 1e6),
                       [](Setup& next, double mhz) { next.foutMHz = mhz; });
}

Parsed<Instrument::Answer> Instrument::Handlers::outputQuery(Instrument& self, const Unit&,
                                                             ClientStatus& client) {
    if (const auto unknown = self.moduleUnknown()) {
        return notANumber(client, *unknown);
    }
    const auto s = self.setting();
    if (!s) {
        return notANumber(client, s.error());
    }
    if (!s->realOutputMHz) {
        return notANumber(client,
                          {Code::SettingsConflict, "R is 0, so the module gives no output"});
    }
    return Answer{.text = hertzText(*s->realOutputMHz * 1e6)};
}

Parsed<Instrument::Answer> Instrument::Handlers::errorQuery(Instrument& self, const Unit&,
                                                            ClientStatus& client) {
    const auto s = self.setting();
    if (!s) {
        return notANumber(client, s.error());
    }
    return Answer{.text = std::to_string(s->n.errorHz)};
}

Parsed<Instrument::Answer> Instrument::Handlers::chip(Instrument& self, const Unit& unit,
                                                      ClientStatus&) {
    return self.change(choiceOf(unit.parameters.front(), kChipChoices.views()),
                       [](Setup& next, std::size_t i) { next.chip = kChipTable.at(i).chip; });
}

Parsed<Instrument::Answer> Instrument::Handlers::chipQuery(Instrument& self, const Unit&,
                                                           ClientStatus&) {
    return Answer{.text = chipText(self.m_setup.chip)};
}

Parsed<Instrument::Answer> Instrument::Handlers::pump(Instrument& self, const Unit& unit,
                                                      ClientStatus&) {
    return self.change(choiceOf(unit.parameters.front(), kSwitchChoices),
                       [](Setup& next, std::size_t i) { next.chargePump = i == 0 || i == 2; });
}

Parsed<Instrument::Answer> Instrument::Handlers::pumpQuery(Instrument& self, const Unit&,
                                                           ClientStatus&) {
    return Answer{.text = self.m_setup.chargePump ? "1" : "0"};
}

Parsed<Instrument::Answer> Instrument::Handlers::pin(Instrument& self, const Unit& unit,
                                                     ClientStatus&) {
    return self.change(choiceOf(unit.parameters.front(), kPinChoices.views()),
                       [](Setup& next, std::size_t i) { next.ldPin = kLdPinNames.at(i).pin; });
}

Parsed<Instrument::Answer> Instrument::Handlers::pinQuery(Instrument& self, const Unit&,
                                                          ClientStatus&) {
    return Answer{.text = upperText(ldPinName(self.m_setup.ldPin))};
}

Parsed<Instrument::Answer> Instrument::Handlers::polarity(Instrument& self, const Unit& unit,
                                                          ClientStatus&) {
    return self.change(choiceOf(unit.parameters.front(), kPolarityChoices),
                       [](Setup& next, std::size_t i) { next.negativePhaseDetector = i == 1; });
}

Parsed<Instrument::Answer> Instrument::Handlers::polarityQuery(Instrument& self, const Unit&,
                                                               ClientStatus&) {
    return Answer{.text = self.m_setup.negativePhaseDetector ? "NEG" : "POS"};
}

Parsed<Instrument::Answer> Instrument::Handlers::registerQuery(Instrument& self, const Unit& unit,
                                                               ClientStatus& client) {
    const std::string_view p = unit.parameters.front();
    const auto i = choiceOf(p, kRegisterChoices);
    if (!i) {
        return std::unexpected(i.error());
    }
    if (const auto unknown = self.moduleUnknown()) {
        // A text, not a number: the empty one, as before anything was sent.
        client.push(unknown->code, unknown->detail);
        return Answer{.text = "\"\""};
    }
    return Answer{.text = self.m_port.held(kRegisterCommands.at(*i)).value_or("\"\"")};
}

Parsed<Instrument::Answer> Instrument::Handlers::update(Instrument& self, const Unit&,
                                                        ClientStatus&) {
    return self.sendLine(Command::Update);
}

Parsed<Instrument::Answer> Instrument::Handlers::store(Instrument& self, const Unit&,
                                                       ClientStatus&) {
    return self.sendLine(Command::Store);
}

Parsed<Instrument::Answer> Instrument::Handlers::catalog(Instrument& self, const Unit&,
                                                         ClientStatus&) {
    std::string text;
    for (const std::string& name : self.m_book.names()) {
        text += (text.empty() ? "" : ",") + quotedText(name);
    }
    return Answer{.text = text.empty() ? std::string("\"\"") : text};
}

Parsed<Instrument::Answer> Instrument::Handlers::load(Instrument& self, const Unit& unit,
                                                      ClientStatus&) {
    const std::string_view p = unit.parameters.front();
    const auto name = stringOf(p);
    if (!name) {
        return std::unexpected(name.error());
    }
    const auto saved = self.m_book.find(*name);
    if (!saved) {
        return refused(Code::IllegalParameter, saved.error());
    }
    self.m_setup = *saved;
    self.m_changed = true;
    return Answer{};
}

Parsed<LoopAnalysis> Instrument::loopAnalysis(const Hop& hop) const {
    const auto loop = m_loops.loop();
    if (!loop) {
        return refused(Code::SettingsConflict, loop.error());
    }
    const auto s = setting();
    if (!s) {
        return std::unexpected(s.error());
    }
    if (!s->realComparisonKHz) {
        return refused(Code::SettingsConflict, "R is 0, so there is no comparison frequency");
    }
    // N and the comparison frequency the phase detector really runs at.
    const LoopSetting at{.n = static_cast<double>(s->n.value),
                         .fcompHz = *s->realComparisonKHz * 1e3,
                         .chargePump = m_setup.chargePump};
    auto analysis = analyseLoop(*loop, at, hop);
    if (!analysis) {
        return refused(Code::SettingsConflict, analysis.error().message);
    }
    return *std::move(analysis);
}

Parsed<Instrument::Answer> Instrument::Handlers::loopBandwidthQuery(Instrument& self, const Unit&,
                                                                    ClientStatus& client) {
    const auto a = self.loopAnalysis({});
    if (!a) {
        return notANumber(client, a.error());
    }
    return Answer{.text = roundedText(a->bandwidthHz, 1e-3)};
}

Parsed<Instrument::Answer> Instrument::Handlers::loopMarginQuery(Instrument& self, const Unit&,
                                                                 ClientStatus& client) {
    const auto a = self.loopAnalysis({});
    if (!a) {
        return notANumber(client, a.error());
    }
    return Answer{.text = roundedText(a->phaseMarginDeg, 1e-3)};
}

Parsed<Instrument::Answer>
Instrument::Handlers::loopLockTimeQuery(Instrument& self, const Unit& unit, ClientStatus& client) {
    Hop hop;
    if (!unit.parameters.empty()) {
        const auto step = frequencyIn(unit.parameters.front(), 1e6);
        if (!step) {
            return std::unexpected(step.error());
        }
        hop.stepMHz = *step;
    }
    const auto a = self.loopAnalysis(hop);
    if (!a) {
        return notANumber(client, a.error());
    }
    if (!a->lockTimeS) {
        return notANumber(
            client, Refusal{Code::SettingsConflict, "the loop does not settle with these values"});
    }
    return Answer{.text = roundedText(*a->lockTimeS, 1e-9)};
}

} // namespace lmx::scpi
