// AddressBook: the saved devices, kept in memory in display order and persisted as a JSON array under
// "address_book" in the secure store. Observable: devicesChanged is emitted (on the object's thread)
// after every successful load and every change, before the store write completes.
#pragma once

#include "store/secure_store.h"

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariantList>

#include <memory>
#include <optional>

struct SavedDevice {
    QString name;
    QString address; // host:port as typed; the identity of an entry
    std::optional<QString> mac;

    static SavedDevice fromJson(const QJsonObject& object);
    QJsonObject toJson() const; // "mac" only when present and not empty

    friend bool operator==(const SavedDevice&, const SavedDevice&) = default;
};

class AddressBook : public QObject {
    Q_OBJECT
    // For the views: the devices as maps of "name", "address" and "mac" (empty when none).
    Q_PROPERTY(QVariantList entries READ entries NOTIFY devicesChanged)
public:
    static constexpr const char* kKey = "address_book";

    explicit AddressBook(std::shared_ptr<SecureStore> store, QObject* parent = nullptr);

    const QList<SavedDevice>& devices() const { return devices_; }

    // Replaces the list with the stored one; absent or unreadable stored data leaves it unchanged.
    QFuture<void> load();
    // Drops any entry with the same address, appends the device, notifies, then persists.
    QFuture<void> upsert(const SavedDevice& device);
    // Drops the entries of that address, notifies, then persists (also when nothing was removed).
    QFuture<void> remove(const QString& address);

    // The stored form, parsed; nullopt when it is not a JSON array.
    static std::optional<QList<SavedDevice>> parse(const QString& stored);

    QVariantList entries() const;
    // remove() for the views, which do not wait for the write.
    Q_INVOKABLE void removeEntry(const QString& address) { remove(address); }

signals:
    void devicesChanged();

private:
    QFuture<void> persist();
    void replace(QList<SavedDevice> devices);

    std::shared_ptr<SecureStore> store_;
    QList<SavedDevice> devices_;
};
