// A host found on the LAN, and the name-keyed, insertion-ordered list the discovery keeps of them.
#pragma once

#include <QList>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

struct DiscoveredHost {
    QString name; // the service instance name: the remote device ID
    QString host; // the resolved address as avahi prints it
    int port = 0;

    // {name, host, port} for the views.
    QVariantMap toVariantMap() const;
    friend bool operator==(const DiscoveredHost&, const DiscoveredHost&) = default;
};

class DiscoveredHostList {
public:
    // Stores the host under its name (an earlier entry of that name keeps its place); a host without an
    // address is not stored. True when the list changed.
    bool resolved(const DiscoveredHost& host);
    // True when an entry of that name was removed.
    bool lost(const QString& name);
    void clear() { hosts_.clear(); }

    const QList<DiscoveredHost>& hosts() const { return hosts_; }
    QVariantList toVariantList() const;

private:
    QList<DiscoveredHost> hosts_; // few entries: a linear search keeps the order for free
};
