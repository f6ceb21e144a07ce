// Port tunnel: a loopback listener on the viewer whose connections the core carries to the host side.
#include "session/session.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

// Opens the viewer-side loopback listener and returns an empty string on success or an error text
// otherwise. Only a viewer with a live handle may open one, and only one listener exists at a
// time. A localPort of 0 passes the check and lets the system choose the port, which tunnelPort_
// then records from serverPort(). remotePort must lie in 1..65535.
QString SessionController::openTunnel(int localPort, const QString& remoteHost, int remotePort) {
    const TransportHandle handle = handle_;
    if (handle == nullptr || isHost_) {
        return QStringLiteral("oturum yok");
    }
    if (tunnelServer_) {
        return QStringLiteral("tünel zaten açık");
    }
    if (localPort < 0 || localPort > 65535 || remotePort <= 0 || remotePort > 65535) {
        return QStringLiteral("port dinlenemedi: geçersiz port");
    }
    auto listener = std::make_unique<QTcpServer>();
    if (!listener->listen(QHostAddress::LocalHost, static_cast<quint16>(localPort))) {
        return QStringLiteral("port dinlenemedi: ") + listener->errorString();
    }
    QTcpServer* server = listener.release();
    server->setParent(this);
    tunnelServer_ = server;
    tunnelPort_ = server->serverPort();
    // Kept so that closeTunnel tells the core about connection ids only while the session that
    // opened them is still current.
    tunnelHandle_ = handle;
    const auto port = static_cast<quint16>(remotePort);
    // Each accepted connection gets a fresh id, is registered in tunnelSockets_ and is announced
    // to the core before any of its bytes are sent. The captured handle makes bytes that arrive
    // after the session changed get dropped instead of sent.
    QObject::connect(server, &QTcpServer::newConnection, this, [this, server, handle, remoteHost, port] {
        while (QTcpSocket* socket = server->nextPendingConnection()) {
            socket->setParent(this);
            const quint32 id = nextTunnelId_++;
            tunnelSockets_[id] = socket;
            core_.transportTunnelOpen(handle, id, remoteHost, port);
            QObject::connect(socket, &QTcpSocket::readyRead, this, [this, socket, handle, id] {
                const QByteArray bytes = socket->readAll();
                if (handle_ == handle && !bytes.isEmpty()) {
                    core_.transportTunnelSend(handle, id, bytes);
                }
            });
            // End of stream and errors both close the id once; the map tells whether it is still open.
            auto ended = [this, socket, handle, id] {
                if (tunnelSockets_.erase(id) != 0 && handle_ == handle) {
                    core_.transportTunnelClose(handle, id);
                }
                socket->deleteLater();
            };
            QObject::connect(socket, &QTcpSocket::disconnected, this, ended);
            QObject::connect(socket, &QTcpSocket::errorOccurred, this, ended);
        }
    });
    if (!tunnelTimer_.isActive()) {
        tunnelTimer_.start();
    }
    emit changed();
    return QString();
}

// Drains the core on each tick. On a viewer it reads up to 64 texts, where a null text means none
// are left and only the last non-empty one is kept. It then handles every queued tunnel event
// until one has kind 0: kind 1 writes data to the local socket and kind 2 closes it. Events for
// ids no longer in the map are ignored. Any exception stops the timer.
void SessionController::tunnelTick() {
    const TransportHandle handle = handle_;
    if (handle == nullptr) {
        return;
    }
    try {
        if (!isHost_) {
            for (int i = 0; i < 64; ++i) {
                const QString text = core_.transportPollText(handle);
                if (text.isNull()) {
                    break;
                }
                if (!text.isEmpty()) {
                    pendingRemoteText_ = text;
                }
            }
        }
        for (TunnelEvent event = core_.transportTunnelPoll(handle); event.kind != 0;
             event = core_.transportTunnelPoll(handle)) {
            auto it = tunnelSockets_.find(event.connectionId);
            if (event.kind == 1 && it != tunnelSockets_.end() && it->second) {
                it->second->write(event.data);
            } else if (event.kind == 2 && it != tunnelSockets_.end()) {
                QPointer<QTcpSocket> socket = it->second;
                tunnelSockets_.erase(it);
                if (socket) {
                    // Graceful: what the host sent before closing still reaches the local client; the
                    // socket goes away on its disconnected signal.
                    socket->disconnectFromHost();
                    // If the socket closed at once because nothing was left to write, it is
                    // already unconnected, so it is scheduled for deletion here.
                    if (socket->state() == QAbstractSocket::UnconnectedState) {
                        socket->deleteLater();
                    }
                }
            }
        }
    } catch (const std::exception&) {
        tunnelTimer_.stop();
    }
}

// The map is moved out first, so the signals raised by abort() find no entry and do not close an
// id a second time.
void SessionController::closeTunnel() {
    tunnelTimer_.stop();
    const bool wasOpen = tunnelServer_ || !tunnelSockets_.empty();
    if (tunnelServer_) {
        tunnelServer_->close();
        tunnelServer_->deleteLater();
        tunnelServer_ = nullptr;
    }
    tunnelPort_ = 0;
    auto sockets = std::move(tunnelSockets_);
    tunnelSockets_.clear();
    for (auto& [id, socket] : sockets) {
        if (handle_ != nullptr && handle_ == tunnelHandle_) {
            core_.transportTunnelClose(tunnelHandle_, id);
        }
        if (socket) {
            socket->abort();
            socket->deleteLater();
        }
    }
    if (wasOpen) {
        emit changed();
    }
}
