// SPDX-License-Identifier: MIT
#pragma once

// The few conversions between the window's QString and the register
// arithmetic's std::string, in one place for the panel and its side windows
// (plan, setups, loop), so that all read an entry and quote a typed text alike.

#include <QString>
#include <string>
#include <string_view>

namespace lmx {

// What an entry box starts with, asking for a value: not a value yet.
inline const QString kEnterValue = QStringLiteral("Enter value");

[[nodiscard]] QString fromStd(const std::string& text);
[[nodiscard]] QString fromView(std::string_view text);

// What an entry reads as, by the rule every Set button uses (leadingNumber()).
[[nodiscard]] double readsAs(const QString& text);

// A typed text as a message or a table cell quotes it. Cut after 24
// characters, which hold any number a double can be written as (17 digits,
// sign, point and a four-character exponent), so only a pasted wall of
// characters is cut, and the cut says how long the text was.
[[nodiscard]] QString shortened(const QString& typed);

// kHz with three decimals (1 Hz, as the MHz texts); "—" when not finite.
[[nodiscard]] QString khzText(double khz);

} // namespace lmx
