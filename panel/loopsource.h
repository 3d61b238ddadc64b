// SPDX-License-Identifier: MIT
#pragma once

// Where the panel gets the module's loop and puts it back: the one place that
// knows the store, so that the windows only see a description or a reason.

#include "registers/loop.h"

#include <QString>
#include <optional>

namespace lmx {

struct ModuleLoop {
    std::optional<LoopDescription> loop; // none when none is kept or it cannot be read
    QString where;                       // the file, for messages
    QString problem;                     // why a kept file could not be read; empty otherwise
};

[[nodiscard]] ModuleLoop loadModuleLoop();

// The file written, or why not.
[[nodiscard]] Result<QString> saveModuleLoop(const LoopDescription& loop);

} // namespace lmx
