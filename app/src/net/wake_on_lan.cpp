/*
 * Sends Wake-on-LAN magic packets: a MAC text is parsed to six bytes, repeated into a packet, and
 * broadcast over UDP from a worker thread. wake does the parsing on the caller's thread and
 * returns an already finished false for bad input, so the network is used only for a valid
 * address.
 */
#include "net/wake_on_lan.h"

#include <QRegularExpression>
#include <QThreadPool>
#include <QUdpSocket>
#include <QtConcurrent/QtConcurrentRun>

namespace {

QThreadPool& sendPool() {
    static QThreadPool pool;
    // The pool is limited to one thread once, at first use, so sends run one after another.
    static const bool sized = [] {
        pool.setMaxThreadCount(1);
        return true;
    }();
    Q_UNUSED(sized);
    return pool;
}

bool isHexDigits(const QString& part) {
    for (const QChar c : part) {
        if (!c.isDigit() && !(c >= QLatin1Char('a') && c <= QLatin1Char('f')) &&
            !(c >= QLatin1Char('A') && c <= QLatin1Char('F'))) {
            return false;
        }
    }
    return !part.isEmpty();
}

bool send(const QByteArray& packet) {
    QUdpSocket socket;
    if (!socket.bind(QHostAddress(QHostAddress::AnyIPv4), 0)) {
        return false;
    }
    for (const quint16 port : {quint16(9), quint16(7)}) {
        // Ports 9 and 7 are both tried; a short or failed write on either makes the result false.
        if (socket.writeDatagram(packet, QHostAddress(QHostAddress::Broadcast), port) != packet.size()) {
            return false;
        }
    }
    return true; // the socket closes with its owner
}

} // namespace

std::optional<QByteArray> WakeOnLan::parseMac(const QString& text) {
    static const QRegularExpression separators(QStringLiteral("[:-]"));
    // Separators may be mixed, as in 00:11-22:33:44:55.
    const QStringList parts = text.trimmed().split(separators);
    if (parts.size() != 6) {
        return std::nullopt;
    }
    QByteArray mac;
    for (const QString& part : parts) {
        bool ok = false;
        const uint value = part.toUInt(&ok, 16);
        // isHexDigits rejects what toUInt would let through ("0x", signs, blanks).
        if (!isHexDigits(part) || !ok || value > 255) {
            return std::nullopt;
        }
        mac.append(static_cast<char>(value));
    }
    return mac;
}

QByteArray WakeOnLan::magicPacket(const QByteArray& mac) {
    QByteArray packet(6, '\xFF');
    // 6 bytes of 0xFF plus 16 copies of a 6-byte MAC give a 102-byte packet.
    for (int i = 0; i < 16; ++i) {
        packet.append(mac);
    }
    return packet;
}

QFuture<bool> WakeOnLan::wake(const QString& mac) {
    const auto parsed = parseMac(mac);
    if (!parsed) {
        return QtFuture::makeReadyFuture(false);
    }
    return QtConcurrent::run(&sendPool(), [packet = magicPacket(*parsed)] { return send(packet); });
}
