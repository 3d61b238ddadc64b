// SPDX-License-Identifier: MIT
#pragma once

// A program's manual page as the tests compare it with its --help: the page's
// text, and the long options that a text names.

#include <QSet>
#include <QString>
#include <optional>

namespace support {

// The page's roff source with "\-" read as the minus it prints; nothing when
// it cannot be read.
[[nodiscard]] std::optional<QString> manualPageText(const QString& path);

// Every "--name" in the text.
[[nodiscard]] QSet<QString> longOptionsIn(const QString& text);

} // namespace support
