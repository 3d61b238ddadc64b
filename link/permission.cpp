// SPDX-License-Identifier: MIT
#include "link/permission.h"

#include "link/portinfo.h"

#include <QDir>
#include <QFile>
#include <algorithm>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace lmx {

namespace {

// Groups whose members may do far more than use a serial port: never advised,
// whatever owns the device.
bool grantsMore(const QString& group) {
    static const QStringList powerful = {
        QStringLiteral("root"),    QStringLiteral("sudo"),
        QStringLiteral("wheel"),   QStringLiteral("admin"),
        QStringLiteral("adm"),     QStringLiteral("disk"),
        QStringLiteral("kmem"),    QStringLiteral("shadow"),
        QStringLiteral("staff"),   QStringLiteral("tty"),
        QStringLiteral("docker"),  QStringLiteral("lxd"),
        QStringLiteral("libvirt"), QStringLiteral("systemd-journal")};
    return powerful.contains(group);
}

// A rule line for a terminal device that sets GROUP="group".
bool ruleGivesGroup(const QString& folder, const QString& group) {
    const QString assignment = QStringLiteral("GROUP=\"%1\"").arg(group);
    const QDir dir(folder);
    const QStringList files = dir.entryList({QStringLiteral("*.rules")}, QDir::Files);
    for (const QString& name : files) {
        QFile file(dir.filePath(name));
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
            continue;
        }
        while (!file.atEnd()) {
            const QString line = QString::fromUtf8(file.readLine()).trimmed();
            if (!line.startsWith(QLatin1Char('#')) && line.contains(assignment) &&
                line.contains(QStringLiteral("tty"))) {
                return true;
            }
        }
    }
    return false;
}

// Whether the user is in the group by the group database, even if this
// process started before they joined it.
bool userIsMember(const passwd& pw, gid_t gid) {
    int count = 64;
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    if (::getgrouplist(pw.pw_name, pw.pw_gid, groups.data(), &count) < 0) {
        groups.resize(std::size_t(count));
        if (::getgrouplist(pw.pw_name, pw.pw_gid, groups.data(), &count) < 0) {
            return false;
        }
    }
    groups.resize(std::size_t(count));
    return std::find(groups.begin(), groups.end(), gid) != groups.end();
}

// One udev rule that gives the device to dialout, matched on what the system
// knows of it: the adapter's USB ids, else the kernel's name for the node.
QString udevRuleFor(const QString& device) {
    const DeviceInfo info = lmx::deviceInfo(device);
    QString match;
    if (info.vendorId && info.productId) {
        match = QStringLiteral("ATTRS{idVendor}==\"%1\", ATTRS{idProduct}==\"%2\"")
                    .arg(*info.vendorId, 4, 16, QLatin1Char('0'))
                    .arg(*info.productId, 4, 16, QLatin1Char('0'));
    } else {
        // udev names a node by its path below /dev.
        const QString node =
            info.node.startsWith(QLatin1String("/dev/")) ? info.node.mid(5) : info.node;
        match = QStringLiteral("KERNEL==\"%1\"").arg(node);
    }
    return QStringLiteral("SUBSYSTEM==\"tty\", %1, GROUP=\"dialout\", MODE=\"0660\"").arg(match);
}

} // namespace

bool isSerialAccessGroup(const QString& group, const QStringList& udevRuleFolders) {
    if (group == QLatin1String("dialout") || group == QLatin1String("uucp")) {
        return true;
    }
    if (grantsMore(group)) {
        return false;
    }
    const struct group* g = ::getgrnam(group.toLocal8Bit().constData());
    if (g == nullptr || g->gr_gid == 0) {
        return false;
    }
    return std::any_of(udevRuleFolders.begin(), udevRuleFolders.end(),
                       [&](const QString& folder) { return ruleGivesGroup(folder, group); });
}

// What to do about a device this user may not open. Joining the device's
// group is advised only when that group is there for serial ports and has
// read and write access; otherwise the device's permissions are what is wrong.
QString permissionAdvice(const QString& device) {
    const passwd* pw = ::getpwuid(::geteuid());
    const QString user = pw ? QString::fromLocal8Bit(pw->pw_name) : QStringLiteral("<user>");
    // How to use a group just joined without logging in again.
    const auto newgrp = [](const QString& group) {
        return QStringLiteral("\"newgrp %1\" in the shell that starts the program (or log out "
                              "and in again)")
            .arg(group);
    };
    struct stat st {};
    if (::stat(device.toLocal8Bit().constData(), &st) != 0) {
        return QStringLiteral("Check the device's permissions.");
    }
    const struct group* g = ::getgrgid(st.st_gid);
    const QString groupName = g ? QString::fromLocal8Bit(g->gr_name) : QString();
    const bool groupMayUse = (st.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP);
    if (!groupName.isEmpty() && groupMayUse && isSerialAccessGroup(groupName)) {
        const QString use = newgrp(groupName);
        if (pw && userIsMember(*pw, st.st_gid)) {
            return QStringLiteral("User \"%1\" is in the group \"%2\", which owns the device, "
                                  "but this session started before joining it: run %3.")
                .arg(user, groupName, use);
        }
        return QStringLiteral("User \"%1\" must be in the group \"%2\", which owns the device: "
                              "run \"sudo usermod -aG %2 %1\", then %3.")
            .arg(user, groupName, use);
    }
    const QString owner =
        groupName.isEmpty() ? QString::number(st.st_gid) : QStringLiteral("\"%1\"").arg(groupName);
    const QString why =
        isSerialAccessGroup(groupName)
            ? QStringLiteral("and that mode gives the group no access")
            : QStringLiteral("which is not a group for serial ports: joining it would grant far "
                             "more than this port");
    return QStringLiteral("The device's permissions are the problem: it belongs to group %1 "
                          "(mode %2), %3. Give it a serial group with a udev rule, for example "
                          "a file /etc/udev/rules.d/70-lmx23x6.rules with the line\n%4\nthen run "
                          "\"sudo udevadm control --reload && sudo udevadm trigger\" (or plug "
                          "the adapter in again), add user \"%5\" to dialout with \"sudo "
                          "usermod -aG dialout %5\" and run %6.")
        .arg(owner)
        .arg(st.st_mode & 0777, 3, 8, QLatin1Char('0'))
        .arg(why, udevRuleFor(device), user, newgrp(QStringLiteral("dialout")));
}

} // namespace lmx
