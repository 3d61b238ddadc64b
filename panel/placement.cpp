// SPDX-License-Identifier: MIT
#include "panel/placement.h"

#include <QScreen>
#include <QWidget>
#include <algorithm>

namespace lmx {

namespace {

// Between the panel's frame and a window placed beside it.
constexpr int kBesideGapPx = 8;

} // namespace

double textScale(double pointSize, double logicalDotsPerInch) {
    // The negated comparisons also catch NaN, which a plain `<= 0` test would let through; such
    // input gives the neutral scale 1.
    if (!(pointSize > 0) || !(logicalDotsPerInch > 0)) {
        return 1.0;
    }
    // For example, 12 pt at 96 dpi gives 12/9 = 1.33, while 9 pt at 72 dpi gives 0.75, raised to
    // 1.
    return std::max(1.0,
                    (pointSize / kDefaultPointSize) * (logicalDotsPerInch / kDefaultDotsPerInch));
}

namespace {

int fittedStart(int start, int length, int areaStart, int areaLength) {
    // Returning here also keeps std::clamp's upper bound from falling below its lower one, which
    // is undefined behaviour.
    if (length >= areaLength) {
        return areaStart;
    }
    // Start 1800, length 400 in an area 0 to 1920 gives 1520.
    return std::clamp(start, areaStart, areaStart + areaLength - length);
}

} // namespace

QPoint fittedPosition(const QRect& frame, const QRect& area) {
    return {fittedStart(frame.left(), frame.width(), area.left(), area.width()),
            fittedStart(frame.top(), frame.height(), area.top(), area.height())};
}

void placeBeside(const QWidget* panel, QWidget* window) {
    const QRect panelFrame = panel->frameGeometry();
    // Only the panel's own screen counts, so space on a neighbouring monitor is not used.
    const QRect room = panel->screen()->availableGeometry();
    const QSize size = window->frameGeometry().size();
    for (const QPoint at :
         {QPoint(panelFrame.right() + kBesideGapPx, panelFrame.top()),
          QPoint(panelFrame.left() - kBesideGapPx - size.width(), panelFrame.top()),
          QPoint(panelFrame.left(), panelFrame.bottom() + kBesideGapPx)}) {
        if (room.contains(QRect(at, size))) {
            window->move(at);
            return;
        }
    }
}

} // namespace lmx
