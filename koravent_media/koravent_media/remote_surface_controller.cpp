/*
 * Runs one remote surface's lifecycle. start() asks the installed RemoteSurfaceCalls to create a
 * surface for the handle. onCreated stores the texture id and arms the poll timer at 300 ms. Each
 * tick of pollSize asks for the decoded size, and onSize publishes a new size and rearms the timer
 * at 2 s. Replies run on the application object rather than on the controller, and they reach the
 * controller only through the shared Liveness. release() clears Liveness's owner, stops the timer
 * and disposes any surface already created.
 */
#include "remote_surface_controller.h"

#include "debug_log.h"
#include "remote_surface_calls.h"

#include <QCoreApplication>

RemoteSurfaceController::RemoteSurfaceController(QObject* parent)
    : QObject(parent), liveness_(std::make_shared<Liveness>()) {
    liveness_->owner = this;
    connect(&pollTimer_, &QTimer::timeout, this, &RemoteSurfaceController::pollSize);
}

RemoteSurfaceController::~RemoteSurfaceController() {
    // Destruction releases even when QML never called release(); a second release does nothing
    // because isDisposed is already set.
    release();
}

void RemoteSurfaceController::setHandleAddressNumber(double address) {
    // Truncates toward zero. Addresses above 2^53 cannot be held exactly by the QML double.
    const auto value = static_cast<qint64>(address);
    if (value != handleAddress_) {
        handleAddress_ = value;
        emit handleAddressChanged();
    }
}

void RemoteSurfaceController::start() {
    // A zero handle leaves isStarted_ false, so start() works once the address is set. A released
    // controller never creates a surface.
    if (isStarted_ || liveness_->isDisposed || handleAddress_ == 0) {
        return;
    }
    isStarted_ = true;
    koravent::debugLog(QStringLiteral("koravent-remote: createRemoteSurface çağrılıyor handle=") +
                       QString::number(handleAddress_));
    // Replies are delivered through the application object, so a reply that arrives after this
    // controller is gone still releases its surface.
    RemoteSurfaceCalls::current()
        .createRemoteSurface(handleAddress_)
        .then(QCoreApplication::instance(),
              [liveness = liveness_](qint64 textureId) {
                  // The controller was released while creation was in flight, so its owner pointer
                  // is null and the new surface is disposed here instead.
                  if (liveness->isDisposed) {
                      RemoteSurfaceCalls::current().disposeRemoteSurface(textureId);
                      return;
                  }
                  liveness->owner->onCreated(textureId);
              })
        .onFailed(QCoreApplication::instance(), [] {});
}

void RemoteSurfaceController::onCreated(qint64 textureId) {
    emit surfaceCreated(static_cast<double>(textureId));
    koravent::debugLog(QStringLiteral("koravent-remote: surface created textureId=") +
                       QString::number(textureId));
    textureId_ = textureId;
    emit textureIdChanged();
    armTimer(kFirstPollIntervalMs);
}

void RemoteSurfaceController::pollSize() {
    // Before creation or after release there is no texture to ask about.
    if (textureId_ < 0 || liveness_->isDisposed) {
        return;
    }
    RemoteSurfaceCalls::current()
        .getRemoteSurfaceSize(textureId_)
        .then(QCoreApplication::instance(),
              [liveness = liveness_](const std::optional<QSizeF>& size) {
                  // A nullopt size (nothing decoded yet) leaves the timer at its current period,
                  // so polling continues every 300 ms until the first size arrives.
                  if (!liveness->isDisposed && size) {
                      liveness->owner->onSize(*size);
                  }
              })
        .onFailed(QCoreApplication::instance(), [] {});
}

void RemoteSurfaceController::onSize(QSizeF size) {
    // Exact comparison: a repeated size neither emits a signal nor rearms the timer.
    if (hasDecodedSize_ && decodedSize_.width() == size.width() && decodedSize_.height() == size.height()) {
        return;
    }
    koravent::debugLog(QStringLiteral("koravent-remote: DECODED frame size=%1x%2 (decode+texture OK)")
                           .arg(static_cast<qint64>(size.width()))
                           .arg(static_cast<qint64>(size.height())));
    emit videoSizeDecoded(size);
    decodedSize_ = size;
    hasDecodedSize_ = true;
    emit decodedSizeChanged();
    armTimer(kSteadyPollIntervalMs);
}

void RemoteSurfaceController::armTimer(int intervalMs) {
    // Stopping first makes the new period count from now. pollIntervalChanged fires on every arm,
    // even when the interval is unchanged.
    pollTimer_.stop();
    pollTimer_.setInterval(intervalMs);
    pollTimer_.start();
    emit pollIntervalChanged();
}

void RemoteSurfaceController::release() {
    if (liveness_->isDisposed) {
        return;
    }
    liveness_->isDisposed = true;
    // With owner cleared, replies still in flight test isDisposed first and never touch the
    // controller.
    liveness_->owner = nullptr;
    pollTimer_.stop();
    // Only a surface that already exists is disposed here; one still being created is disposed in
    // start()'s reply.
    if (textureId_ >= 0) {
        RemoteSurfaceCalls::current().disposeRemoteSurface(textureId_);
    }
}
