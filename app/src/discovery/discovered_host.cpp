/*
 * Keeps discovered hosts in arrival order, keyed by instance name, and flattens them into variant
 * maps for the views.
 */
#include "discovery/discovered_host.h"

#include <algorithm>

QVariantMap DiscoveredHost::toVariantMap() const {
    return {{QStringLiteral("name"), name}, {QStringLiteral("host"), host}, {QStringLiteral("port"), port}};
}

bool DiscoveredHostList::resolved(const DiscoveredHost& host) {
    // An empty address, as onResolve leaves when none could be printed, is refused and reports no
    // change.
    if (host.host.isEmpty()) {
        return false;
    }
    const auto it =
        std::find_if(hosts_.begin(), hosts_.end(), [&](const auto& h) { return h.name == host.name; });
    if (it == hosts_.end()) {
        hosts_.append(host);
    } else {
        *it = host;
    }
    return true;
}

bool DiscoveredHostList::lost(const QString& name) {
    // Every entry of that name is removed; the result is true if at least one went.
    return hosts_.removeIf([&](const auto& h) { return h.name == name; }) > 0;
}

QVariantList DiscoveredHostList::toVariantList() const {
    QVariantList list;
    list.reserve(hosts_.size());
    for (const auto& host : hosts_) {
        list.append(host.toVariantMap());
    }
    return list;
}
