// SPDX-License-Identifier: MIT
#pragma once

// Readable Qt values in GoogleTest's failure messages, found by argument
// lookup, so they live in Qt's (the global) namespace.

#include <QByteArray>
#include <QString>
#include <ostream>

inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}
