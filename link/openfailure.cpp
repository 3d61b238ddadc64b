// SPDX-License-Identifier: MIT
#include "link/openfailure.h"

#include "link/permission.h"
#include "link/portmap.h"

#include <cstring>

namespace lmx {

QString openFailureMessage(int n, const QString& device, OpenFailure why,
                           const QString& systemReason) {
    const QString head = portAndDevice(n, device) + QStringLiteral(" cannot be opened: ");
    switch (why) {
    case OpenFailure::NoSuchDevice:
        if (n <= 0) {
            return head + QStringLiteral("no such device (%1). Check that the module is plugged "
                                         "in and the path is right.")
                              .arg(systemReason);
        }
        if (mappedPath(n) == device) {
            return head + QStringLiteral("no such device (%1). The path comes from %2: check that "
                                         "the module is plugged in and that %2 holds its path.")
                              .arg(systemReason, portVariable(n));
        }
        return head + QStringLiteral("no such device (%1). Check that the module is plugged in, "
                                     "or map the port to its device with %2=<device path>.")
                          .arg(systemReason, portVariable(n));
    case OpenFailure::PermissionDenied:
        return head + QStringLiteral("permission denied (%1). ").arg(systemReason) +
               permissionAdvice(device);
    case OpenFailure::Busy:
        return head +
               QStringLiteral("the port is busy, in use by another program or another "
                              "connection (Qt reports: %1). Close the program that holds it and "
                              "try again.")
                   .arg(systemReason);
    case OpenFailure::Other:
        break;
    }
    return head + systemReason + QLatin1Char('.');
}

QString systemReason(int errnum) {
    return QString::fromLocal8Bit(std::strerror(errnum));
}

} // namespace lmx
