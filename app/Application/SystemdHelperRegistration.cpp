/*
 * Reads how systemd sees the helper's socket unit and reduces it to one registration status.
 * status() asks the manager for the unit's object path, then fetches three properties from that
 * object and hands their text to statusOf(), which needs no bus. A failed connection or an invalid
 * reply ends in a HelperFailure, so a bus problem is not mistaken for a missing unit.
 */
#include "Application/SystemdHelperRegistration.hpp"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>

#include "helper-kit/HelperService.hpp"

namespace quorvex {

namespace {

const QString systemdService = QStringLiteral("org.freedesktop.systemd1");

// Being noreturn, it lets the callers read a reply right after the validity check without an else
// branch.
[[noreturn]] void unreadable(const QDBusError& error) {
    throw HelperFailure(HelperFailure::Kind::registrationFailed,
                        "systemd did not answer on the system bus: " + error.message().toStdString());
}

} // namespace

HelperRegistration::Status SystemdHelperRegistration::statusOf(std::string_view loadState,
                                                               std::string_view unitFileState,
                                                               std::string_view activeState) {
    // Tested first because the other two states say nothing useful about a unit that has no file.
    if (loadState == "not-found") return notFound;
    bool isEnabled = unitFileState == "enabled" || unitFileState == "enabled-runtime";
    if (loadState == "loaded" && isEnabled && activeState == "active") return enabled;
    return requiresApproval;
}

int SystemdHelperRegistration::status() {
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) unreadable(bus.lastError());
    QDBusInterface manager(systemdService, QStringLiteral("/org/freedesktop/systemd1"),
                           QStringLiteral("org.freedesktop.systemd1.Manager"), bus);
    // LoadUnit also answers for a unit that isn't in memory yet, where GetUnit would fail, so a
    // stopped unit can still be told from a missing one.
    QDBusReply<QDBusObjectPath> unit =
        manager.call(QStringLiteral("LoadUnit"), QString::fromUtf8(HelperService::socketUnitName.data(),
                                                                   qsizetype(HelperService::socketUnitName.size())));
    if (!unit.isValid()) unreadable(unit.error());
    QDBusInterface properties(systemdService, unit.value().path(), QStringLiteral("org.freedesktop.DBus.Properties"),
                              bus);
    auto property = [&](const char* name) {
        QDBusReply<QDBusVariant> value =
            properties.call(QStringLiteral("Get"), QStringLiteral("org.freedesktop.systemd1.Unit"), QString::fromLatin1(name));
        if (!value.isValid()) unreadable(value.error());
        return value.value().variant().toString().toStdString();
    };
    return statusOf(property("LoadState"), property("UnitFileState"), property("ActiveState"));
}

} // namespace quorvex
