/*
 * Implements time-based one-time codes on top of Qt's HMAC and random sources, together with the
 * base32 text form used to show the secret. code turns a secret and a time into six digits.
 * verifyAt normalises user input and compares it with the codes of neighbouring steps.
 * base32Encode and base32Decode convert the secret between bytes and text, and pretty groups that
 * text for display.
 */
#include "net/totp.h"

#include <QDateTime>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";

int base32Value(QChar c) {
    if (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) {
        return c.unicode() - 'A';
    }
    if (c >= QLatin1Char('2') && c <= QLatin1Char('7')) {
        return c.unicode() - '2' + 26;
    }
    return -1;
}

} // namespace

QByteArray Totp::randomSecret() {
    QByteArray secret(kSecretLength, Qt::Uninitialized);
    for (char& b : secret) {
        b = static_cast<char>(QRandomGenerator::system()->bounded(256));
    }
    return secret;
}

QString Totp::base32Encode(const QByteArray& bytes) {
    QString out;
    quint32 buffer = 0;
    int bits = 0;
    for (const char byte : bytes) {
        buffer = (buffer << 8) | static_cast<quint8>(byte);
        bits += 8;
        while (bits >= 5) {
            // Emits 5-bit groups from the top of the unread bits; high bits shifted out of the
            // 32-bit buffer were already used. Example: the byte 0xFF gives 31 ('7') here, leaving
            // 3 bits.
            out += QLatin1Char(kAlphabet[(buffer >> (bits - 5)) & 0x1F]);
            bits -= 5;
        }
    }
    if (bits > 0) {
        // The last partial group is padded with zero bits on the right: 0xFF's leftover 111
        // becomes 11100, which is 28 or '4', so 0xFF encodes as "74".
        out += QLatin1Char(kAlphabet[(buffer << (5 - bits)) & 0x1F]);
    }
    return out;
}

QByteArray Totp::base32Decode(const QString& text) {
    QByteArray out;
    quint32 buffer = 0;
    int bits = 0;
    for (const QChar c : text.toUpper()) {
        const int value = base32Value(c);
        if (value < 0) {
            continue;
        }
        buffer = (buffer << 5) | static_cast<quint32>(value);
        bits += 5;
        if (bits >= 8) {
            out += static_cast<char>((buffer >> (bits - 8)) & 0xFF);
            bits -= 8;
        }
    }
    return out;
}

QString Totp::code(const QByteArray& secret, qint64 unixSeconds) {
    const quint64 step = static_cast<quint64>(unixSeconds / kStepSeconds);
    QByteArray message(8, '\0');
    for (int i = 0; i < 8; ++i) {
        // The step count goes in as 8 big-endian bytes.
        message[7 - i] = static_cast<char>((step >> (8 * i)) & 0xFF);
    }
    const QByteArray h = QMessageAuthenticationCode::hash(message, secret, QCryptographicHash::Sha1);
    // The low 4 bits of the last of the 20 HMAC bytes give an offset of 0 to 15, so offset + 3
    // never passes index 18.
    const int offset = h[19] & 0x0F;
    const quint32 value = ((static_cast<quint32>(h[offset]) & 0x7F) << 24) |
                          (static_cast<quint32>(static_cast<quint8>(h[offset + 1])) << 16) |
                          (static_cast<quint32>(static_cast<quint8>(h[offset + 2])) << 8) |
                          static_cast<quint32>(static_cast<quint8>(h[offset + 3]));
    // The 31-bit value is reduced to six digits with leading zeros, e.g. 1234 becomes "001234".
    return QStringLiteral("%1").arg(value % 1'000'000, 6, 10, QLatin1Char('0'));
}

bool Totp::verify(const QByteArray& secret, const QString& input) {
    return verifyAt(secret, input, QDateTime::currentSecsSinceEpoch());
}

bool Totp::verifyAt(const QByteArray& secret, const QString& input, qint64 unixSeconds) {
    QString digits;
    for (const QChar c : input) {
        if (!c.isSpace()) {
            digits += c;
        }
    }
    bool isNumber = false;
    digits.toInt(&isNumber);
    if (digits.size() != 6 || !isNumber) {
        return false;
    }
    // With 30-second steps, at 59 s (step 1) the codes of steps 0, 1 and 2 are accepted.
    for (const int offset : {-1, 0, 1}) {
        if (code(secret, unixSeconds + offset * kStepSeconds) == digits) {
            return true;
        }
    }
    return false;
}

QString Totp::pretty(const QString& text) {
    QStringList groups;
    for (qsizetype i = 0; i < text.size(); i += 4) {
        groups << text.mid(i, 4);
    }
    return groups.join(QLatin1Char(' '));
}
