/*
 * Loads the trusted device list from the store asynchronously and turns each device into a
 * {deviceId, label} map for QML; revoke asks the store to remove one device and then reloads. Each
 * reload takes a new generation number, and both continuations compare it with the current one, so
 * a slower earlier load never overwrites a newer one.
 */
#include "trusted_devices_model.h"

TrustedDevicesModel::TrustedDevicesModel(QObject* parent)
    : TrustedDevicesModel(SecureStore::forCurrentUser(), parent) {}

TrustedDevicesModel::TrustedDevicesModel(std::shared_ptr<SecureStore> store, QObject* parent)
    : QObject(parent), store_(std::move(store)) {
    reload();
}

void TrustedDevicesModel::reload() {
    const int generation = ++generation_;
    loading_ = true;
    // Emitted before the request so the view shows loading at once.
    emit changed();
    store_.list()
        .then(this,
              [this, generation](const QList<TrustedDevice>& devices) {
                  // A later reload has started; its own answer will publish the list and clear
                  // loading_.
                  if (generation != generation_) {
                      return;
                  }
                  devices_.clear();
                  for (const TrustedDevice& device : devices) {
                      devices_.append(
                          QVariantMap{{QStringLiteral("deviceId"), device.deviceId},
                                      {QStringLiteral("label"), device.label.value_or(QString())}});
                  }
                  loading_ = false;
                  emit changed();
              })
        .onFailed(this, [this, generation] {
            if (generation != generation_) {
                return;
            }
            // A failed load empties the list instead of keeping the old one.
            devices_.clear();
            loading_ = false;
            emit changed();
        });
}

void TrustedDevicesModel::revoke(const QString& deviceId) {
    // Reloaded either way, so the list shows what the store holds.
    store_.revoke(deviceId).then(this, [this] { reload(); }).onFailed(this, [this] { reload(); });
}
