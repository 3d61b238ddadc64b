// SPDX-License-Identifier: MIT
#pragma once

// A module behind a symbolic link, as udev keeps a by-id name or the mapped
// path and as the stand-in keeps its own: the cable can be pulled, and the
// module taken away and plugged in again under the same name on a new
// pseudo-terminal.

#include "support/pty.h"

#include <QString>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

namespace support {

// Points `link` at `target` in one step, as udev and the stand-in do: a
// program that opens the name meanwhile finds the old target or the new one.
[[nodiscard]] ::testing::AssertionResult placeLink(const QString& link, const QString& target);

// For fixtures: plugIn() the first module in SetUp(), under
// ASSERT_NO_FATAL_FAILURE as every step here.
class PluggableModule {
protected:
    PluggableModule();

    // A new pseudo-terminal behind the link.
    void plugIn();

    // The far end hangs up, as a module switched off or a pulled adapter
    // does; the pty and the link stay until takeAway().
    void pull() { m_module->hangUp(); }

    // The pty and the link go, as udev removes them.
    void takeAway();

    // The folder the link is in, for names of one's own beside it.
    QTemporaryDir m_dir;
    // The link: the path to map or open.
    QString m_path;
    std::unique_ptr<FakeModule> m_module;
};

} // namespace support
