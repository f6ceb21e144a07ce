// Persistent ID -> public key bindings (first come): an ID can never be taken by another key, also
// while its device is offline. SQLite with prepared statements.
#pragma once

#include "rendezvous_protocol.h"

#include <memory>
#include <string>

struct sqlite3;

namespace koravent::rendezvous {

class BindingStore {
public:
    enum class BindResult { Bound, AlreadyBound, OtherKey, Error };

    // Opens (creating if needed) the store at path; null with an error text on failure.
    static std::unique_ptr<BindingStore> open(const std::string& path, std::string& error);
    ~BindingStore();
    BindingStore(const BindingStore&) = delete;
    BindingStore& operator=(const BindingStore&) = delete;

    // Binds id to key unless it is bound already; says which.
    BindResult bind(const std::string& id, const PublicKey& key, std::int64_t nowMs);
    std::int64_t count();

private:
    struct Db;
    explicit BindingStore(std::unique_ptr<Db> db);
    std::unique_ptr<Db> db_;
};

} // namespace koravent::rendezvous
