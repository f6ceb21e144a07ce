// The app side of the binary messenger: the app sends a message to a channel and gets its reply as a
// future; plugins install channel handlers through the C registrar interface.
// Threads: created, used and destroyed on the UI thread; handlers are called there, one message at a
// time. respond() may come from any thread; replies are always delivered on the UI thread.
#pragma once

#include "koravent_embedding/koravent_plugin_registrar.h"

#include <QByteArray>
#include <QFuture>
#include <QHash>
#include <QObject>
#include <QString>

namespace koravent::embedding {

class HostMessenger : public QObject {
    Q_OBJECT
public:
    explicit HostMessenger(QObject* parent = nullptr) : QObject(parent) {}

    // A null handler removes the channel's handler.
    void setHandler(const QString& channel, KoraventMessageHandler handler, void* userData);
    bool hasHandler(const QString& channel) const { return handlers_.contains(channel); }

    // Delivers the message on a later turn of the event loop. The future gives the reply; an empty reply
    // means no handler answered it (none installed, or "not implemented"). If the messenger goes away
    // first, the future is cancelled.
    QFuture<QByteArray> send(const QString& channel, const QByteArray& message);

    // Consumes the response; any thread.
    void respond(KoraventMessageResponse* response, const QByteArray& reply);

private:
    struct Handler {
        KoraventMessageHandler function = nullptr;
        void* userData = nullptr;
    };

    QHash<QString, Handler> handlers_;
};

} // namespace koravent::embedding
