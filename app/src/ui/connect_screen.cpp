#include "ui/connect_screen.h"

#include "identity/device_identity.h"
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
        core_.emplace(std::move(core));
        coreError_.clear();
        loadIdentity();
    } catch (const KoraventCoreException& e) {
        koravent::debugLog(QStringLiteral("koravent-ffi: ") + e.toString());
        coreError_ = e.toString();
    } catch (const std::exception& e) {
        koravent::debugLog(QStringLiteral("koravent-ffi: ") + QString::fromUtf8(e.what()));
        coreError_ = QString::fromUtf8(e.what());
    }
    emit coreChanged();
}

void ConnectScreenController::loadIdentity() {
    store_ = SecureStore::forCurrentUser();
    auto showError = [this](const QString& text) {
        koravent::debugLog(QStringLiteral("koravent: ") + text);
        coreError_ = text;
        emit coreChanged();
    };
    // A store that cannot be opened is an error to show, never a reason to start a new identity.
    DeviceIdentity::loadOrCreate(store_, *core_, this)
        .then(this,
              [this](const DeviceIdentity& identity) {
                  deviceId_ = identity.deviceId();
                  fingerprint_ = identity.fingerprint();
                  emit coreChanged();
              })
        .onFailed(this, [showError](const SecureStoreError& e) { showError(e.message()); })
        .onFailed(this, [showError](const DeviceIdentityError& e) { showError(e.message()); })
        .onFailed(this, [showError](const std::exception& e) { showError(QString::fromUtf8(e.what())); });
}
