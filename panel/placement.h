// SPDX-License-Identifier: MIT
#pragma once

// Where the panel opens and how large its layout is drawn.
//
// The layout was drawn in twips for text of a given size. On a desktop with
// larger text the whole layout grows with it, so nothing clips and the
// proportions stay; at the default size it is the layout as drawn. Its start
// position is kept whenever the whole frame fits the screen's available
// area; otherwise the frame moves the least distance that makes it fit, and
// to the area's top-left on an axis where it is larger than the area.
// Windows the panel opens (setups, notices) go beside it where the screen
// has room, not over its Set buttons.

#include <QPoint>
#include <QRect>

class QWidget;

namespace lmx {

// Debian's default text size (DejaVu Sans 9 pt at 96 dots per inch), the
// size the layout is drawn for.
inline constexpr double kDefaultPointSize = 9.0;
inline constexpr double kDefaultDotsPerInch = 96.0;

// How much larger than the default the desktop's text is drawn: its point
// size at the screen's logical dots per inch, against the default. Never
// below 1: the layout is never drawn smaller than designed.
[[nodiscard]] double textScale(double pointSize, double logicalDotsPerInch);

// The top-left corner for a frame so that it lies inside `area`.
[[nodiscard]] QPoint fittedPosition(const QRect& frame, const QRect& area);

// Moves `window` beside the panel's frame: right of it, else left, else
// below, whichever the screen has room for; else leaves it where the window
// system puts it.
void placeBeside(const QWidget* panel, QWidget* window);

} // namespace lmx
