// SPDX-License-Identifier: MIT
#pragma once

// The module's loop (registers/loop.h), described once and kept beside the
// saved setups: $XDG_CONFIG_HOME/lmx23x6/loop.lmxloop (~/.config/lmx23x6/
// when that is unset or relative), in the description's own text form. The
// panel, lmx23x6ctl and the SCPI server read the same file; --loop FILE reads
// another for one run. A write replaces the whole file or leaves it as it was.

#include "registers/loop.h"
#include "setups/store.h"

#include <QString>

namespace lmx {

// $XDG_CONFIG_HOME/lmx23x6/loop.lmxloop, beside defaultSetupsFolder().
[[nodiscard]] QString defaultLoopFile();

// The description in the file. NotFound when there is no such file (no loop
// is described); Unreadable, naming the line and field, when it is not a
// loop description; Io when it cannot be read.
[[nodiscard]] StoreResult<LoopDescription> readLoopFile(const QString& path);

// Writes the description's text form atomically, making the folder first.
[[nodiscard]] StoreResult<void> writeLoopFile(const QString& path, const LoopDescription& loop);

} // namespace lmx
