// SPDX-License-Identifier: MIT
#pragma once

// Where the stand-in speaks: what it does on stdout, a line at a time and at
// once (a test or a pipe reads it live), and what goes wrong on stderr.

#include <string>

namespace lmx::standin {

void say(const std::string& text);
void complain(const std::string& text);

} // namespace lmx::standin
