/*
 * Fronts an AvahiSession for the UI thread: each call is passed to the session unless the service
 * is disposed. A round counter makes results from ended browse rounds count for nothing. The
 * session's answers arrive as queued calls to onResolved and onLost, which update the host list
 * and emit hostsChanged only when it changed.
 */
#include "discovery/discovery.h"

#include "discovery/avahi_session.h"

#include <QHostAddress>
#include <QNetworkInterface>

DiscoveryService::DiscoveryService(QObject* parent)
    : QObject(parent), avahi_(std::make_unique<AvahiSession>(*this)) {}

DiscoveryService::~DiscoveryService() {
    avahi_.reset(); // joins avahi's thread before this object goes
}

void DiscoveryService::browse() {
    if (disposed_) {
        return;
    }
    ++generation_; // results of an earlier round still on their way are dropped
    list_.clear();
    emit hostsChanged();
    avahi_->browse(generation_);
}

void DiscoveryService::stopBrowsing() {
    if (disposed_) {
        return;
    }
    // Raising the round here makes results already in flight stale, while the list keeps what it
    // had.
    ++generation_;
    avahi_->stopBrowsing();
}

void DiscoveryService::advertise(const QString& name) {
    if (!disposed_) {
        avahi_->advertise(name);
    }
}

void DiscoveryService::stopAdvertising() {
    if (!disposed_) {
        avahi_->stopAdvertising();
    }
}

void DiscoveryService::dispose() {
    // Both stops run before disposed_ is set, since they return early once it is true.
    stopAdvertising();
    stopBrowsing();
    disposed_ = true;
}

void DiscoveryService::onResolved(quint64 generation, const DiscoveredHost& host) {
    if (!disposed_ && generation == generation_ && list_.resolved(host)) {
        emit hostsChanged();
    }
}

void DiscoveryService::onLost(quint64 generation, const QString& name) {
    if (!disposed_ && generation == generation_ && list_.lost(name)) {
        emit hostsChanged();
    }
}

QString DiscoveryService::firstLanIpv4() {
    QStringList addresses;
    for (const QNetworkInterface& interface : QNetworkInterface::allInterfaces()) {
        for (const QNetworkAddressEntry& entry : interface.addressEntries()) {
            const QHostAddress ip = entry.ip();
            if (ip.protocol() == QAbstractSocket::IPv4Protocol && !ip.isLoopback() && !ip.isLinkLocal()) {
                addresses.append(ip.toString());
            }
        }
    }
    return pickLanIpv4(addresses);
}

QString DiscoveryService::pickLanIpv4(const QStringList& addresses) {
    QString preferred;
    QString secondary;
    for (const QString& address : addresses) {
        // Each class keeps only its first match, so the platform's order decides between equal
        // candidates.
        if (preferred.isNull() &&
            (address.startsWith(QLatin1String("192.168.")) || address.startsWith(QLatin1String("10.")))) {
            preferred = address;
        }
        if (secondary.isNull() && address.startsWith(QLatin1String("172."))) {
            bool ok = false;
            // For 172.x the second part must be 16 to 31: 172.20.x.x qualifies, while 172.40.x.x
            // only counts as an ordinary address. A part that is not a number becomes -1 and fails
            // the range.
            int second = address.section(QLatin1Char('.'), 1, 1).toInt(&ok);
            if (!ok) {
                second = -1;
            }
            if (second >= 16 && second <= 31) {
                secondary = address;
            }
        }
    }
    if (!preferred.isNull()) {
        return preferred;
    }
    if (!secondary.isNull()) {
        return secondary;
    }
    // With neither class found, the first address is used; an empty input gives a null string.
    return addresses.isEmpty() ? QString() : addresses.first();
}
