// SPDX-License-Identifier: MIT
#pragma once

// The tools show foreign bytes as every face does (registers/texts.h).

#include "registers/texts.h"

namespace lmx::tools {

using lmx::escaped;

} // namespace lmx::tools
