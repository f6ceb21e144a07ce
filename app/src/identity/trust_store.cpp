/*
 * Compares a device's presented public key, as base64 text, with the one stored under its pin key,
 * and stores it when none exists; repin overwrites without comparing.
 */
#include "identity/trust_store.h"

namespace {

QString pinKey(const QString& deviceId) {
    return QString::fromLatin1(TrustStore::kKeyPrefix) + deviceId;
}

} // namespace

QFuture<TofuResult> TrustStore::verifyAndPin(const QString& deviceId, const QByteArray& publicKey) const {
    const QString pin = QString::fromLatin1(publicKey.toBase64());
    // One transaction, so two first connections of the same device cannot both pin.
    return store_->edit(pinKey(deviceId), [pin](SecureStoreEdit& e) {
        // Only this branch changes the value and sets save; matches and changed leave the pin as
        // it was.
        if (!e.value) {
            e.value = pin;
            e.save = true;
            return TofuResult::firstPin;
        }
        return *e.value == pin ? TofuResult::matches : TofuResult::changed;
    });
}

QFuture<void> TrustStore::repin(const QString& deviceId, const QByteArray& publicKey) const {
    return store_->write(pinKey(deviceId), QString::fromLatin1(publicKey.toBase64()));
}
