// SPDX-License-Identifier: MIT
#include "panel/loopfigures.h"

#include "panel/texts.h"
#include "registers/registers.h"

#include <cmath>

namespace lmx {

namespace {

// The chip's digital lock detect: high once the error stays inside the
// first window, low again only beyond the second.
constexpr double kLockWindowNs = 15.0;
constexpr double kUnlockWindowNs = 30.0;

const QString kNoFigure = QStringLiteral("\u2014");

QString scaled(double value, std::initializer_list<std::pair<double, const char*>> units) {
    if (!std::isfinite(value)) {
        return kNoFigure;
    }
    const auto* chosen = units.begin();
    for (const auto* unit = units.begin(); unit != units.end(); ++unit) {
        if (std::fabs(value) >= unit->first * 0.9995) {
            chosen = unit;
        }
    }
    return significant(value / chosen->first) + QLatin1Char(' ') +
           QString::fromUtf8(chosen->second);
}

} // namespace

Result<LoopSetting> loopSetting(const QString& fref, const QString& fout, const QString& fcomp,
                                bool chargePump) {
    const double frefMHz = readsAs(fref);
    const double foutMHz = readsAs(fout);
    const double fcompKHz = readsAs(fcomp);
    if (!(frefMHz > 0) || !(foutMHz > 0) || !(fcompKHz > 0)) {
        return std::unexpected(Error{"Type the reference, the output and the comparison "
                                     "frequency in the panel: the loop is worked out for them."});
    }
    const Result<Register> r = rRegister(frefMHz, fcompKHz);
    if (!r) {
        return std::unexpected(r.error());
    }
    if (r->value <= 0) {
        return std::unexpected(Error{"R rounds to 0 for these entries: lower the comparison "
                                     "frequency or raise the reference."});
    }
    const Result<NDivision> n = nDivision(foutMHz, fcompKHz);
    if (!n) {
        return std::unexpected(n.error());
    }
    if (n->value <= 0) {
        return std::unexpected(Error{"N rounds to 0 for these entries: raise the output or "
                                     "lower the comparison frequency."});
    }
    return LoopSetting{.n = double(n->value),
                       .fcompHz = frefMHz * 1e6 / double(r->value),
                       .chargePump = chargePump};
}

QString significant(double value, int digits) {
    if (!std::isfinite(value)) {
        return kNoFigure;
    }
    // Rounded to the digits first, so that 999.96 reads 1000, not 1000.0.
    const double rounded = QString::number(value, 'g', digits).toDouble();
    if (rounded == 0) {
        return QStringLiteral("0");
    }
    const int magnitude = int(std::floor(std::log10(std::fabs(rounded))));
    QString text = QString::number(rounded, 'f', std::max(0, digits - 1 - magnitude));
    // "1 MHz", not "1.00 MHz": the zeros would claim a precision no one gave.
    if (text.contains(QLatin1Char('.'))) {
        while (text.endsWith(QLatin1Char('0'))) {
            text.chop(1);
        }
        if (text.endsWith(QLatin1Char('.'))) {
            text.chop(1);
        }
    }
    return text;
}

QString frequencyText(double hz) {
    return scaled(hz, {{1.0, "Hz"}, {1e3, "kHz"}, {1e6, "MHz"}, {1e9, "GHz"}});
}

QString durationText(double seconds) {
    return scaled(seconds, {{1e-9, "ns"}, {1e-6, "\u00b5s"}, {1e-3, "ms"}, {1.0, "s"}});
}

QString degreesText(double degrees) {
    return std::isfinite(degrees) ? significant(degrees) + QStringLiteral("\u00b0") : kNoFigure;
}

QString decibelText(double db) {
    return std::isfinite(db) ? QString::number(db, 'f', 1) + QStringLiteral(" dB") : kNoFigure;
}

QString nanosecondsText(double ns) {
    return std::isfinite(ns) ? significant(ns) + QStringLiteral(" ns") : kNoFigure;
}

QString noiseText(double dbcPerHz) {
    return std::isfinite(dbcPerHz) ? QString::number(dbcPerHz, 'f', 1) + QStringLiteral(" dBc/Hz")
                                   : kNoFigure;
}

QString hopText(const Hop& hop) {
    return QStringLiteral("a %1 hop to within %2")
        .arg(frequencyText(hop.stepMHz * 1e6), frequencyText(hop.toleranceHz));
}

QString lockDetectText(double peakPhaseErrorNs) {
    if (peakPhaseErrorNs > kUnlockWindowNs) {
        return QStringLiteral("above the 30 ns window: digital lock detect drops in the hop, and "
                              "rises once the error stays under 15 ns");
    }
    if (peakPhaseErrorNs > kLockWindowNs) {
        return QStringLiteral("between the 15 and 30 ns windows: digital lock detect stays high "
                              "through the hop, though the loop is not yet settled");
    }
    return QStringLiteral("within the 15 ns window: digital lock detect stays high and cannot "
                          "time the hop");
}

} // namespace lmx
