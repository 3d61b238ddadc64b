// SPDX-License-Identifier: MIT
#include "checkreport.h"

#include "arguments.h"
#include "registers/texts.h"

#include <QJsonArray>
#include <QString>
#include <charconv>
#include <cmath>

namespace lmx::ctl {

namespace {

std::string fixed(double value, int decimals) {
    char text[64];
    const auto end =
        std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
    std::string result(text, end.ptr);
    // A value that rounds to zero prints without a sign.
    const bool negativeZero =
        result.starts_with('-') && result.find_first_not_of("-0.") == std::string::npos;
    return negativeZero ? result.substr(1) : result;
}

std::string signedFixed(double value, int decimals) {
    const std::string text = fixed(value, decimals);
    return text.front() == '-' ? text : "+" + text;
}

QJsonValue optionalNumber(const std::optional<double>& value) {
    return value && std::isfinite(*value) ? QJsonValue(*value) : QJsonValue(QJsonValue::Null);
}

// "-2·Fcomp", "+Fcomp"
std::string orderText(int order) {
    const std::string sign = order < 0 ? "-" : "+";
    const int size = std::abs(order);
    return sign + (size == 1 ? "" : std::to_string(size) + "·") + "Fcomp";
}

} // namespace

sdr::Target checkTarget(const CheckPlan& plan, const CheckSettings& settings) {
    sdr::Target target{.carrierHz = plan.outputMHz * 1e6, .sdrPpm = settings.sdrPpm};
    if (plan.fcompKHz) {
        target.fcompHz = *plan.fcompKHz * 1e3;
    }
    return target;
}

std::vector<std::string> CheckReport::text() const {
    const sdr::Judgement& j = judgement;
    std::vector<std::string> lines;
    lines.push_back("plan      " + mhzText(j.expectedHz / 1e6) + " MHz");
    if (j.frequencyHz) {
        lines.push_back("measured  " + mhzText(*j.frequencyHz / 1e6) + " MHz, " +
                        hzText(*j.offsetHz) + " Hz (" + ppmText(*j.offsetPpm) +
                        " ppm) from the plan");
        lines.push_back("level     " + fixed(j.last.levelDbfs, 1) + " dBFS, SNR " +
                        fixed(j.last.snrDb, 1) + " dB (noise " + fixed(j.last.noiseDbfsPerHz, 1) +
                        " dBFS/Hz)");
        for (const sdr::Spur& spur : j.last.spurs) {
            std::string line = "spur " + orderText(spur.order);
            line.resize(15, ' ');
            line += signedFixed(spur.offsetHz / 1e3, 3) + " kHz: ";
            if (!spur.inCapture) {
                line += "outside the capture";
            } else if (spur.seen) {
                line += fixed(spur.levelDbc, 1) + " dBc";
            } else {
                line += "none above the noise floor, " + fixed(spur.levelDbc, 1) + " dBc";
            }
            lines.push_back(line);
        }
    } else {
        lines.push_back("measured  nothing above the noise (" + fixed(j.last.noiseDbfsPerHz, 1) +
                        " dBFS/Hz)");
    }
    if (j.driftHzPerS) {
        lines.push_back("drift     " + signedFixed(*j.driftHzPerS, 1) + " Hz/s, spread " +
                        fixed(j.spreadHz.value_or(0), 1) + " Hz over " +
                        std::to_string(j.withCarrier) + " captures");
    }
    std::string verdict = "verdict   " + std::string(sdr::verdictText(j.verdict));
    switch (j.verdict) {
    case sdr::Verdict::AtPlan:
        verdict += " (within " + numberText(j.tolerancePpm) + " ppm)";
        break;
    case sdr::Verdict::OffPlan:
        verdict += " by " + hzText(*j.offsetHz) + " Hz (" + ppmText(*j.offsetPpm) +
                   " ppm; the tolerance is " + numberText(j.tolerancePpm) + " ppm)";
        break;
    case sdr::Verdict::Unstable:
        if (j.withCarrier < j.captures) {
            verdict += ": a carrier in " + std::to_string(j.withCarrier) + " of " +
                       std::to_string(j.captures) + " captures";
        } else if (j.driftHzPerS) {
            verdict += ": drifting " + signedFixed(*j.driftHzPerS, 1) + " Hz/s";
        }
        break;
    case sdr::Verdict::NoCarrier:
        // A carrier may be there, only outside what the SDR took in.
        verdict += " in " + std::to_string(j.captures) + " captures, which span " +
                   mhzText((centerHz - sampleRateHz / 2) / 1e6) + " to " +
                   mhzText((centerHz + sampleRateHz / 2) / 1e6) + " MHz";
        break;
    }
    lines.push_back(verdict);
    lines.push_back("from      " + source + ", tuned to " + mhzText(centerHz / 1e6) + " MHz at " +
                    numberText(sampleRateHz / 1e6) + " MS/s, " + std::to_string(j.captures) +
                    " captures of " + std::to_string(captureLength) + " samples");
    return lines;
}

std::string CheckReport::brief() const {
    const sdr::Judgement& j = judgement;
    std::string text(sdr::verdictText(j.verdict));
    if (j.frequencyHz) {
        text += ", " + hzText(*j.offsetHz) + " Hz (" + ppmText(*j.offsetPpm) + " ppm)";
    }
    if (j.verdict == sdr::Verdict::Unstable && j.driftHzPerS) {
        text += ", drifting " + signedFixed(*j.driftHzPerS, 1) + " Hz/s";
    }
    return text;
}

QJsonObject CheckReport::json() const {
    const sdr::Judgement& j = judgement;
    QJsonArray spurs;
    for (const sdr::Spur& spur : j.last.spurs) {
        spurs.append(QJsonObject{
            {"order", spur.order},
            {"offset_hz", spur.offsetHz},
            {"in_capture", spur.inCapture},
            {"seen", spur.seen},
            // Seen: the spur's level; not seen: the noise floor in its bin.
            {"level_dbc", spur.inCapture ? QJsonValue(spur.levelDbc) : QJsonValue::Null},
        });
    }
    const bool carrier = j.frequencyHz.has_value();
    return QJsonObject{
        {"verdict", QString::fromUtf8(sdr::verdictText(j.verdict).data(),
                                      qsizetype(sdr::verdictText(j.verdict).size()))},
        {"plan_mhz", j.expectedHz / 1e6},
        {"measured_mhz", carrier ? QJsonValue(*j.frequencyHz / 1e6) : QJsonValue::Null},
        {"offset_hz", optionalNumber(j.offsetHz)},
        {"offset_ppm", optionalNumber(j.offsetPpm)},
        {"tolerance_ppm", j.tolerancePpm},
        {"level_dbfs", carrier ? QJsonValue(j.last.levelDbfs) : QJsonValue::Null},
        {"snr_db", carrier ? QJsonValue(j.last.snrDb) : QJsonValue::Null},
        {"noise_dbfs_per_hz", j.last.noiseDbfsPerHz},
        {"spurs", spurs},
        {"drift_hz_per_s", optionalNumber(j.driftHzPerS)},
        {"spread_hz", optionalNumber(j.spreadHz)},
        {"captures", j.captures},
        {"captures_with_carrier", j.withCarrier},
        {"source", QString::fromStdString(source)},
        {"center_mhz", centerHz / 1e6},
        {"sample_rate_hz", sampleRateHz},
        {"capture_samples", qint64(captureLength)},
    };
}

int CheckReport::status() const {
    return judgement.verdict == sdr::Verdict::AtPlan ? 0 : 1;
}

} // namespace lmx::ctl
