// The app's end of a method channel: encodes a call in the standard method codec, sends it through the
// process's messenger and decodes the reply. UI thread; the future completes on the UI thread.
// Failures: PlatformException (an error reply or an unreadable reply), MissingPluginException (no host,
// no handler, or the not-implemented reply).
#pragma once

#include "koravent_embedding/encodable_value.h"

#include <QFuture>
#include <QString>

#include <string>

namespace koravent::embedding {

class HostMessenger;

class AppMethodChannel {
public:
    // Without a messenger, the messenger of EmbedderHost::instance() at the time of each call.
    explicit AppMethodChannel(QString name, HostMessenger* messenger = nullptr)
        : name_(std::move(name)), messenger_(messenger) {}

    QFuture<EncodableValue> invokeMethod(const std::string& method,
                                         const EncodableValue& arguments = {}) const;

private:
    QString name_;
    HostMessenger* messenger_;
};

} // namespace koravent::embedding
