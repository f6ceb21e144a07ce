/*
 * Holds the saved devices in memory and mirrors them to the secure store as a JSON array of
 * objects. Every change goes through replace, which swaps the list and emits devicesChanged.
 * persist then writes the whole list; the in-memory list changes immediately and is not rolled
 * back if the write fails. load goes the other way, parsing the stored array and replacing the
 * list only when parsing succeeds.
 */
#include "net/address_book.h"

#include "store/ordered_json.h"

#include <QJsonArray>
#include <QJsonDocument>

SavedDevice SavedDevice::fromJson(const QJsonObject& object) {
    // Missing or non-string name and address read as empty strings; a non-string mac stays
    // nullopt.
    SavedDevice device{object.value(QLatin1String("name")).toString(),
                       object.value(QLatin1String("address")).toString(), std::nullopt};
    const QJsonValue mac = object.value(QLatin1String("mac"));
    if (mac.isString()) {
        device.mac = mac.toString();
    }
    return device;
}

QJsonObject SavedDevice::toJson() const {
    QJsonObject object;
    object.insert(QLatin1String("name"), name);
    object.insert(QLatin1String("address"), address);
    if (mac && !mac->isEmpty()) {
        object.insert(QLatin1String("mac"), *mac);
    }
    return object;
}

AddressBook::AddressBook(std::shared_ptr<SecureStore> store, QObject* parent)
    : QObject(parent), store_(std::move(store)) {}

std::optional<QList<SavedDevice>> AddressBook::parse(const QString& stored) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(stored.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray()) {
        return std::nullopt;
    }
    QList<SavedDevice> devices;
    for (const QJsonValue& element : doc.array()) {
        // Elements that are not objects are skipped rather than failing the whole value.
        if (!element.isObject()) {
            continue;
        }
        const QJsonObject o = element.toObject();
        // A member of the wrong type makes the whole value unreadable.
        const QJsonValue name = o.value(QLatin1String("name")), address = o.value(QLatin1String("address")),
                         mac = o.value(QLatin1String("mac"));
        // A null mac is accepted and read as nullopt, but a null name or address is rejected.
        if ((!name.isUndefined() && !name.isString()) || (!address.isUndefined() && !address.isString()) ||
            (!mac.isUndefined() && !mac.isNull() && !mac.isString())) {
            return std::nullopt;
        }
        SavedDevice device = SavedDevice::fromJson(o);
        // Entries without an address are dropped, since the address identifies an entry.
        if (!device.address.isEmpty()) {
            devices.append(device);
        }
    }
    return devices;
}

QFuture<void> AddressBook::load() {
    // Both continuations run on this object's thread and are dropped if it is destroyed first.
    return store_->read(QString::fromLatin1(kKey))
        .then(this,
              [this](const std::optional<QString>& stored) {
                  if (!stored || stored->isEmpty()) {
                      return;
                  }
                  if (auto devices = parse(*stored)) {
                      replace(std::move(*devices));
                  }
              })
        .onFailed(this, [] {}); // load errors are silent and leave the list as it was
}

QFuture<void> AddressBook::upsert(const SavedDevice& device) {
    QList<SavedDevice> next;
    for (const SavedDevice& d : devices_) {
        // Every entry with the same address is dropped, so the updated device moves to the end of
        // the list.
        if (d.address != device.address) {
            next.append(d);
        }
    }
    next.append(device);
    replace(std::move(next));
    return persist();
}

QFuture<void> AddressBook::remove(const QString& address) {
    QList<SavedDevice> next;
    for (const SavedDevice& d : devices_) {
        if (d.address != address) {
            next.append(d);
        }
    }
    replace(std::move(next));
    return persist();
}

QFuture<void> AddressBook::persist() {
    // Members in the order name, address, mac (QJsonObject would sort them).
    QStringList objects;
    for (const SavedDevice& d : devices_) {
        OrderedJsonObject o{{QStringLiteral("name"), d.name}, {QStringLiteral("address"), d.address}};
        if (d.mac && !d.mac->isEmpty()) {
            o.append({QStringLiteral("mac"), *d.mac});
        }
        objects << ordered_json::toJson(o);
    }
    // The array brackets and commas are added by hand around the ordered objects; the write
    // carries the list as it stands when persist is called.
    return store_->write(QString::fromLatin1(kKey),
                         QLatin1Char('[') + objects.join(QLatin1Char(',')) + QLatin1Char(']'));
}

void AddressBook::replace(QList<SavedDevice> devices) {
    devices_ = std::move(devices);
    emit devicesChanged();
}

QVariantList AddressBook::entries() const {
    QVariantList list;
    list.reserve(devices_.size());
    for (const SavedDevice& device : devices_) {
        list.append(QVariantMap{{QStringLiteral("name"), device.name},
                                {QStringLiteral("address"), device.address},
                                {QStringLiteral("mac"), device.mac.value_or(QString())}});
    }
    return list;
}
