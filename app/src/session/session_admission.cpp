// Admission: the viewer's request and result steps, the host's checks and credential comparison.
#include "session/session.h"

#include "audit/audit_log.h"
#include "identity/access_policy.h"
#include "identity/brute_force_store.h"
#include "identity/permissions.h"
#include "identity/trusted_devices.h"
#include "net/totp.h"
#include "shell/debug_log.h"

#include <cmath>

namespace {

// Maps empty text to nullopt, so audit entries for an unidentified peer carry no device field.
std::optional<QString> optionalText(const QString& text) {
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

qint64 nowMs() {
    return QDateTime::currentMSecsSinceEpoch();
}

} // namespace

// Example: "abc" and "abd" have equal sizes, so acc starts at 0, and 'c'^'d' then makes it
// non-zero, giving false. For "a" and "ab", the size xor 1^2 = 3 already decides the result, even
// though the loop still runs twice.
bool SessionController::constantTimeEquals(const QString& a, const QString& b) {
    const qsizetype n = std::max(a.size(), b.size());
    quint32 acc = static_cast<quint32>(a.size() ^ b.size());
    for (qsizetype i = 0; i < n; ++i) {
        const quint32 ca = i < a.size() ? a.at(i).unicode() : 0;
        const quint32 cb = i < b.size() ? b.at(i).unicode() : 0;
        acc |= ca ^ cb;
    }
    return acc == 0;
}

// Returns false when the session ended.
bool SessionController::viewerAdmissionStep() {
    // A result of 1 grants access and 0 denies it; any other value means the answer has not
    // arrived yet, and the step just waits.
    const AuthResult result = core_.transportPollAuthResult(handle_);
    if (result.result == 1) {
        authGranted_ = true;
        permissions_ = static_cast<int>(result.permissions);
        // Makes viewerMediaSteps request a key frame on each of the next five ticks, so the first
        // picture appears quickly.
        keyframeRequestsLeft_ = 5;
        emit changed();
    } else if (result.result == 0) {
        authDenied_ = true;
        lastError_ = QStringLiteral("Erişim reddedildi (parola gerekebilir)");
        emit changed();
        disconnect();
        return false;
    }
    return true;
}

// Returns false when the session ended.
bool SessionController::hostAdmissionStep() {
    // Captured so that the asynchronous checks started below can tell whether they still belong to
    // this session.
    const TransportHandle handle = handle_;
    // The access list and lockout can only be checked against a proven device ID, so both lookups
    // wait until checkPeerIdentity has set one.
    if (!peerDeviceId_.isEmpty()) {
        if (!peerConnectedLogged_) {
            peerConnectedLogged_ = true;
            AuditLog::record(QStringLiteral("peer_connected"), peerDeviceId_);
        }
        if (!policyChecked_) {
            policyChecked_ = true;
            evaluateAccessPolicy(handle, peerDeviceId_);
        }
        if (!lockChecked_) {
            lockChecked_ = true;
            evaluateBruteForceLock(handle, peerDeviceId_);
        }
    }
    // The trusted list is consulted only for a verified key, meaning one that matches the pin; a
    // new or changed key never gets automatic admission.
    if (peerIdentityStatus_ == PeerIdentityStatus::verified && !peerDeviceId_.isEmpty() &&
        !trustedCheckStarted_) {
        trustedCheckStarted_ = true;
        evaluateTrustedDevice(handle, peerDeviceId_);
    }
    const bool peerKnown = !peerDeviceId_.isEmpty();
    const bool peerClear = peerKnown && policyClear_ && lockClear_;
    // A trusted device is admitted only once the lists and the lockout have cleared it.
    if (trustedPerms_ && peerClear) {
        grantAuthNow(handle, *trustedPerms_);
        return true;
    }
    // The host prompt may show once the proof has a verdict, or once the connection has lasted
    // more than kPromptWaitMs without one.
    const bool promptReady =
        peerChecked_ || (connectedClock_.isValid() && connectedClock_.elapsed() > kPromptWaitMs);
    // A known peer's request waits for its checks; an unidentified one's until the prompt may show.
    if (peerKnown ? peerClear : promptReady) {
        const QString request = core_.transportTakeAuthRequest(handle);
        // A null string means no request is pending.
        if (!request.isNull() && !handleAuthRequest(request)) {
            return false;
        }
    }
    // For a verified peer the prompt also waits for the trusted lookup, so a device that will be
    // admitted automatically is not prompted first.
    if (!authGranted_ && !authPromptPending_ && authRequestSeen_ && promptReady &&
        (trustedCheckDone_ || peerIdentityStatus_ != PeerIdentityStatus::verified)) {
        authPromptPending_ = true;
        emit changed();
    }
    return true;
}

// Returns false when the session ended.
bool SessionController::handleAuthRequest(const QString& request) {
    // pieces.value returns an empty string for missing parts, so a request without a separator
    // counts as a password with an empty code.
    const QStringList pieces = request.split(kAuthSeparator);
    const QString password = pieces.value(0);
    const QString code = pieces.value(1);
    const bool passwordOk =
        !unattendedPassword_.isEmpty() && constantTimeEquals(password, unattendedPassword_);
    // Without a TOTP secret any code, including an empty one, is accepted.
    const bool codeOk = totpSecret_.isEmpty() || Totp::verify(Totp::base32Decode(totpSecret_), code);
    // Without a proven identity the lists and the lockout cannot apply: only the local user may admit.
    if (passwordOk && codeOk && !peerDeviceId_.isEmpty()) {
        grantAuthNow(handle_, 127);
        return true;
    }
    // An empty request asks for the attended prompt and does not count as a failed attempt.
    if (password.isEmpty() && code.isEmpty()) {
        authRequestSeen_ = true;
        return true;
    }
    // Correct credentials from a peer with no proven ID are not a failure either; they leave the
    // decision to the local prompt.
    if (passwordOk && codeOk) {
        authRequestSeen_ = true;
        return true;
    }
    failedAttempts_ += 1;
    if (!peerDeviceId_.isEmpty()) {
        // Failures are stored persistently only for an identified peer. A store error is ignored,
        // and the in-session counter still applies.
        BruteForceStore(store_).recordFailure(peerDeviceId_, nowMs()).onFailed([] {});
    }
    AuditLog::record(QStringLiteral("auth_failed"), optionalText(peerDeviceId_),
                     QStringLiteral("deneme %1/%2").arg(failedAttempts_).arg(kMaxFailedAttempts));
    if (failedAttempts_ >= kMaxFailedAttempts) {
        refuse(QStringLiteral("auth_locked"), std::nullopt,
               QStringLiteral("Çok fazla hatalı parola denemesi — bağlantı kesildi."));
        return false;
    }
    authRequestSeen_ = true;
    emit changed();
    return true;
}

// Writes the audit entry, sends a negative auth result, sets the error shown to the user and then
// ends the session.
void SessionController::refuse(const QString& auditKind, const std::optional<QString>& detail,
                               const QString& error) {
    AuditLog::record(auditKind, optionalText(peerDeviceId_), detail);
    core_.transportSendAuthResult(handle_, false, 0);
    lastError_ = error;
    emit changed();
    disconnect();
}

void SessionController::evaluateAccessPolicy(TransportHandle handle, const QString& peerId) {
    AccessPolicyStore(store_)
        .isAllowed(peerId)
        .then(this,
              [this, handle, peerId](bool allowed) {
                  // Answers for an older session, or answers arriving after a grant, are dropped
                  // so that they cannot refuse a peer that is already admitted.
                  if (handle_ != handle || authGranted_) {
                      return;
                  }
                  if (allowed) {
                      policyClear_ = true;
                      return;
                  }
                  refuse(QStringLiteral("access_blocked"), std::nullopt,
                         QStringLiteral("Bağlantı reddedildi: cihaz ") + peerId +
                             QStringLiteral(" erişim listesince engelli."));
              })
        .onFailed(this, [](const std::exception& e) {
            // Unchecked lists admit nobody automatically; the local user still decides.
            koravent::debugLog(QStringLiteral("koravent: erişim listesi okunamadı: ") +
                               QString::fromUtf8(e.what()));
        });
}

// now is captured so the remaining lock time is measured from the same instant the store was
// queried with.
void SessionController::evaluateBruteForceLock(TransportHandle handle, const QString& peerId) {
    const qint64 now = nowMs();
    BruteForceStore(store_)
        .lockedUntil(peerId, now)
        .then(this,
              [this, handle, now](const std::optional<qint64>& until) {
                  if (handle_ != handle || authGranted_) {
                      return;
                  }
                  if (!until) {
                      lockClear_ = true;
                      return;
                  }
                  // Rounds up, so for example a lock that ends 1500 ms after now is reported as 2
                  // s rather than 1 s.
                  const auto seconds =
                      static_cast<qint64>(std::ceil(static_cast<double>(*until - now) / 1000.0));
                  refuse(QStringLiteral("auth_locked"),
                         QStringLiteral("kalıcı kilit — ~%1 sn kaldı").arg(seconds),
                         QStringLiteral(
                             "Cihaz çok fazla hatalı denemeden kilitlendi (~%1 sn sonra tekrar deneyin).")
                             .arg(seconds));
              })
        .onFailed(this, [](const std::exception& e) {
            koravent::debugLog(QStringLiteral("koravent: kilit kaydı okunamadı: ") +
                               QString::fromUtf8(e.what()));
        });
}

// If the trusted answer arrives after both checks have cleared, the peer is admitted here. If it
// arrives earlier, hostAdmissionStep grants on a later tick once policyClear_ and lockClear_ are
// set.
void SessionController::evaluateTrustedDevice(TransportHandle handle, const QString& peerId) {
    TrustedDevicesStore(store_)
        .permsFor(peerId)
        .then(this,
              [this, handle](const std::optional<int>& perms) {
                  if (handle_ != handle) {
                      return;
                  }
                  if (perms && !authGranted_) {
                      trustedPerms_ = perms;
                  }
                  trustedCheckDone_ = true;
                  emit changed();
                  if (trustedPerms_ && policyClear_ && lockClear_ && !authGranted_) {
                      grantAuthNow(handle, *trustedPerms_);
                  }
              })
        .onFailed(this, [this, handle] {
            if (handle_ == handle) {
                trustedCheckDone_ = true;
                emit changed();
            }
        });
}

// Idempotent: a second call after the grant does nothing. On success it clears the peer's stored
// failure record, then sends the result and applies the same permission mask to the transport.
void SessionController::grantAuthNow(TransportHandle handle, int perms) {
    if (authGranted_) {
        return;
    }
    if (!peerDeviceId_.isEmpty()) {
        BruteForceStore(store_).clear(peerDeviceId_).onFailed([] {});
    }
    core_.transportSendAuthResult(handle, true, static_cast<quint32>(perms));
    core_.transportSetPermissions(handle, static_cast<quint32>(perms));
    authGranted_ = true;
    authPromptPending_ = false;
    permissions_ = perms;
    AuditLog::record(QStringLiteral("auth_granted"), optionalText(peerDeviceId_),
                     KoraventPerms::describe(perms));
    emit changed();
}

void SessionController::grantAuth(int perms, bool alwaysAllow) {
    // Only a host with a live session can grant; for a viewer, or with no session, this does
    // nothing.
    if (handle_ == nullptr || !isHost_) {
        return;
    }
    if (alwaysAllow && !peerDeviceId_.isEmpty() &&
        (peerIdentityStatus_ == PeerIdentityStatus::verified ||
         peerIdentityStatus_ == PeerIdentityStatus::newDevice)) {
        TrustedDevicesStore(store_).trust(peerDeviceId_, perms).onFailed([] {});
    }
    grantAuthNow(handle_, perms);
}

void SessionController::denyAuth() {
    if (handle_ == nullptr || !isHost_) {
        return;
    }
    // Sends the refusal before disconnecting, so the viewer receives a result of 0 rather than
    // just a dropped transport.
    core_.transportSendAuthResult(handle_, false, 0);
    AuditLog::record(QStringLiteral("auth_denied"), optionalText(peerDeviceId_), QStringLiteral("attended"));
    authPromptPending_ = false;
    emit changed();
    disconnect();
}
