// TrustedDevicesModel: the trusted devices panel's view of TrustedDevicesStore. Loads on creation and
// on reload(); revoke() removes one device and then reloads. Store work runs on the store's thread and
// the answers come back on the UI thread. A load that fails reads as an empty list.
#pragma once

#include "identity/trusted_devices.h"

#include <QObject>
#include <QQmlEngine>
#include <QVariantList>

#include <memory>

class TrustedDevicesModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    // In stored order, each {deviceId, label} (label "" when the device has none).
    Q_PROPERTY(QVariantList devices READ devices NOTIFY changed)
public:
    // The current user's store.
    explicit TrustedDevicesModel(QObject* parent = nullptr);
    TrustedDevicesModel(std::shared_ptr<SecureStore> store, QObject* parent);

    bool loading() const { return loading_; }
    QVariantList devices() const { return devices_; }

    Q_INVOKABLE void reload();
    Q_INVOKABLE void revoke(const QString& deviceId);

signals:
    void changed();

private:
    TrustedDevicesStore store_;
    bool loading_ = false;
    int generation_ = 0; // only the newest load may publish
    QVariantList devices_;
};
