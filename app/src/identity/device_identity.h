// DeviceIdentity: this device's long-term identity. The 64-byte secret lives in the secure store under
// "koravent.identity.secret.v1" (standard base64); the device ID and fingerprint are derived from it by
// the core. Core calls run on the thread of `context` (the UI thread), store work on the store's thread.
#pragma once

#include "store/secure_store.h"

#include <QByteArray>
#include <QFuture>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

class KoraventCore;

// The core answered no device ID or fingerprint for a valid secret.
class DeviceIdentityError : public QException {
public:
    explicit DeviceIdentityError(QString message) : message_(std::move(message)), text_(message_.toUtf8()) {}
    const QString& message() const noexcept { return message_; }
    const char* what() const noexcept override { return text_.constData(); }
    void raise() const override { throw *this; }
    DeviceIdentityError* clone() const override { return new DeviceIdentityError(*this); }

private:
    QString message_;
    QByteArray text_;
};

class DeviceIdentity {
public:
    static constexpr const char* kSecretKey = "koravent.identity.secret.v1";
    static constexpr int kSecretLength = 64;

    DeviceIdentity() = default;
    DeviceIdentity(QString deviceId, QString fingerprint)
        : deviceId_(std::move(deviceId)), fingerprint_(std::move(fingerprint)) {}

    const QString& deviceId() const { return deviceId_; }
    const QString& fingerprint() const { return fingerprint_; }

    // Loads the stored secret, or creates and stores a new one when it is absent or unusable. Store
    // errors (SecureStoreError) and a failing final derivation propagate through the future. `core` must
    // outlive the future; the continuations are dropped if `context` is destroyed.
    static QFuture<DeviceIdentity> loadOrCreate(std::shared_ptr<SecureStore> store, KoraventCore& core,
                                                QObject* context);
    // The stored secret, or nullopt when absent or not 64 bytes of valid base64. Never writes.
    static QFuture<std::optional<QByteArray>> loadSecret(const std::shared_ptr<SecureStore>& store);

private:
    static QFuture<QByteArray> regenerate(const std::shared_ptr<SecureStore>& store, KoraventCore& core);

    QString deviceId_;
    QString fingerprint_;
};
