/*
 * Gets this device's identity secret from the secure store and has the core derive the device ID
 * and fingerprint from it. When the secret is missing or unusable, a fresh core-generated one
 * replaces it. loadOrCreate chains a store read, a validity check that may call regenerate (a
 * store write), and a final derivation; unwrap flattens the nested future that the check returns.
 * loadSecret reads the same key without the core and without writing.
 */
#include "identity/device_identity.h"

#include "ffi/koravent_core.h"

namespace {

// Standard base64 with padding, nothing else accepted.
std::optional<QByteArray> decodeStrict(const QString& text) {
    auto decoded = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    // AbortOnBase64DecodingErrors rejects characters outside the standard alphabet. The length
    // check also rejects text without its padding, e.g. 86 characters for 64 bytes instead of 88.
    if (!decoded || text.size() % 4 != 0) {
        return std::nullopt;
    }
    return decoded.decoded;
}

} // namespace

QFuture<DeviceIdentity> DeviceIdentity::loadOrCreate(std::shared_ptr<SecureStore> store, KoraventCore& core,
                                                     QObject* context) {
    KoraventCore* corePtr = &core;
    return store->read(QString::fromLatin1(kSecretKey))
        .then(context,
              [store, corePtr](const std::optional<QString>& stored) -> QFuture<QByteArray> {
                  if (!stored) {
                      return regenerate(store, *corePtr);
                  }
                  // The test derivation is the validity check: it fails for a wrong length and for
                  // anything the core cannot derive from.
                  try {
                      const auto secret = decodeStrict(*stored);
                      if (secret && !corePtr->deviceIdFromSecret(*secret).isEmpty()) {
                          return QtFuture::makeReadyFuture(*secret);
                      }
                  } catch (const std::exception&) {
                  }
                  // A derivation that throws counts as unusable, and the stored value is then
                  // overwritten by regenerate.
                  return regenerate(store, *corePtr);
              })
        .unwrap()
        .then(context, [corePtr](const QByteArray& secret) {
            DeviceIdentity identity(corePtr->deviceIdFromSecret(secret),
                                    corePtr->fingerprintFromSecret(secret));
            if (identity.deviceId().isEmpty() || identity.fingerprint().isEmpty()) {
                throw DeviceIdentityError(
                    QStringLiteral("the core derived no device ID from the identity secret"));
            }
            return identity;
        });
}

QFuture<std::optional<QByteArray>> DeviceIdentity::loadSecret(const std::shared_ptr<SecureStore>& store) {
    return store->read(QString::fromLatin1(kSecretKey)).then([](const std::optional<QString>& stored) {
        std::optional<QByteArray> secret;
        if (stored) {
            secret = decodeStrict(*stored);
        }
        if (secret && secret->size() != kSecretLength) {
            secret.reset();
        }
        return secret;
    });
}

QFuture<QByteArray> DeviceIdentity::regenerate(const std::shared_ptr<SecureStore>& store,
                                               KoraventCore& core) {
    const QByteArray secret = core.generateIdentitySecret();
    // The future yields the secret only once the write has finished, so a failed write fails
    // loadOrCreate rather than handing out a secret that is not stored.
    return store->write(QString::fromLatin1(kSecretKey), QString::fromLatin1(secret.toBase64()))
        .then([secret] { return secret; });
}
