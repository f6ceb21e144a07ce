// TrustedDevicesStore: devices the host user admits without password or approval, each with its
// permission bits, under "koravent.trusted_devices.v2" as a JSON object (device ID -> {"label", "perms"})
// in insertion order. The first format ("koravent.trusted_devices.v1", device ID -> label) is migrated on
// the first load that finds no v2 value. Unreadable stored data reads as an empty collection; store
// errors propagate through the futures.
#pragma once

#include "store/secure_store.h"

#include <QList>

#include <memory>
#include <optional>

struct TrustedDevice {
    QString deviceId;
    std::optional<QString> label;
    int perms = 127;

    friend bool operator==(const TrustedDevice&, const TrustedDevice&) = default;
};

class TrustedDevicesStore {
public:
    static constexpr const char* kKey = "koravent.trusted_devices.v2";
    static constexpr const char* kLegacyKey = "koravent.trusted_devices.v1";

    explicit TrustedDevicesStore(std::shared_ptr<SecureStore> store) : store_(std::move(store)) {}

    QFuture<std::optional<int>> permsFor(const QString& deviceId) const;
    // Adds the device, or replaces its entry in place (dropping its label).
    QFuture<void> trust(const QString& deviceId, int perms) const;
    QFuture<QList<TrustedDevice>> list() const;
    QFuture<void> revoke(const QString& deviceId) const;

    // The load and save steps, on the values of one store transaction.
    static QList<TrustedDevice> load(SecureStoreValues& values);
    static void save(SecureStoreValues& values, const QList<TrustedDevice>& devices);

private:
    std::shared_ptr<SecureStore> store_;
};
