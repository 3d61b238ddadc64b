// SPDX-License-Identifier: MIT
#include "registers/setup.h"

#include "registers/keyedtext.h"
#include "registers/planner.h"
#include "registers/texts.h"
#include "registers/wire.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <map>

namespace lmx {

namespace {

// The output the entries ask the chip for: Fref * N / R before any text is
// cut, for the chip's output rule; NaN when R is 0.
double intendedOutputMHz(double frefMHz, std::int32_t r, std::int32_t n) {
    return realOutputOf(frefMHz, r, n).value_or(std::nan(""));
}

Error noReference() {
    return Error{"No reference frequency is set: give one first."};
}

Error noOutput() {
    return Error{"No output frequency is set: give one first."};
}

} // namespace

Result<Setting> computeSetting(const Setup& setup) {
    // A missing entry is named before anything the other entries get wrong.
    if (!setup.frefMHz) {
        return std::unexpected(noReference());
    }
    if (!setup.foutMHz) {
        return std::unexpected(noOutput());
    }
    const auto r = rSetting(setup);
    if (!r) {
        return std::unexpected(r.error());
    }
    auto n = nSetting(setup);
    if (!n) {
        return std::unexpected(n.error());
    }
    const auto rSent = registerTextValue(r->text);
    return Setting{
        .r = *r,
        .n = n->n,
        .nWord = n->word,
        .f = fSetting(setup),
        .warning = std::move(n->warning),
        .realOutputMHz = sentOutputMHz(*setup.frefMHz, r->text, n->word.text),
        .check =
            checkSetting({.r = r->value,
                          .n = n->n.value,
                          .outputMHz = intendedOutputMHz(*setup.frefMHz, r->value, n->n.value)},
                         setup.chip),
        .realComparisonKHz = rSent && *rSent != 0
                                 ? std::optional(*setup.frefMHz * 1e3 / double(*rSent))
                                 : std::nullopt,
    };
}

std::array<CommandText, kRegisterCommands.size()> Setting::words() const {
    std::array<CommandText, kRegisterCommands.size()> words;
    for (std::size_t i = 0; i < words.size(); ++i) {
        words[i] = word(kRegisterCommands[i]);
    }
    return words;
}

CommandText Setting::word(Command command) const {
    switch (command) {
    case Command::R:
        return {.command = command, .text = r.text};
    case Command::N:
        return {.command = command, .text = nWord.text};
    case Command::F:
        return {.command = command, .text = f.text};
    case Command::Update:
    case Command::Store:
        break;
    }
    return {.command = command, .text = {}};
}

Result<Register> rSetting(const Setup& setup) {
    if (!setup.frefMHz) {
        return std::unexpected(noReference());
    }
    return rRegister(*setup.frefMHz, setup.fcompKHz);
}

Result<NSetting> nSetting(const Setup& setup) {
    if (!setup.foutMHz) {
        return std::unexpected(noOutput());
    }
    const auto n = nDivision(*setup.foutMHz, setup.fcompKHz);
    if (!n) {
        return std::unexpected(n.error());
    }
    return NSetting{.n = *n,
                    .word = nRegister(n->value, setup.chargePump),
                    .warning = warningNeeded(n->errorHz) ? std::optional(warningText(n->errorHz))
                                                         : std::nullopt};
}

Register fSetting(const Setup& setup) {
    return fRegister(setup.ldPin, setup.negativePhaseDetector);
}

std::string bestUsableAdvice(double frefMHz, double foutMHz, Chip chip) {
    const auto list = comparisonListValuesKHz();
    const auto made = plan(frefMHz, foutMHz, list, leadingNumber(kDefaultComparisonKHz), chip);
    if (!made) {
        return {};
    }
    const std::string on = chip == Chip::Any ? "" : " on the " + std::string(chipTitle(chip));
    for (const PlanRow& row : made->rows) {
        if (row.usable) {
            return " The plan's best usable comparison frequency for " + shortMhzText(foutMHz) +
                   " MHz" + on + " is " + decimalText(row.fcompKHz) +
                   " kHz (R = " + intText(row.r) + ", N = " + intText(row.n) + ", real output " +
                   shortMhzText(row.realOutputMHz) + " MHz); lmx23x6ctl plan shows the others.";
        }
    }
    return " No comparison frequency in the panel's list is usable for " + shortMhzText(foutMHz) +
           " MHz" + on + "; lmx23x6ctl plan shows why.";
}

namespace {

// "none, rdiv, ndiv, dld"
template <class Rows> std::string joinedNames(const Rows& rows, std::string_view comma) {
    std::string text;
    for (const auto& row : rows) {
        text += (text.empty() ? "" : std::string(comma)) + std::string(row.name);
    }
    return text;
}

// The keys of the text form, in the order written.
constexpr std::string_view kName = "name";
constexpr std::string_view kReference = "reference-mhz";
constexpr std::string_view kComparison = "comparison-khz";
constexpr std::string_view kOutput = "output-mhz";
constexpr std::string_view kChip = "chip";
constexpr std::string_view kChargePump = "charge-pump";
constexpr std::string_view kLdPin = "ld-pin";
constexpr std::string_view kPhaseDetector = "phase-detector";

constexpr std::array<std::string_view, 9> kKeys{
    kKeyedFormat, kName,       kReference, kComparison,    kOutput,
    kChip,        kChargePump, kLdPin,     kPhaseDetector,
};

} // namespace

std::string_view ldPinName(LdPin pin) {
    for (const LdPinName& p : kLdPinNames) {
        if (p.pin == pin) {
            return p.name;
        }
    }
    return "none";
}

std::string_view chargePumpName(bool on) {
    return std::ranges::find(kChargePumpNames, on, &SwitchName::on)->name;
}

std::optional<LdPin> ldPinByName(std::string_view name) {
    for (const LdPinName& p : kLdPinNames) {
        if (p.name == name) {
            return p.pin;
        }
    }
    return std::nullopt;
}

std::string setupText(const SetupRecord& record) {
    const Setup& s = record.setup;
    KeyedTextWriter out("setup", kSetupFormat);
    out.put(kName, record.name);
    if (s.frefMHz) {
        out.put(kReference, decimalText(*s.frefMHz));
    }
    out.put(kComparison, decimalText(s.fcompKHz));
    if (s.foutMHz) {
        out.put(kOutput, decimalText(*s.foutMHz));
    }
    out.put(kChip, chipName(s.chip));
    out.put(kChargePump, chargePumpName(s.chargePump));
    out.put(kLdPin, ldPinName(s.ldPin));
    out.put(kPhaseDetector, s.negativePhaseDetector ? "negative" : "positive");
    return out.text();
}

Result<SetupRecord> parseSetupText(std::string_view text) {
    const auto read = readKeyedText(
        text, {.keys = kKeys, .required = kKeys, .kind = "a setup file", .format = kSetupFormat});
    if (!read) {
        return std::unexpected(read.error());
    }

    SetupRecord record;
    record.name = read->value(kName);
    if (record.name.empty()) {
        return read->refuse(kName, "empty; a setup needs a name");
    }
    const auto frequency = [&](std::string_view key) -> Result<double> {
        const std::string& v = read->value(key);
        const double f = leadingNumber(v);
        if (isPlainDecimal(v) && digitsBeyondDouble(v)) {
            return read->refuse(key, "\"" + escaped(v.substr(0, 20)) +
                                         (v.size() > 20 ? "...\"" : "\"") + ": " +
                                         beyondDoubleText());
        }
        if (!isPlainDecimal(v) || !std::isfinite(f) || !(f > 0)) {
            return read->refuse(key,
                                read->quoted(key) +
                                    " is not a frequency; write a plain decimal number above 0");
        }
        return f;
    };
    const auto fref = frequency(kReference);
    if (!fref) {
        return std::unexpected(fref.error());
    }
    const auto fcomp = frequency(kComparison);
    if (!fcomp) {
        return std::unexpected(fcomp.error());
    }
    const auto fout = frequency(kOutput);
    if (!fout) {
        return std::unexpected(fout.error());
    }
    record.setup.frefMHz = *fref;
    record.setup.fcompKHz = *fcomp;
    record.setup.foutMHz = *fout;

    const auto chip = chipByName(read->value(kChip));
    if (!chip || read->value(kChip) != chipName(*chip)) {
        return read->refuse(kChip, read->quoted(kChip) + " is not one of " + chipNames(", "));
    }
    record.setup.chip = *chip;

    const auto pump =
        std::ranges::find(kChargePumpNames, read->value(kChargePump), &SwitchName::name);
    if (pump == kChargePumpNames.end()) {
        return read->refuse(kChargePump, read->quoted(kChargePump) + " is neither " +
                                             std::string(kChargePumpNames[0].name) + " nor " +
                                             std::string(kChargePumpNames[1].name));
    }
    record.setup.chargePump = pump->on;

    const auto pin = ldPinByName(read->value(kLdPin));
    if (!pin) {
        return read->refuse(kLdPin, read->quoted(kLdPin) + " is not one of " +
                                        joinedNames(kLdPinNames, ", "));
    }
    record.setup.ldPin = *pin;

    if (read->value(kPhaseDetector) != "positive" && read->value(kPhaseDetector) != "negative") {
        return read->refuse(kPhaseDetector,
                            read->quoted(kPhaseDetector) + " is neither positive nor negative");
    }
    record.setup.negativePhaseDetector = read->value(kPhaseDetector) == "negative";

    // A setup that the arithmetic cannot carry is of no use to any face.
    if (const auto setting = computeSetting(record.setup); !setting) {
        return keyedError(read->line(kOutput), {}, setting.error().message);
    }
    return record;
}

} // namespace lmx
