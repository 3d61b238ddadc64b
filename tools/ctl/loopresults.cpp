// SPDX-License-Identifier: MIT
#include "loopresults.h"

#include "registers/setup.h"
#include "registers/texts.h"
#include "setups/loopfile.h"

#include <QJsonArray>
#include <algorithm>
#include <cmath>

namespace lmx::ctl {

namespace {

// Four significant digits without an exponent: 0.1455, 47.79, 906.
std::string fourDigits(double value) {
    if (!(value > 0) || !std::isfinite(value)) {
        return decimalText(value);
    }
    const int decimals = std::max(0, 3 - static_cast<int>(std::floor(std::log10(value))));
    const double scale = std::pow(10.0, decimals);
    return decimalText(std::round(value * scale) / scale);
}

std::string rounded(double value, int decimals) {
    const double scale = std::pow(10.0, decimals);
    return decimalText(std::round(value * scale) / scale);
}

QJsonValue orNull(const std::optional<double>& value) {
    return value ? QJsonValue(*value) : QJsonValue(QJsonValue::Null);
}

std::string boxState(bool chargePump) {
    return chargePump ? "checked" : "unchecked";
}

std::string filterText(const LoopFilter& f) {
    std::string text = "C1 " + fourDigits(f.c1nF) + " nF, C2 " + fourDigits(f.c2nF) + " nF, R2 " +
                       fourDigits(f.r2kOhm) + " kOhm";
    if (f.order == FilterOrder::Third) {
        text += ", C3 " + fourDigits(f.c3nF) + " nF, R3 " + fourDigits(f.r3kOhm) + " kOhm";
    }
    return text;
}

QJsonObject filterJson(const LoopFilter& f) {
    const bool third = f.order == FilterOrder::Third;
    const auto part = [third](double v) {
        return third ? QJsonValue(v) : QJsonValue(QJsonValue::Null);
    };
    return {{"c1_nf", f.c1nF},
            {"c2_nf", f.c2nF},
            {"r2_kohm", f.r2kOhm},
            {"c3_nf", part(f.c3nF)},
            {"r3_kohm", part(f.r3kOhm)}};
}

// The values of the description that are still missing, as the options that give them.
std::vector<std::string> missingOf(const LoopDescription& loop) {
    std::vector<std::string> missing;
    if (!(loop.kvcoMHzPerV > 0)) {
        missing.emplace_back("--kvco");
    }
    const LoopFilter& f = loop.filter;
    for (const auto& [v, name] :
         {std::pair{f.c1nF, "--c1"}, {f.c2nF, "--c2"}, {f.r2kOhm, "--r2"}}) {
        if (!(v > 0)) {
            missing.emplace_back(name);
        }
    }
    if (f.order == FilterOrder::Third) {
        for (const auto& [v, name] : {std::pair{f.c3nF, "--c3"}, {f.r3kOhm, "--r3"}}) {
            if (!(v > 0)) {
                missing.emplace_back(name);
            }
        }
    }
    return missing;
}

std::string listed(const std::vector<std::string>& names) {
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i) {
        text += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
    }
    return text;
}

// What the phase detector's largest error means for the chip's digital lock
// detect, which reads locked once the error stays under 15 ns and unlocked
// only above 30 ns.
std::string lockDetectText(double peakNs) {
    if (peakNs > 30) {
        return "the digital lock detect drops (above 30 ns)";
    }
    if (peakNs >= 15) {
        return "between the digital lock detect's 15 and 30 ns: it may not drop";
    }
    return "under the digital lock detect's 15 ns: it does not drop, so it cannot time this hop";
}

} // namespace

std::string loopFrequencyText(double hz) {
    if (!std::isfinite(hz)) {
        return "-";
    }
    if (std::abs(hz) >= 1e6) {
        return rounded(hz / 1e6, 3) + " MHz";
    }
    if (std::abs(hz) >= 1e3) {
        return rounded(hz / 1e3, 2) + " kHz";
    }
    return rounded(hz, 1) + " Hz";
}

std::string loopTimeText(double seconds) {
    if (seconds >= 1e-3) {
        return rounded(seconds * 1e3, 3) + " ms";
    }
    return rounded(seconds * 1e6, 1) + " µs";
}

OrExit<std::optional<SavedLoop>> savedLoop(const Invocation& inv) {
    const QString path =
        inv.loopFile ? QString::fromLocal8Bit(inv.loopFile->c_str()) : defaultLoopFile();
    auto loop = readLoopFile(path);
    if (!loop) {
        if (loop.error().failure == StoreFailure::NotFound && !inv.loopFile) {
            return std::nullopt;
        }
        const int status = loop.error().failure == StoreFailure::NotFound ? kExitNoInput
                           : loop.error().failure == StoreFailure::Io     ? kExitIoErr
                                                                          : kExitDataErr;
        std::string hint = inv.loopFile ? "" : " Save it again with lmx23x6ctl loop save.";
        return fail(status, loop.error().message + hint);
    }
    return SavedLoop{*loop, path.toStdString()};
}

OrExit<LoopDescription> loopFromLine(const Invocation& inv) {
    const auto saved = savedLoop(inv);
    if (!saved) {
        return std::unexpected(saved.error());
    }
    LoopDescription loop = *saved ? (*saved)->loop : LoopDescription{};
    LoopFilter& f = loop.filter;
    if (inv.kvcoMHzPerV) {
        loop.kvcoMHzPerV = *inv.kvcoMHzPerV;
    }
    if (inv.icpMA) {
        (inv.setup.chargePump ? loop.icpCheckedMA : loop.icpUncheckedMA) = *inv.icpMA;
    }
    if (inv.pn1HzDbc) {
        loop.pn1HzDbc = *inv.pn1HzDbc;
    }
    const bool thirdParts = inv.c3nF || inv.r3kOhm;
    if (inv.order == 2 && thirdParts) {
        return fail(kExitUsage,
                    "--order 2 takes no --c3 or --r3: a 2nd-order filter has C1, C2 and R2");
    }
    if (inv.order) {
        f.order = *inv.order == 3 ? FilterOrder::Third : FilterOrder::Second;
    } else if (thirdParts) {
        f.order = FilterOrder::Third;
    }
    for (const auto& [value, into] : {std::pair{inv.c1nF, &f.c1nF},
                                      {inv.c2nF, &f.c2nF},
                                      {inv.r2kOhm, &f.r2kOhm},
                                      {inv.c3nF, &f.c3nF},
                                      {inv.r3kOhm, &f.r3kOhm}}) {
        if (value) {
            *into = *value;
        }
    }
    if (f.order == FilterOrder::Second) {
        f.c3nF = 0;
        f.r3kOhm = 0;
    }
    if (const auto missing = missingOf(loop); !missing.empty()) {
        return fail(kExitUsage,
                    "the loop is not described whole: give " + listed(missing) +
                        (*saved ? " (" + (*saved)->path + " lacks them)"
                                : ", or keep the module's loop with lmx23x6ctl loop save"));
    }
    return loop;
}

OrExit<double> realComparisonHz(double frefMHz, double fcompKHz) {
    const auto r = rRegister(frefMHz, fcompKHz);
    if (!r) {
        return fail(kExitDataErr, r.error().message);
    }
    if (r->value <= 0) {
        return fail(kExitDataErr,
                    "R is " + intText(r->value) + ": the comparison frequency is not above 0.");
    }
    return frefMHz * 1e6 / r->value;
}

OrExit<LoopResult> loopResult(const Invocation& inv) {
    const auto loop = loopFromLine(inv);
    if (!loop) {
        return std::unexpected(loop.error());
    }
    LoopSetting setting{
        .n = 0, .fcompHz = inv.setup.fcompKHz * 1e3, .chargePump = inv.setup.chargePump};
    const bool byN = inv.gave(Option::N);
    const bool bySetting = inv.gave(Option::Fref) || inv.gave(Option::Fout);
    if (byN && bySetting) {
        return fail(kExitUsage,
                    "give either --n with --fcomp, or --fref, --fcomp and --fout, not both");
    }
    if (byN) {
        setting.n = *inv.n;
    } else {
        if (!inv.gave(Option::Fref) || !inv.gave(Option::Fout)) {
            return fail(kExitUsage,
                        "loop needs --fref, --fcomp and --fout as set takes them, or --n N "
                        "and --fcomp for a loop alone");
        }
        // N and the real comparison frequency, as Set R and Set N work them out.
        const auto n = nDivision(*inv.setup.foutMHz, inv.setup.fcompKHz);
        if (!n) {
            return fail(kExitDataErr, n.error().message);
        }
        const auto fcomp = realComparisonHz(*inv.setup.frefMHz, inv.setup.fcompKHz);
        if (!fcomp) {
            return std::unexpected(fcomp.error());
        }
        setting.n = n->value;
        setting.fcompHz = *fcomp;
    }
    if (const auto icp = chargePumpMA(*loop, inv.setup.chargePump); !icp) {
        const std::string state(chargePumpName(inv.setup.chargePump));
        return fail(kExitDataErr,
                    icp.error().message + " Here: --charge-pump " + state +
                        " --icp MA for this run, or lmx23x6ctl loop save --charge-pump " + state +
                        " --icp MA to keep it.");
    }
    const Hop hop{.stepMHz = inv.gave(Option::Step) ? inv.stepMHz : 1.0,
                  .toleranceHz = inv.toleranceHz};
    auto analysis = analyseLoop(*loop, setting, hop);
    if (!analysis) {
        return fail(kExitDataErr, analysis.error().message);
    }
    return LoopResult{.analysis = std::move(*analysis), .chargePump = inv.setup.chargePump};
}

std::vector<std::string> LoopResult::text() const {
    const LoopAnalysis& a = analysis;
    std::vector<std::string> lines{
        "Loop at N " + decimalText(a.n) + ", comparison " + loopFrequencyText(a.fcompHz) +
            ", charge pump " + decimalText(a.icpMA) + " mA (Charge Pump 1mA " +
            boxState(chargePump) + ")",
        "  bandwidth      " + loopFrequencyText(a.bandwidthHz) + " (open-loop gain 1)",
        "  phase margin   " + rounded(a.phaseMarginDeg, 1) + " degrees",
        "  closed loop    -3 dB at " + loopFrequencyText(a.closedLoop3dBHz) + ", peaking " +
            rounded(a.peakingDb, 2) + " dB",
        "  lock time      " +
            (a.lockTimeS ? loopTimeText(*a.lockTimeS)
                         : std::string("none, the loop does not settle")) +
            " for a " + decimalText(a.hop.stepMHz) + " MHz hop to within " +
            loopFrequencyText(a.hop.toleranceHz),
        "  phase error    at most " + rounded(a.peakPhaseErrorNs, 1) + " ns in the hop, " +
            lockDetectText(a.peakPhaseErrorNs),
        "  in-band noise  " +
            (a.inbandNoiseDbcHz
                 ? rounded(*a.inbandNoiseDbcHz, 1) +
                       " dBc/Hz (PN1Hz + 10 log10(Fcomp) + 20 log10(N))"
                 : std::string(
                       "not worked out: no PN1Hz is described (--pn1hz, or pn1hz-dbc in the loop "
                       "file); the datasheet gives none")),
    };
    for (const std::string& w : a.warnings) {
        lines.push_back("warning: " + w);
    }
    return lines;
}

QJsonObject LoopResult::json() const {
    const LoopAnalysis& a = analysis;
    QJsonArray warnings;
    for (const std::string& w : a.warnings) {
        warnings.append(QString::fromStdString(w));
    }
    return {{"n", a.n},
            {"fcomp_khz", a.fcompHz / 1e3},
            {"icp_ma", a.icpMA},
            {"bandwidth_hz", a.bandwidthHz},
            {"phase_margin_deg", a.phaseMarginDeg},
            {"closed_loop_3db_hz", a.closedLoop3dBHz},
            {"peaking_db", a.peakingDb},
            {"lock_time_s", orNull(a.lockTimeS)},
            {"peak_phase_error_ns", a.peakPhaseErrorNs},
            {"inband_noise_dbc_hz", orNull(a.inbandNoiseDbcHz)},
            {"warnings", warnings}};
}

OrExit<LoopDesignResult> loopDesignResult(const Invocation& inv) {
    const auto saved = savedLoop(inv);
    if (!saved) {
        return std::unexpected(saved.error());
    }
    const bool third = inv.order == 3;
    if (!third && inv.t31) {
        return fail(kExitUsage, "--t31 is for a 3rd-order filter: give --order 3, or leave it out");
    }
    DesignRequest r{.bandwidthHz = inv.bandwidthKHz * 1e3,
                    .phaseMarginDeg = inv.phaseMarginDeg,
                    .order = third ? FilterOrder::Third : FilterOrder::Second,
                    .gamma = inv.gamma.value_or(1.0),
                    .t31 = third ? inv.t31.value_or(0.6) : 0.0,
                    .kvcoMHzPerV = 0,
                    .icpMA = 0,
                    .n = 0,
                    .fcompHz = 0};
    if (inv.kvcoMHzPerV) {
        r.kvcoMHzPerV = *inv.kvcoMHzPerV;
    } else if (*saved) {
        r.kvcoMHzPerV = (*saved)->loop.kvcoMHzPerV;
    }
    if (inv.icpMA) {
        r.icpMA = *inv.icpMA;
    } else if (*saved) {
        const auto icp = chargePumpMA((*saved)->loop, inv.setup.chargePump);
        if (!icp) {
            return fail(kExitUsage, icp.error().message + " Or give --icp.");
        }
        r.icpMA = *icp;
    } else if (inv.setup.chargePump) {
        r.icpMA = 1.0; // "Charge Pump 1mA", as its caption says
    }
    if (!(r.kvcoMHzPerV > 0) || !(r.icpMA > 0)) {
        return fail(kExitUsage, std::string("loop design needs ") +
                                    (!(r.kvcoMHzPerV > 0) ? "--kvco" : "--icp") +
                                    " (or a saved module loop that gives it)");
    }
    const bool byN = inv.gave(Option::N);
    const bool byBand = inv.gave(Option::From) || inv.gave(Option::To) || inv.gave(Option::Fref);
    if (byN && byBand) {
        return fail(kExitUsage, "give either --n, or --fref, --fcomp, --from and --to, not both");
    }
    if (byN) {
        r.n = *inv.n;
        if (inv.gave(Option::Fcomp)) {
            r.fcompHz = inv.setup.fcompKHz * 1e3;
        }
    } else {
        if (!inv.gave(Option::Fref) || !inv.gave(Option::Fcomp) || !inv.gave(Option::From) ||
            !inv.gave(Option::To)) {
            return fail(kExitUsage,
                        "loop design needs --n N, or --fref, --fcomp, --from and --to for a "
                        "band, designed at N = sqrt(Nmin * Nmax)");
        }
        const auto fcomp = realComparisonHz(*inv.setup.frefMHz, inv.setup.fcompKHz);
        if (!fcomp) {
            return std::unexpected(fcomp.error());
        }
        if (!(inv.fromMHz > 0 && inv.toMHz > 0)) {
            return fail(kExitUsage, "--from and --to need outputs above 0 MHz");
        }
        r.fcompHz = *fcomp;
        r.n = std::sqrt(inv.fromMHz * 1e6 / *fcomp * (inv.toMHz * 1e6 / *fcomp));
    }
    auto design = designLoop(r);
    if (!design) {
        return fail(kExitDataErr, design.error().message);
    }
    return LoopDesignResult{.request = r, .design = std::move(*design)};
}

std::vector<std::string> LoopDesignResult::text() const {
    const DesignRequest& r = request;
    const bool third = r.order == FilterOrder::Third;
    std::string head = "Loop design for " + loopFrequencyText(r.bandwidthHz) + " and " +
                       decimalText(r.phaseMarginDeg) + " degrees, " + (third ? "3rd" : "2nd") +
                       " order, gamma " + decimalText(r.gamma) +
                       (third ? ", T31 " + decimalText(r.t31) : std::string()) + ": N " +
                       rounded(r.n, 1) + ", " + decimalText(r.icpMA) + " mA, " +
                       decimalText(r.kvcoMHzPerV) + " MHz/V";
    const LoopFilter& k = design.rounded;
    std::string save = "lmx23x6ctl loop save --kvco " + decimalText(r.kvcoMHzPerV) + " --icp " +
                       decimalText(r.icpMA) + " --order " + (third ? "3" : "2") + " --c1 " +
                       decimalText(k.c1nF) + " --c2 " + decimalText(k.c2nF) + " --r2 " +
                       decimalText(k.r2kOhm);
    if (third) {
        save += " --c3 " + decimalText(k.c3nF) + " --r3 " + decimalText(k.r3kOhm);
    }
    return {head, "  exact    " + filterText(design.exact),
            "  rounded  " + filterText(design.rounded) + " (E12, E24): bandwidth " +
                loopFrequencyText(design.roundedBandwidthHz) + ", phase margin " +
                rounded(design.roundedPhaseMarginDeg, 1) + " degrees",
            "  to keep the rounded filter as the module's loop: " + save};
}

QJsonObject LoopDesignResult::json() const {
    QJsonObject json = filterJson(design.exact);
    QJsonObject roundedJson = filterJson(design.rounded);
    roundedJson.insert("bandwidth_hz", design.roundedBandwidthHz);
    roundedJson.insert("phase_margin_deg", design.roundedPhaseMarginDeg);
    json.insert("rounded", roundedJson);
    return json;
}

OrExit<LoopShowResult> loopShowResult(const Invocation& inv) {
    const auto saved = savedLoop(inv);
    if (!saved) {
        return std::unexpected(saved.error());
    }
    if (!*saved) {
        return fail(kExitNoInput,
                    "No loop is described in " + defaultLoopFile().toStdString() +
                        ": keep one with lmx23x6ctl loop save --kvco MHZ_PER_V --c1 NF --c2 "
                        "NF --r2 KOHM");
    }
    return LoopShowResult{**saved};
}

std::vector<std::string> LoopShowResult::text() const {
    std::vector<std::string> lines;
    const std::string text = loopText(saved.loop);
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

QJsonObject LoopShowResult::json() const {
    const LoopDescription& l = saved.loop;
    QJsonObject json = filterJson(l.filter);
    json.insert("file", QString::fromStdString(saved.path));
    json.insert("kvco_mhz_per_v", l.kvcoMHzPerV);
    json.insert("icp_checked_ma", orNull(l.icpCheckedMA));
    json.insert("icp_unchecked_ma", orNull(l.icpUncheckedMA));
    json.insert("order", l.filter.order == FilterOrder::Third ? 3 : 2);
    json.insert("pn1hz_dbc", orNull(l.pn1HzDbc));
    return json;
}

} // namespace lmx::ctl
