// The three media channel calls a remote surface needs. The default forwards to KoraventMedia; tests
// install their own for the process. UI thread.
#pragma once

#include <QFuture>
#include <QSizeF>

#include <memory>
#include <optional>

class RemoteSurfaceCalls {
public:
    virtual ~RemoteSurfaceCalls() = default;
    virtual QFuture<qint64> createRemoteSurface(qint64 handleAddress) = 0;
    virtual QFuture<std::optional<QSizeF>> getRemoteSurfaceSize(qint64 textureId) = 0;
    virtual QFuture<void> disposeRemoteSurface(qint64 textureId) = 0;

    // The calls remote surfaces use; KoraventMedia unless replaced.
    static RemoteSurfaceCalls& current();
    // Replaces the calls (null restores KoraventMedia).
    static void install(std::shared_ptr<RemoteSurfaceCalls> calls);
};
