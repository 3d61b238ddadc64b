// SPDX-License-Identifier: MIT
#include "panel/texts.h"

#include "registers/planner.h"
#include "registers/registers.h"

#include <cmath>

namespace lmx {

QString fromView(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QString fromStd(const std::string& text) {
    return QString::fromStdString(text);
}

double readsAs(const QString& text) {
    return leadingNumber(text.toStdString());
}

QString shortened(const QString& typed) {
    constexpr qsizetype kShown = 24;
    if (typed.size() <= kShown) {
        return typed;
    }
    return typed.left(kShown) + QStringLiteral("... (%1 characters)").arg(typed.size());
}

QString khzText(double khz) {
    return std::isfinite(khz) ? QString::number(khz, 'f', 3) : fromStd(mhzText(khz));
}

} // namespace lmx
