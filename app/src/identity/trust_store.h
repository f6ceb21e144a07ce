// TrustStore: trust on first use. Per remote device ID, the identity public key it first proved, kept
// under "koravent.trust." + device ID as standard base64. A changed key never replaces the pin by itself.
// Every call reads the store afresh; results arrive on the store's thread (attach .then(context, ...)).
#pragma once

#include "store/secure_store.h"

#include <memory>

enum class TofuResult { firstPin, matches, changed };

class TrustStore {
public:
    static constexpr const char* kKeyPrefix = "koravent.trust.";

    explicit TrustStore(std::shared_ptr<SecureStore> store) : store_(std::move(store)) {}

    // Pins the key on first sight (firstPin), else compares it with the pin (matches / changed).
    QFuture<TofuResult> verifyAndPin(const QString& deviceId, const QByteArray& publicKey) const;
    // Replaces the pin, after the local user accepted a changed identity.
    QFuture<void> repin(const QString& deviceId, const QByteArray& publicKey) const;

private:
    std::shared_ptr<SecureStore> store_;
};
