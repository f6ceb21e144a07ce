// Peer identity: our proof, the peer's proof, the dialled ID and trust on first use.
#include "session/session.h"

#include "identity/device_identity.h"
#include "identity/trust_store.h"

// The first call only starts loading the secret and returns; a later tick sends the proof once the
// secret is there. A send result other than 1 leaves proofSent_ false, so the proof is retried on
// the next call.
void SessionController::maybeSendIdentityProof(TransportHandle handle) {
    if (proofSent_) {
        return;
    }
    if (!proofSecret_) {
        if (!proofSecretLoading_) {
            proofSecretLoading_ = true;
            DeviceIdentity::loadSecret(store_)
                .then(this,
                      [this, handle](const std::optional<QByteArray>& secret) {
                          if (handle_ == handle) {
                              proofSecret_ = secret;
                          }
                      })
                .onFailed(this, [] {});
        }
        return;
    }
    if (core_.transportSendIdentityProof(handle, *proofSecret_) == 1) {
        proofSent_ = true;
    }
}

void SessionController::checkPeerIdentity(TransportHandle handle) {
    if (peerChecked_) {
        return;
    }
    // A result of 0 means the peer's proof has not arrived yet, and the check runs again on a
    // later tick.
    const PeerIdentity proof = core_.transportVerifyPeerIdentity(handle);
    if (proof.result == 0) {
        return;
    }
    peerChecked_ = true;
    // Any non-zero result other than 1 is a proof that failed verification, and it marks the peer
    // compromised.
    if (proof.result != 1) {
        peerIdentityStatus_ = PeerIdentityStatus::compromised;
        // Keeps the first error already shown rather than overwriting it.
        if (lastError_.isEmpty()) {
            lastError_ = QStringLiteral("Uzak cihaz kimliği DOĞRULANAMADI — olası MITM. Bağlantıyı kesin.");
        }
        emit changed();
        return;
    }
    // The device ID is derived from the proven key, not from anything the peer claims.
    peerDeviceId_ = core_.deviceIdFromPubkey(proof.publicKey);
    sas_ = core_.transportSessionSas(handle);
    if (expectedPeerId_.isEmpty() || expectedPeerId_ == peerDeviceId_) {
        emit changed();
        // changed is emitted before the pin lookup so that the ID and SAS appear at once, while
        // the status stays unknown until the store answers.
        applyTofu(handle, peerDeviceId_, proof.publicKey);
        return;
    }
    peerIdentityStatus_ = PeerIdentityStatus::compromised;
    if (lastError_.isEmpty()) {
        lastError_ = QStringLiteral("Bağlanılan cihaz kimliği beklenenden FARKLI (beklenen ") +
                     expectedPeerId_ + QStringLiteral(", gelen ") + peerDeviceId_ +
                     QStringLiteral(") — olası MITM.");
    }
    emit changed();
}

void SessionController::applyTofu(TransportHandle handle, const QString& peerId, const QByteArray& key) {
    TrustStore(store_)
        .verifyAndPin(peerId, key)
        .then(this,
              [this, handle, peerId](TofuResult result) {
                  // A late answer must not mark a newer session.
                  if (handle_ != handle) {
                      return;
                  }
                  // First sight of a key pins it as a new device, a stored match makes it
                  // verified, and a different stored key marks it changed without admitting
                  // anything.
                  switch (result) {
                  case TofuResult::firstPin:
                      peerIdentityStatus_ = PeerIdentityStatus::newDevice;
                      break;
                  case TofuResult::matches:
                      peerIdentityStatus_ = PeerIdentityStatus::verified;
                      break;
                  case TofuResult::changed:
                      peerIdentityStatus_ = PeerIdentityStatus::changed;
                      if (lastError_.isEmpty()) {
                          lastError_ = QStringLiteral("Uzak cihaz kimliği DEĞİŞTİ (") + peerId +
                                       QStringLiteral(") — anahtar rotasyonu ya da MITM olabilir.");
                      }
                      break;
                  }
                  emit changed();
              })
        .onFailed(this, [] {});
}

QFuture<void> SessionController::trustPeerIdentity() {
    // A mismatching or failed proof is never made trusted.
    if (peerDeviceId_.isEmpty() || handle_ == nullptr ||
        peerIdentityStatus_ == PeerIdentityStatus::compromised) {
        return QtFuture::makeReadyFuture();
    }
    const TransportHandle handle = handle_;
    // The proof is checked again at the moment of trust rather than reusing the result from the
    // earlier check.
    const PeerIdentity proof = core_.transportVerifyPeerIdentity(handle);
    if (proof.result != 1) {
        return QtFuture::makeReadyFuture();
    }
    // The key must still be the one that proved the ID we show.
    if (core_.deviceIdFromPubkey(proof.publicKey) != peerDeviceId_) {
        return QtFuture::makeReadyFuture();
    }
    // Replaces the stored pin with the current key. Only if the session is still the same one does
    // the peer become verified; the returned future finishes after that.
    return TrustStore(store_).repin(peerDeviceId_, proof.publicKey).then(this, [this, handle] {
        if (handle_ == handle) {
            peerIdentityStatus_ = PeerIdentityStatus::verified;
            emit changed();
        }
    });
}
