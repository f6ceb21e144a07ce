// DiscoveryService: announces this host on the LAN with DNS-SD over mDNS ("_koravent._tcp", instance name
// = device ID, port 47810, no TXT) and browses for other hosts, through the system's avahi-daemon.
// Lives on the UI thread. Avahi calls run on avahi's own poll thread, so no operation blocks the UI;
// results come back to the UI thread as `hosts` changes. Every avahi error is swallowed: the visible
// effect is an empty or stale list, or a host that is not announced.
#pragma once

#include "discovery/discovered_host.h"

#include <QObject>
#include <QString>
#include <QVariantList>

#include <memory>

class AvahiSession;

class DiscoveryService : public QObject {
    Q_OBJECT
    // A complete new list of {name, host, port} maps on every change, in order of discovery.
    Q_PROPERTY(QVariantList hosts READ hosts NOTIFY hostsChanged)

public:
    static constexpr const char* kServiceType = "_koravent._tcp";
    static constexpr quint16 kLanHostPort = 47810;

    explicit DiscoveryService(QObject* parent = nullptr);
    ~DiscoveryService() override; // stops avahi's thread; nothing is emitted after this

    QVariantList hosts() const { return list_.toVariantList(); }
    const QList<DiscoveredHost>& hostList() const { return list_.hosts(); }

    // Stops any earlier browsing, empties the list (emitting it) and browses anew.
    Q_INVOKABLE void browse();
    // Stops browsing; the list stays as it is until the next browse().
    Q_INVOKABLE void stopBrowsing();
    // Replaces any earlier announcement with one for this instance name (the device ID).
    Q_INVOKABLE void advertise(const QString& name);
    Q_INVOKABLE void stopAdvertising();
    // Stops both; later calls do nothing.
    Q_INVOKABLE void dispose();

    // The address shown as this machine's LAN address: the first 192.168.x.x or 10.x.x.x, else the
    // first 172.16-31.x.x, else the first IPv4 address at all (loopback and link-local left out);
    // a null string when there is none or the interfaces cannot be listed.
    static QString firstLanIpv4();
    // The same choice over addresses in the platform's order (exposed for tests).
    static QString pickLanIpv4(const QStringList& addresses);

signals:
    void hostsChanged();

private:
    friend class AvahiSession;
    // Called on the UI thread for events of the browse round `generation`; older rounds are ignored.
    void onResolved(quint64 generation, const DiscoveredHost& host);
    void onLost(quint64 generation, const QString& name);

    std::unique_ptr<AvahiSession> avahi_;
    DiscoveredHostList list_;
    quint64 generation_ = 0;
    bool disposed_ = false;
};
