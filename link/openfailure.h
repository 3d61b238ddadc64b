// SPDX-License-Identifier: MIT
#pragma once

// Why a port would not open, and what the operator can do about it: the
// message names the port, the device and the system's reason, and gives
// the way out (for a refused permission, from permission.h).

#include <QString>

namespace lmx {

// Why a device could not be opened; chooses the advice in openFailureMessage().
// A port number that maps to no device counts as NoSuchDevice.
enum class OpenFailure { NoSuchDevice, PermissionDenied, Busy, Other };

struct OpenError {
    OpenFailure why = OpenFailure::Other;
    QString message;
};

// The message for a port that would not open: port number, device, the
// system's reason and what to do. A port number of 0 or less stands for a
// device given by its path alone.
[[nodiscard]] QString openFailureMessage(int n, const QString& device, OpenFailure why,
                                         const QString& systemReason);

// The system's text for an errno value.
[[nodiscard]] QString systemReason(int errnum);

} // namespace lmx
