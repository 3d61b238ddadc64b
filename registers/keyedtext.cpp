// SPDX-License-Identifier: MIT
#include "registers/keyedtext.h"

#include "registers/texts.h"

#include <algorithm>

namespace lmx {

namespace {

std::string_view trimmed(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!text.empty() && blank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && blank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

} // namespace

std::unexpected<Error> keyedError(int line, std::string_view key, const std::string& what) {
    std::string m = "line " + intText(line) + ": ";
    if (!key.empty()) {
        m += key;
        m += ": ";
    }
    m += what;
    return std::unexpected(Error{std::move(m)});
}

// Built by appending, as GCC 12 warns falsely (-Wrestrict) of a literal put
// in front of a string.
std::string quotedValue(std::string_view text) {
    std::string q(1, '"');
    q += escaped(text);
    q += '"';
    return q;
}

std::string KeyedText::quoted(std::string_view key) const {
    return quotedValue(value(key));
}

std::unexpected<Error> KeyedText::refuse(std::string_view key, const std::string& what) const {
    return keyedError(line(key), key, what);
}

Result<KeyedText> readKeyedText(std::string_view text, const KeyedForm& form) {
    const std::span<const std::string_view> keys = form.keys;
    KeyedText read;
    int lineNumber = 0;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view raw = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        ++lineNumber;
        const std::string_view line = trimmed(raw);
        if (line.empty() || line.front() == '#') {
            continue;
        }
        for (const char c : line) {
            if (static_cast<unsigned char>(c) < 0x20 && c != '\t') {
                return keyedError(lineNumber, {},
                                  "holds a control character; " + std::string(form.kind) +
                                      " is text");
            }
        }
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) {
            return keyedError(lineNumber, {},
                              quotedValue(line) + " is not of the form key = value");
        }
        const std::string_view key = trimmed(line.substr(0, eq));
        if (std::find(keys.begin(), keys.end(), key) == keys.end()) {
            return keyedError(lineNumber, {}, "unknown field " + quotedValue(key));
        }
        if (const auto given = read.fields.find(key); given != read.fields.end()) {
            return keyedError(lineNumber, key,
                              "given twice (first on line " + intText(given->second.line) + ")");
        }
        read.fields.emplace(
            std::string(key),
            KeyedText::Field{lineNumber, std::string(trimmed(line.substr(eq + 1)))});
    }
    read.lastLine = lineNumber;
    for (const std::string_view key : form.required) {
        if (!read.has(key)) {
            return keyedError(lineNumber, key, "missing");
        }
    }
    if (!read.has(kKeyedFormat)) {
        return keyedError(lineNumber, kKeyedFormat, "missing");
    }
    if (read.value(kKeyedFormat) != intText(form.format)) {
        return keyedError(read.line(kKeyedFormat), kKeyedFormat,
                          quotedValue(read.value(kKeyedFormat)) +
                              " is not a format this program reads (" + intText(form.format) + ")");
    }
    return read;
}

KeyedTextWriter::KeyedTextWriter(std::string_view kind, int format) {
    m_text = "# lmx23x6 ";
    m_text += kind;
    m_text += '\n';
    put(kKeyedFormat, intText(format));
}

void KeyedTextWriter::put(std::string_view key, std::string_view value) {
    m_text += key;
    m_text += " = ";
    m_text += value;
    m_text += '\n';
}

} // namespace lmx
