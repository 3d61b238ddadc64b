// SPDX-License-Identifier: MIT
#include "panel/keptloop.h"

#include <QFileInfo>
#include <QFileSystemWatcher>

namespace lmx {

KeptLoop::KeptLoop(QObject* parent)
    : QObject(parent) {}

const ModuleLoop& KeptLoop::loop() {
    if (!m_loop) {
        m_loop = loadModuleLoop();
        m_watcher = new QFileSystemWatcher(this);
        connect(m_watcher, &QFileSystemWatcher::directoryChanged, this, &KeptLoop::reread);
        connect(m_watcher, &QFileSystemWatcher::fileChanged, this, &KeptLoop::reread);
        watchFile();
    }
    return *m_loop;
}

void KeptLoop::keep(const LoopDescription& loop) {
    ModuleLoop kept = this->loop();
    kept.loop = loop;
    kept.problem.clear();
    m_loop = std::move(kept);
    emit this->kept();
}

// The folder tells of a file made, replaced or removed; the file of a change
// in place. A file replaced by a rename is no longer watched: watched again.
void KeptLoop::watchFile() {
    const QString file = m_loop->where;
    const QString folder = QFileInfo(file).path();
    if (QFileInfo::exists(folder) && !m_watcher->directories().contains(folder)) {
        m_watcher->addPath(folder);
    }
    if (QFileInfo::exists(file) && !m_watcher->files().contains(file)) {
        m_watcher->addPath(file);
    }
}

void KeptLoop::reread() {
    ModuleLoop now = loadModuleLoop();
    watchFile();
    if (now.loop == m_loop->loop && now.problem == m_loop->problem) {
        return;
    }
    m_loop = std::move(now);
    emit fileChanged(*m_loop);
    emit kept();
}

} // namespace lmx
