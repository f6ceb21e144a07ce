/*
 * Reads and writes the trusted-device collection as one JSON value, keeping the stored member
 * order. Every public call runs load, and save when it changes something, inside a single store
 * transaction, so a read-modify-write is not interleaved with another. load prefers the current
 * format, falls back to the first format and migrates it, and turns any unreadable value into an
 * empty list. Entries are found by device ID with a linear search.
 */
#include "identity/trusted_devices.h"

#include "store/ordered_json.h"

#include <QJsonObject>

#include <cmath>

namespace {

// The permissions given to entries that store none, such as every migrated first-format entry.
constexpr int kAllPerms = 127;

// Whole-collection decoding: any type error makes the whole value unreadable.
std::optional<QList<TrustedDevice>> decodeV2(const QString& text) {
    const auto members = ordered_json::parseObject(text);
    if (!members) {
        return std::nullopt;
    }
    QList<TrustedDevice> devices;
    for (const auto& [id, value] : *members) {
        if (!value.isObject()) {
            return std::nullopt;
        }
        const QJsonObject entry = value.toObject();
        TrustedDevice device{id, std::nullopt, kAllPerms};
        const QJsonValue label = entry.value(QLatin1String("label"));
        if (label.isString()) {
            device.label = label.toString();
        } else if (!label.isNull() && !label.isUndefined()) {
            return std::nullopt;
        }
        const QJsonValue perms = entry.value(QLatin1String("perms"));
        // Only finite numbers of magnitude below 2^31 are converted, so the cast to int is
        // defined: 3.9 becomes 3 and -0.5 becomes 0. A missing or null perms keeps kAllPerms.
        if (perms.isDouble() && std::isfinite(perms.toDouble()) &&
            std::abs(perms.toDouble()) < 2147483648.0) {
            device.perms = static_cast<int>(perms.toDouble()); // truncates, as a number-to-integer cast does
        } else if (!perms.isNull() && !perms.isUndefined()) {
            return std::nullopt;
        }
        devices.append(device);
    }
    return devices;
}

std::optional<QList<TrustedDevice>> decodeV1(const QString& text) {
    const auto members = ordered_json::parseObject(text);
    if (!members) {
        return std::nullopt;
    }
    QList<TrustedDevice> devices;
    for (const auto& [id, value] : *members) {
        // A first-format value is a label string or null; either becomes an entry with all
        // permissions.
        if (!value.isString() && !value.isNull()) {
            return std::nullopt;
        }
        devices.append(
            {id, value.isString() ? std::optional<QString>(value.toString()) : std::nullopt, kAllPerms});
    }
    return devices;
}

qsizetype indexOfDevice(const QList<TrustedDevice>& devices, const QString& deviceId) {
    for (qsizetype i = 0; i < devices.size(); ++i) {
        if (devices[i].deviceId == deviceId) {
            return i;
        }
    }
    return -1;
}

} // namespace

QList<TrustedDevice> TrustedDevicesStore::load(SecureStoreValues& values) {
    const QString key = QString::fromLatin1(kKey);
    const QString legacyKey = QString::fromLatin1(kLegacyKey);
    const auto stored = values.get(key);
    if (stored && !stored->isEmpty()) {
        // A present current-format value wins even when unreadable; the first format is then not
        // consulted.
        return decodeV2(*stored).value_or(QList<TrustedDevice>());
    }
    const auto legacy = values.get(legacyKey);
    if (!legacy || legacy->isEmpty()) {
        return {};
    }
    const auto migrated = decodeV1(*legacy);
    if (!migrated) {
        return {}; // the first-format value stays where it is
    }
    // Both changes are saved by the same transaction: either both happen or neither.
    save(values, *migrated);
    values.set(legacyKey, std::nullopt);
    return *migrated;
}

void TrustedDevicesStore::save(SecureStoreValues& values, const QList<TrustedDevice>& devices) {
    OrderedJsonObject object;
    for (const TrustedDevice& d : devices) {
        QJsonObject entry;
        // An absent label is written as null, which decodeV2 reads back as nullopt.
        entry.insert(QLatin1String("label"), d.label ? QJsonValue(*d.label) : QJsonValue(QJsonValue::Null));
        entry.insert(QLatin1String("perms"), d.perms);
        object.append({d.deviceId, entry});
    }
    values.set(QString::fromLatin1(kKey), ordered_json::toJson(object));
}

QFuture<std::optional<int>> TrustedDevicesStore::permsFor(const QString& deviceId) const {
    return store_->transact([deviceId](SecureStoreValues& values) -> std::optional<int> {
        // load may migrate the first format here too, so even this read can write.
        const QList<TrustedDevice> devices = load(values);
        const qsizetype at = indexOfDevice(devices, deviceId);
        return at >= 0 ? std::optional<int>(devices[at].perms) : std::nullopt;
    });
}

QFuture<void> TrustedDevicesStore::trust(const QString& deviceId, int perms) const {
    return store_->transact([deviceId, perms](SecureStoreValues& values) {
        QList<TrustedDevice> devices = load(values);
        const TrustedDevice device{deviceId, std::nullopt, perms};
        const qsizetype at = indexOfDevice(devices, deviceId);
        if (at >= 0) {
            // Replacing in place keeps the device's position in the stored order.
            devices[at] = device;
        } else {
            devices.append(device);
        }
        save(values, devices);
    });
}

QFuture<QList<TrustedDevice>> TrustedDevicesStore::list() const {
    return store_->transact([](SecureStoreValues& values) { return load(values); });
}

QFuture<void> TrustedDevicesStore::revoke(const QString& deviceId) const {
    return store_->transact([deviceId](SecureStoreValues& values) {
        QList<TrustedDevice> devices = load(values);
        const qsizetype at = indexOfDevice(devices, deviceId);
        if (at >= 0) {
            devices.removeAt(at);
        }
        // Saves even when the ID was absent. Because load's result is written back, an unreadable
        // stored value becomes an empty object.
        save(values, devices);
    });
}
