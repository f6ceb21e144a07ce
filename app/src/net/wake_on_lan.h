// WakeOnLan: parses a typed MAC address, builds the 102-byte magic packet and broadcasts it to
// 255.255.255.255 on UDP port 9, then port 7. Sending runs on a worker thread.
#pragma once

#include <QByteArray>
#include <QFuture>
#include <QString>

#include <optional>

class WakeOnLan {
public:
    static constexpr int kPacketLength = 102;

    // Six groups separated by ":" or "-" (mixed), each 1+ hex digits worth 0-255; nullopt otherwise.
    static std::optional<QByteArray> parseMac(const QString& text);
    // Six 0xFF bytes, then the MAC sixteen times.
    static QByteArray magicPacket(const QByteArray& mac);
    // True once the packet left for both ports; false for an invalid MAC (nothing sent) or a send error.
    static QFuture<bool> wake(const QString& mac);
};
