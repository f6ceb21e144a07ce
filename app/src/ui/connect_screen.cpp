#include "ui/connect_screen.h"

#include "shell/debug_log.h"

ConnectScreenController::ConnectScreenController(QObject* parent) : QObject(parent) {}

void ConnectScreenController::setAutoHost(bool value) {
    if (autoHost_ != value) {
        autoHost_ = value;
        emit autoHostChanged();
    }
}

void ConnectScreenController::loadCore() {
    if (core_) {
        return;
    }
    try {
        KoraventCore core = KoraventCore::open();
        koravent::debugLog(QStringLiteral("koravent-ffi: core loaded from ") + core.loadedFrom());
        coreVersion_ = core.version();
        const QByteArray secret = core.generateIdentitySecret();
        deviceId_ = core.deviceIdFromSecret(secret);
        fingerprint_ = core.fingerprintFromSecret(secret);
        core_.emplace(std::move(core));
        coreError_.clear();
    } catch (const KoraventCoreException& e) {
        koravent::debugLog(QStringLiteral("koravent-ffi: ") + e.toString());
        coreError_ = e.toString();
    } catch (const std::exception& e) {
        koravent::debugLog(QStringLiteral("koravent-ffi: ") + QString::fromUtf8(e.what()));
        coreError_ = QString::fromUtf8(e.what());
    }
    emit coreChanged();
}
