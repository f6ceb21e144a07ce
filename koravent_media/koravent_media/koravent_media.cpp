/*
 * Implements KoraventMedia's calls. Each one builds its arguments, invokes one method on the app
 * channel through a temporary AppMethodChannel, and adapts the reply future. Arguments are either
 * null or a one-entry map from a name to a 64-bit integer. Calls with no useful result discard the
 * reply value, while createRemoteSurface and getRemoteSurfaceSize check the reply's shape.
 */
#include "koravent_media.h"

#include "app_method_channel.h"
#include "platform_exception.h"

#include <string>

namespace {

using koravent::embedding::AppMethodChannel;
using koravent::embedding::EncodableList;
using koravent::embedding::EncodableMap;
using koravent::embedding::EncodableValue;

QFuture<EncodableValue> call(const std::string& method, const EncodableValue& arguments = {}) {
    return AppMethodChannel(QString::fromLatin1(KoraventMedia::kChannel)).invokeMethod(method, arguments);
}

EncodableValue withInteger(const char* key, qint64 value) {
    // Always sends the number as int64, even when it would fit in 32 bits. Example: ("textureId",
    // 7) becomes a map from the string "textureId" to int64 7.
    return EncodableValue(EncodableMap{{EncodableValue(key), EncodableValue(static_cast<int64_t>(value))}});
}

QFuture<void> withoutValue(QFuture<EncodableValue> future) {
    // The continuation ignores the value. A failed call skips it, and the exception reaches the
    // returned future.
    return future.then([](const EncodableValue&) {});
}

// Accepts whatever integer() yields, converted to double, or else a double; any other type gives
// nothing.
std::optional<double> number(const EncodableValue& value) {
    if (const auto integer = value.integer()) {
        return static_cast<double>(*integer);
    }
    if (const auto* real = value.getIf<double>()) {
        return *real;
    }
    return std::nullopt;
}

} // namespace

QFuture<void> KoraventMedia::startHostCapture(qint64 handleAddress) {
    return withoutValue(call("startHostCapture", withInteger("handleAddress", handleAddress)));
}

QFuture<void> KoraventMedia::stopHostCapture() {
    return withoutValue(call("stopHostCapture"));
}

QFuture<qint64> KoraventMedia::createRemoteSurface(qint64 handleAddress) {
    return call("createRemoteSurface", withInteger("handleAddress", handleAddress))
        .then([](const EncodableValue& reply) -> qint64 {
            const auto textureId = reply.integer();
            // A reply that is not an integer fails the future with code invalid_reply instead of
            // returning a value.
            if (!textureId) {
                throw koravent::embedding::PlatformException(
                    QStringLiteral("invalid_reply"),
                    QStringLiteral("createRemoteSurface gave no texture id"));
            }
            return *textureId;
        });
}

QFuture<std::optional<QSizeF>> KoraventMedia::getRemoteSurfaceSize(qint64 textureId) {
    return call("getRemoteSurfaceSize", withInteger("textureId", textureId))
        .then([](const EncodableValue& reply) -> std::optional<QSizeF> {
            const auto* list = reply.getIf<EncodableList>();
            // Expects [width, height] as integers or doubles. Example: [1280, 720.0] gives
            // QSizeF(1280, 720). [0, 720] gives nothing, and so does a NaN side, because !(x > 0)
            // is true for NaN.
            if (list == nullptr || list->size() != 2) {
                return std::nullopt;
            }
            const auto width = number((*list)[0]);
            const auto height = number((*list)[1]);
            if (!width || !height || !(*width > 0) || !(*height > 0)) {
                return std::nullopt;
            }
            return QSizeF(*width, *height);
        });
}

QFuture<void> KoraventMedia::disposeRemoteSurface(qint64 textureId) {
    return withoutValue(call("disposeRemoteSurface", withInteger("textureId", textureId)));
}

QFuture<void> KoraventMedia::startAudioPlayback(qint64 handleAddress) {
    return withoutValue(call("startAudioPlayback", withInteger("handleAddress", handleAddress)));
}

QFuture<void> KoraventMedia::stopAudioPlayback() {
    return withoutValue(call("stopAudioPlayback"));
}
