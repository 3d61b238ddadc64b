// SPDX-License-Identifier: MIT
#include "panel/placement.h"

#include <algorithm>

namespace lmx {

double textScale(double pointSize, double logicalDotsPerInch) {
    if (!(pointSize > 0) || !(logicalDotsPerInch > 0)) {
        return 1.0;
    }
    return std::max(1.0,
                    (pointSize / kDefaultPointSize) * (logicalDotsPerInch / kDefaultDotsPerInch));
}

namespace {

int fittedStart(int start, int length, int areaStart, int areaLength) {
    if (length >= areaLength) {
        return areaStart;
    }
    return std::clamp(start, areaStart, areaStart + areaLength - length);
}

} // namespace

QPoint fittedPosition(const QRect& frame, const QRect& area) {
    return {fittedStart(frame.left(), frame.width(), area.left(), area.width()),
            fittedStart(frame.top(), frame.height(), area.top(), area.height())};
}

} // namespace lmx
