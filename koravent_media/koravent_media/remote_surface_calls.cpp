/*
 * Holds one process-wide RemoteSurfaceCalls in a function-local static shared pointer. On first
 * use it is a MediaChannelCalls, which passes each call unchanged to KoraventMedia. current()
 * returns a reference to whatever is installed, and install() replaces it, going back to a new
 * forwarding instance when given null.
 */
#include "remote_surface_calls.h"

#include "koravent_media.h"

namespace {

class MediaChannelCalls final : public RemoteSurfaceCalls {
public:
    QFuture<qint64> createRemoteSurface(qint64 handleAddress) override {
        return KoraventMedia::createRemoteSurface(handleAddress);
    }
    QFuture<std::optional<QSizeF>> getRemoteSurfaceSize(qint64 textureId) override {
        return KoraventMedia::getRemoteSurfaceSize(textureId);
    }
    QFuture<void> disposeRemoteSurface(qint64 textureId) override {
        return KoraventMedia::disposeRemoteSurface(textureId);
    }
};

std::shared_ptr<RemoteSurfaceCalls>& installed() {
    static std::shared_ptr<RemoteSurfaceCalls> calls = std::make_shared<MediaChannelCalls>();
    return calls;
}

} // namespace

RemoteSurfaceCalls& RemoteSurfaceCalls::current() {
    return *installed();
}

void RemoteSurfaceCalls::install(std::shared_ptr<RemoteSurfaceCalls> calls) {
    // The previous object is destroyed here unless something else still owns it, so a reference
    // taken from current() must not be kept across an install().
    installed() = calls ? std::move(calls) : std::make_shared<MediaChannelCalls>();
}
