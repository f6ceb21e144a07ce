// AccessPolicyStore: the allow list ("koravent.allowlist.v1") and block list ("koravent.blocklist.v1"),
// each a JSON array of device IDs in insertion order without duplicates. The lists are independent.
// Unreadable stored data reads as an empty list; store errors propagate through the futures.
#pragma once

#include "store/secure_store.h"

#include <QStringList>

#include <memory>

class AccessPolicyStore {
public:
    static constexpr const char* kAllowKey = "koravent.allowlist.v1";
    static constexpr const char* kBlockKey = "koravent.blocklist.v1";

    explicit AccessPolicyStore(std::shared_ptr<SecureStore> store) : store_(std::move(store)) {}

    // Insertion-ordered sets.
    QFuture<QStringList> allowlist() const;
    QFuture<QStringList> blocklist() const;
    // Blocked: false; else an allow list that is not empty must contain the ID.
    QFuture<bool> isAllowed(const QString& deviceId) const;
    QFuture<void> allow(const QString& deviceId) const;
    QFuture<void> block(const QString& deviceId) const;
    QFuture<void> disallow(const QString& deviceId) const;
    QFuture<void> unblock(const QString& deviceId) const;

    // The decision itself, on loaded lists.
    static bool isAllowedBy(const QStringList& allow, const QStringList& block, const QString& deviceId);
    // One list as stored under `key` (empty when absent or unreadable).
    static QStringList loadList(const SecureStoreValues& values, const QString& key);

private:
    QFuture<void> add(const char* key, const QString& deviceId) const;
    QFuture<void> remove(const char* key, const QString& deviceId) const;

    std::shared_ptr<SecureStore> store_;
};
