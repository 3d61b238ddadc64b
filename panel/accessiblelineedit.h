// SPDX-License-Identifier: MIT
#pragma once

// The panel's entry boxes as a screen reader reads them.
//
// Qt 6.4's own interface for QLineEdit answers every request for text
// attributes with an empty run (start == end == offset). Orca 43 joins those
// runs to split a line by language and so ends the line one character short:
// "1000.1" is read "1000.". This interface is the same text interface with
// one whole run of no attributes, so every value is read whole.
//
// installAccessibleLineEdits() puts it in place for every QLineEdit of the
// program with normal echo; it is safe to call more than once.

namespace lmx {

void installAccessibleLineEdits();

} // namespace lmx
