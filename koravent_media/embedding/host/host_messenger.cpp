#include "host_messenger.h"

#include <QPromise>

#include <memory>

// Declared opaque in the C interface; the plugin holds it between the handler call and its reply.
struct KoraventMessageResponse {
    QPromise<QByteArray> promise;
};

namespace koravent::embedding {

namespace {

void fulfil(KoraventMessageResponse& response, const QByteArray& reply) {
    response.promise.addResult(reply);
    response.promise.finish();
}

} // namespace

void HostMessenger::setHandler(const QString& channel, KoraventMessageHandler handler, void* userData) {
    if (handler == nullptr) {
        handlers_.remove(channel);
        return;
    }
    handlers_.insert(channel, Handler{handler, userData});
}

QFuture<QByteArray> HostMessenger::send(const QString& channel, const QByteArray& message) {
    auto response = std::make_shared<std::unique_ptr<KoraventMessageResponse>>(
        std::make_unique<KoraventMessageResponse>());
    (*response)->promise.start();
    QFuture<QByteArray> future = (*response)->promise.future();
    // Queued, as the toolkit does: the sender never runs inside the plugin's handler.
    QMetaObject::invokeMethod(
        this,
        [this, channel, message, response] {
            const auto found = handlers_.constFind(channel);
            if (found == handlers_.constEnd()) {
                fulfil(**response, {});
                return;
            }
            const Handler handler = *found;
            // The plugin owns the response until it answers through respond().
            handler.function(reinterpret_cast<const uint8_t*>(message.constData()),
                             static_cast<size_t>(message.size()), response->release(), handler.userData);
        },
        Qt::QueuedConnection);
    return future;
}

void HostMessenger::respond(KoraventMessageResponse* response, const QByteArray& reply) {
    auto owned = std::make_shared<std::unique_ptr<KoraventMessageResponse>>(response);
    QMetaObject::invokeMethod(
        this, [owned, reply] { fulfil(**owned, reply); }, Qt::QueuedConnection);
}

} // namespace koravent::embedding
