// SPDX-License-Identifier: MIT
#include "panel/loopsource.h"

#include "setups/loopfile.h"

namespace lmx {

ModuleLoop loadModuleLoop() {
    ModuleLoop kept{.loop = std::nullopt, .where = defaultLoopFile(), .problem = {}};
    StoreResult<LoopDescription> loop = readLoopFile(kept.where);
    if (loop) {
        kept.loop = *loop;
    } else if (loop.error().failure != StoreFailure::NotFound) {
        kept.problem = QString::fromStdString(loop.error().message);
    }
    return kept;
}

Result<QString> saveModuleLoop(const LoopDescription& loop) {
    const QString where = defaultLoopFile();
    if (StoreResult<void> written = writeLoopFile(where, loop); !written) {
        return std::unexpected(Error{written.error().message});
    }
    return where;
}

} // namespace lmx
