// Totp: six-digit time-based one-time codes (RFC 6238 over RFC 4226, HMAC-SHA-1, 30-second steps), the
// RFC 4648 base32 text form of the secret (no padding), and its display grouping. Pure functions,
// callable from any thread.
#pragma once

#include <QByteArray>
#include <QString>

class Totp {
public:
    static constexpr int kSecretLength = 20;
    static constexpr int kStepSeconds = 30;

    // 20 bytes from the system's cryptographically secure source.
    static QByteArray randomSecret();
    static QString base32Encode(const QByteArray& bytes);
    // Ignores case and every character outside A-Z and 2-7; leftover bits are dropped.
    static QByteArray base32Decode(const QString& text);
    static QString code(const QByteArray& secret, qint64 unixSeconds);
    // Whitespace anywhere is ignored; accepts the codes of the previous, current and next step.
    static bool verify(const QByteArray& secret, const QString& input);
    // The same check at a given time.
    static bool verifyAt(const QByteArray& secret, const QString& input, qint64 unixSeconds);
    // Groups of four characters separated by single blanks.
    static QString pretty(const QString& text);
};
