// SPDX-License-Identifier: MIT
#pragma once

// The "key = value" text form that saved setups and the module's loop are
// kept in: a comment line naming the kind, then one key a line. Reading
// skips blank lines and lines starting with '#', refuses control characters,
// lines without '=', unknown keys and a key given twice, and names the line
// (and the key) of each refusal. What the values mean is each form's own.

#include "registers/registers.h"

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace lmx {

// The key that every form carries, with the number of the form's version.
inline constexpr std::string_view kKeyedFormat = "format";

struct KeyedText {
    struct Field {
        int line = 0;
        std::string value;
    };
    std::map<std::string, Field, std::less<>> fields;
    // The last line read: where a missing key is reported.
    int lastLine = 0;

    [[nodiscard]] bool has(std::string_view key) const { return fields.contains(key); }
    // The value and line of a key that has() confirms.
    [[nodiscard]] const std::string& value(std::string_view key) const {
        return fields.find(key)->second.value;
    }
    [[nodiscard]] int line(std::string_view key) const { return fields.find(key)->second.line; }
    // The value between double quotes, escaped, for a refusal's text.
    [[nodiscard]] std::string quoted(std::string_view key) const;
    // The refusal of a key's value, on the key's line: "line N: key: what".
    [[nodiscard]] std::unexpected<Error> refuse(std::string_view key,
                                                const std::string& what) const;
};

// What a form takes: its keys, those it cannot do without, the file's kind
// for the refusal of a control character ("a setup file"), and the number
// that its "format" line must carry.
struct KeyedForm {
    std::span<const std::string_view> keys;
    std::span<const std::string_view> required;
    std::string_view kind;
    int format = 1;
};

// The form's lines, every required key given and the format line matching;
// else the refusal, naming the line and the key.
[[nodiscard]] Result<KeyedText> readKeyedText(std::string_view text, const KeyedForm& form);

// "line N: key: what", or "line N: what" without a key.
[[nodiscard]] std::unexpected<Error> keyedError(int line, std::string_view key,
                                                const std::string& what);

// The value between double quotes, escaped as the register texts escape bytes.
[[nodiscard]] std::string quotedValue(std::string_view text);

// A form's text as it is written: the comment line naming the kind
// ("# lmx23x6 setup"), the format line, then one key a line as put.
class KeyedTextWriter {
public:
    KeyedTextWriter(std::string_view kind, int format);

    // Appends "key = value" and LF.
    void put(std::string_view key, std::string_view value);

    [[nodiscard]] const std::string& text() const { return m_text; }

private:
    std::string m_text;
};

} // namespace lmx
