// BruteForceStore: the persistent lockout record under "koravent.bruteforce.v1", a JSON object of
// lock key (the remote device ID) -> {"fails": count, "until": ms since the epoch}. From the fifth
// recorded failure on, each failure locks for 1, 2, 4, ... minutes, at most 60. Corrupt stored data reads
// as an empty record; store errors propagate through the futures. Each operation is one serialised
// transaction, so overlapping failures are all counted.
#pragma once

#include "store/secure_store.h"

#include <memory>
#include <optional>

class BruteForceStore {
public:
    static constexpr const char* kKey = "koravent.bruteforce.v1";
    static constexpr qint64 kMaxLockMs = 3'600'000;

    explicit BruteForceStore(std::shared_ptr<SecureStore> store) : store_(std::move(store)) {}

    QFuture<void> recordFailure(const QString& key, qint64 nowMs) const;
    // The end of the lock while nowMs is before it, else nullopt (an expired lock keeps its count).
    QFuture<std::optional<qint64>> lockedUntil(const QString& key, qint64 nowMs) const;
    // Forgets the device's count and lock; writes only when it had an entry.
    QFuture<void> clear(const QString& key) const;

    // The lock set by the n-th recorded failure (0 below five).
    static qint64 lockLengthMs(qint64 failures);

private:
    std::shared_ptr<SecureStore> store_;
};
