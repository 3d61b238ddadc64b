// SPDX-License-Identifier: MIT
#pragma once

// The module's loop as the panel keeps it: read from its file when first
// asked for, and followed from then on, since lmx23x6ctl loop save or an
// editor may change the file while the panel runs.
//
// A save from the Loop window is handed to keep(); either way the plan
// follows through kept(). A change on disk that differs from what is kept
// is told first through fileChanged(), for the Loop window to show.

#include "panel/loopsource.h"

#include <QObject>
#include <optional>

class QFileSystemWatcher;

namespace lmx {

class KeptLoop : public QObject {
    Q_OBJECT

public:
    explicit KeptLoop(QObject* parent);

    [[nodiscard]] const ModuleLoop& loop();
    // The loop just saved to the file is the one kept.
    void keep(const LoopDescription& loop);

Q_SIGNALS:
    void fileChanged(const lmx::ModuleLoop& kept);
    void kept();

private:
    void reread();
    void watchFile();

    std::optional<ModuleLoop> m_loop;
    QFileSystemWatcher* m_watcher = nullptr;
};

} // namespace lmx
