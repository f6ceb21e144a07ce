/*
 * Resolves a messenger, encodes the call and sends it, then turns the reply bytes into a value or
 * an exception in a continuation. A missing host and every reply failure reach the caller as an
 * exception held by the returned future, not one thrown from invokeMethod.
 */
#include "app_method_channel.h"

#include "embedder_host.h"
#include "koravent_embedding/standard_codec.h"
#include "missing_plugin_exception.h"
#include "platform_exception.h"

#include <QPromise>

#include <exception>
#include <span>

namespace koravent::embedding {

namespace {

// A promise that is started, given the exception and finished at once yields a future that is
// already complete and failed.
QFuture<EncodableValue> failedFuture(std::exception_ptr error) {
    QPromise<EncodableValue> promise;
    QFuture<EncodableValue> future = promise.future();
    promise.start();
    promise.setException(std::move(error));
    promise.finish();
    return future;
}

EncodableValue decodeReply(const QString& channel, const std::string& method, const QByteArray& reply) {
    const auto envelope = StandardMethodCodec::decodeEnvelope(
        std::span(reinterpret_cast<const uint8_t*>(reply.constData()), static_cast<size_t>(reply.size())));
    if (!envelope) {
        throw PlatformException(
            QStringLiteral("invalid_reply"),
            QStringLiteral("unreadable reply to %1 on %2").arg(QString::fromStdString(method), channel));
    }
    if (const auto* success = std::get_if<MethodSuccess>(&*envelope)) {
        return success->result;
    }
    if (const auto* error = std::get_if<MethodError>(&*envelope)) {
        throw PlatformException(QString::fromStdString(error->code), QString::fromStdString(error->message),
                                error->details);
    }
    // An envelope that is neither a success nor an error falls through to this
    // MissingPluginException.
    throw MissingPluginException(QStringLiteral("No implementation found for method %1 on channel %2")
                                     .arg(QString::fromStdString(method), channel));
}

} // namespace

QFuture<EncodableValue> AppMethodChannel::invokeMethod(const std::string& method,
                                                       const EncodableValue& arguments) const {
    // An explicit messenger wins. Otherwise the host is looked up on every call, so a channel
    // built before the host exists works once it does.
    HostMessenger* messenger = messenger_;
    if (messenger == nullptr) {
        EmbedderHost* host = EmbedderHost::instance();
        messenger = host != nullptr ? &host->messenger() : nullptr;
    }
    if (messenger == nullptr) {
        return failedFuture(std::make_exception_ptr(
            MissingPluginException(QStringLiteral("No plugin host for method %1 on channel %2")
                                       .arg(QString::fromStdString(method), name_))));
    }
    const std::vector<uint8_t> message = StandardMethodCodec::encodeMethodCall(MethodCall{method, arguments});
    const QByteArray bytes(reinterpret_cast<const char*>(message.data()),
                           static_cast<qsizetype>(message.size()));
    // The lambda runs after invokeMethod returns, so it captures the channel name and method by
    // value. An exception thrown by decodeReply becomes the resulting future's exception.
    return messenger->send(name_, bytes).then([channel = name_, method](const QByteArray& reply) {
        return decodeReply(channel, method, reply);
    });
}

} // namespace koravent::embedding
