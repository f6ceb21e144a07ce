/*
 * Keeps per-key failure counts and lock deadlines in one JSON value of the secure store. Each
 * public call runs as one store transaction. It reads the whole record through load, changes at
 * most one key's entry, and writes it back through save, so the other keys' entries are carried
 * along unchanged. lockLengthMs turns a count into a lock length for recordFailure, and
 * lockedUntil reads the resulting deadline back.
 */
#include "identity/brute_force_store.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

namespace {

QJsonObject load(const SecureStoreValues& values) {
    const auto stored = values.get(QString::fromLatin1(BruteForceStore::kKey));
    if (!stored || stored->isEmpty()) {
        return {};
    }
    return QJsonDocument::fromJson(stored->toUtf8()).object(); // not an object: empty
}

void save(SecureStoreValues& values, const QJsonObject& record) {
    values.set(QString::fromLatin1(BruteForceStore::kKey),
               QString::fromUtf8(QJsonDocument(record).toJson(QJsonDocument::Compact)));
}

// A stored number as an integer (truncated); anything else counts as absent.
std::optional<qint64> integer(const QJsonValue& v) {
    // The 9e15 bound keeps the value in the range where doubles hold integers exactly, so the
    // truncated result fits qint64.
    if (!v.isDouble() || !std::isfinite(v.toDouble()) || std::abs(v.toDouble()) > 9.0e15) {
        return std::nullopt;
    }
    return static_cast<qint64>(v.toDouble());
}

} // namespace

qint64 BruteForceStore::lockLengthMs(qint64 failures) {
    if (failures < 5) {
        return 0;
    }
    // Steps from the sixth on would only exceed the cap, so they are skipped; this also keeps huge
    // counts from shifting 60000 past 64 bits. Example: 7 failures give 60000 << 2 = 240000 ms,
    // and 11 failures give kMaxLockMs.
    if (failures - 5 >= 6) {
        return kMaxLockMs;
    }
    return std::min<qint64>(60'000LL << (failures - 5), kMaxLockMs);
}

QFuture<void> BruteForceStore::recordFailure(const QString& key, qint64 nowMs) const {
    return store_->transact([key, nowMs](SecureStoreValues& values) {
        QJsonObject record = load(values);
        QJsonObject entry = record.value(key).toObject(); // a copy; not an object: a new one
        // A stored negative count restarts from 1.
        const qint64 failures =
            std::max<qint64>(integer(entry.value(QLatin1String("fails"))).value_or(0), 0) + 1;
        entry.insert(QLatin1String("fails"), failures);
        if (failures >= 5) {
            entry.insert(QLatin1String("until"), nowMs + lockLengthMs(failures));
        }
        record.insert(key, entry);
        save(values, record);
    });
}

QFuture<std::optional<qint64>> BruteForceStore::lockedUntil(const QString& key, qint64 nowMs) const {
    return store_->transact([key, nowMs](SecureStoreValues& values) -> std::optional<qint64> {
        const QJsonValue entry = load(values).value(key);
        if (!entry.isObject()) {
            return std::nullopt;
        }
        const auto until = integer(entry.toObject().value(QLatin1String("until")));
        return until && nowMs < *until ? until : std::nullopt;
    });
}

QFuture<void> BruteForceStore::clear(const QString& key) const {
    return store_->transact([key](SecureStoreValues& values) {
        QJsonObject record = load(values);
        if (record.contains(key)) {
            record.remove(key);
            save(values, record);
        }
    });
}
