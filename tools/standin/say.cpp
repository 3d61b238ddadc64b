// SPDX-License-Identifier: MIT
#include "say.h"

#include <cstdio>

namespace lmx::standin {

void say(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void complain(const std::string& text) {
    std::fprintf(stderr, "lmx23x6-standin: %s\n", text.c_str());
}

} // namespace lmx::standin
