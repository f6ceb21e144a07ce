/*
 * Keeps the allow and block lists as compact JSON arrays of strings in the secure store and
 * decides admission from them. Every public call runs inside one store transact callback, so a
 * read, or the load, change and save of add and remove, happens within that callback and reports
 * through its future. loadList accepts foreign data by turning each element into text and dropping
 * repeats, and isAllowedBy lets the block list win while an empty allow list admits any ID.
 */
#include "identity/access_policy.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <cmath>

namespace {

// The string form of one stored element (a number becomes its decimal text).
QString elementText(const QJsonValue& v) {
    // Strings pass through unchanged, booleans and null become their JSON words, arrays and
    // objects become compact JSON text, and an undefined value becomes an empty string.
    switch (v.type()) {
    case QJsonValue::String:
        return v.toString();
    case QJsonValue::Double: {
        const double d = v.toDouble();
        // Whole numbers below 2^53 in magnitude print as integers, so 5.0 becomes "5"; others,
        // such as 1.5, use up to 17 significant digits.
        if (std::floor(d) == d && std::abs(d) < 9007199254740992.0) {
            return QString::number(static_cast<qint64>(d));
        }
        return QString::number(d, 'g', 17);
    }
    case QJsonValue::Bool:
        return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Null:
        return QStringLiteral("null");
    case QJsonValue::Array:
        return QString::fromUtf8(QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object:
        return QString::fromUtf8(QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact));
    case QJsonValue::Undefined:
        break;
    }
    return {};
}

// Writes the whole list back as one compact JSON string, replacing the stored value.
void saveList(SecureStoreValues& values, const QString& key, const QStringList& list) {
    values.set(key, QString::fromUtf8(
                        QJsonDocument(QJsonArray::fromStringList(list)).toJson(QJsonDocument::Compact)));
}

} // namespace

QStringList AccessPolicyStore::loadList(const SecureStoreValues& values, const QString& key) {
    const auto stored = values.get(key);
    // An absent key and an empty stored string both read as an empty list.
    if (!stored || stored->isEmpty()) {
        return {};
    }
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(stored->toUtf8(), &error);
    // Invalid JSON or a top level that is not an array also reads as empty instead of failing the
    // future.
    if (error.error != QJsonParseError::NoError || !doc.isArray()) {
        return {};
    }
    QStringList list;
    for (const QJsonValue& v : doc.array()) {
        const QString id = elementText(v);
        // First occurrence wins: ["a", 5, "a", "5"] loads as a, 5, because 5 and "5" give the same
        // text.
        if (!list.contains(id)) {
            list << id;
        }
    }
    return list;
}

bool AccessPolicyStore::isAllowedBy(const QStringList& allow, const QStringList& block,
                                    const QString& deviceId) {
    // Block is checked first, so an ID on both lists is refused. With both lists empty any ID
    // passes; with allow [x], the ID y is refused.
    if (block.contains(deviceId)) {
        return false;
    }
    return allow.isEmpty() || allow.contains(deviceId);
}

QFuture<QStringList> AccessPolicyStore::allowlist() const {
    return store_->transact([](SecureStoreValues& v) { return loadList(v, QString::fromLatin1(kAllowKey)); });
}

QFuture<QStringList> AccessPolicyStore::blocklist() const {
    return store_->transact([](SecureStoreValues& v) { return loadList(v, QString::fromLatin1(kBlockKey)); });
}

QFuture<bool> AccessPolicyStore::isAllowed(const QString& deviceId) const {
    return store_->transact([deviceId](SecureStoreValues& v) {
        return isAllowedBy(loadList(v, QString::fromLatin1(kAllowKey)),
                           loadList(v, QString::fromLatin1(kBlockKey)), deviceId);
    });
}

QFuture<void> AccessPolicyStore::allow(const QString& deviceId) const {
    return add(kAllowKey, deviceId);
}
QFuture<void> AccessPolicyStore::block(const QString& deviceId) const {
    return add(kBlockKey, deviceId);
}
QFuture<void> AccessPolicyStore::disallow(const QString& deviceId) const {
    return remove(kAllowKey, deviceId);
}
QFuture<void> AccessPolicyStore::unblock(const QString& deviceId) const {
    return remove(kBlockKey, deviceId);
}

QFuture<void> AccessPolicyStore::add(const char* key, const QString& deviceId) const {
    const QString storeKey = QString::fromLatin1(key);
    return store_->transact([storeKey, deviceId](SecureStoreValues& v) {
        QStringList list = loadList(v, storeKey);
        // Saves only when the ID was new, so a repeated add leaves the stored value untouched.
        if (!list.contains(deviceId)) {
            list << deviceId;
            saveList(v, storeKey, list);
        }
    });
}

QFuture<void> AccessPolicyStore::remove(const char* key, const QString& deviceId) const {
    const QString storeKey = QString::fromLatin1(key);
    return store_->transact([storeKey, deviceId](SecureStoreValues& v) {
        QStringList list = loadList(v, storeKey);
        // removeAll returns how many copies went; nothing is written when the ID was absent.
        if (list.removeAll(deviceId) > 0) {
            saveList(v, storeKey, list);
        }
    });
}
