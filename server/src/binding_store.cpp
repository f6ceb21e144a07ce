/*
 * Keeps a first-come mapping from device ID to public key in an SQLite file. open turns on
 * write-ahead logging, creates the bindings table if it is absent, and prepares three statements
 * once, held together in Db for the store's lifetime. bind and count reuse these statements,
 * resetting each one before and after a step so it can run again.
 */
#include "binding_store.h"

#include <sqlite3.h>

#include <cstring>

namespace koravent::rendezvous {

namespace {
struct DbCloser {
    void operator()(sqlite3* db) const { sqlite3_close(db); }
};
struct StmtFinalizer {
    void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};
using DbPtr = std::unique_ptr<sqlite3, DbCloser>;
using StmtPtr = std::unique_ptr<sqlite3_stmt, StmtFinalizer>;

StmtPtr prepare(sqlite3* db, const char* sql) {
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
    return StmtPtr(stmt);
}
} // namespace

// Members are destroyed in reverse order, so the statements are finalized before db closes the
// connection.
struct BindingStore::Db {
    DbPtr db;
    StmtPtr select;
    StmtPtr insert;
    StmtPtr count;
};

BindingStore::BindingStore(std::unique_ptr<Db> db) : db_(std::move(db)) {}
BindingStore::~BindingStore() = default;

std::unique_ptr<BindingStore> BindingStore::open(const std::string& path, std::string& error) {
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    // SQLite may return a handle even when opening fails, so the handle is owned before rc is
    // checked, and its own error text is preferred.
    DbPtr db(raw);
    if (rc != SQLITE_OK) {
        error = std::string("cannot open ") + path + ": " + (raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc));
        return nullptr;
    }
    const char* schema = "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
                         "CREATE TABLE IF NOT EXISTS bindings (id TEXT PRIMARY KEY, pubkey BLOB NOT NULL,"
                         " created_ms INTEGER NOT NULL) WITHOUT ROWID;";
    char* message = nullptr;
    // The script's error text is allocated by SQLite and must be released with sqlite3_free.
    if (sqlite3_exec(db.get(), schema, nullptr, nullptr, &message) != SQLITE_OK) {
        error = std::string("cannot prepare ") + path + ": " + (message ? message : "?");
        sqlite3_free(message);
        return nullptr;
    }
    auto d = std::make_unique<Db>();
    d->select = prepare(db.get(), "SELECT pubkey FROM bindings WHERE id = ?1");
    d->insert = prepare(db.get(), "INSERT INTO bindings (id, pubkey, created_ms) VALUES (?1, ?2, ?3)");
    d->count = prepare(db.get(), "SELECT COUNT(*) FROM bindings");
    // A failed prepare leaves a null statement. On this return d is destroyed before db, so any
    // statements that were prepared are finalized before the connection closes.
    if (!d->select || !d->insert || !d->count) {
        error = std::string("cannot prepare statements: ") + sqlite3_errmsg(db.get());
        return nullptr;
    }
    d->db = std::move(db);
    return std::unique_ptr<BindingStore>(new BindingStore(std::move(d)));
}

BindingStore::BindResult BindingStore::bind(const std::string& id, const PublicKey& key, std::int64_t nowMs) {
    sqlite3_stmt* select = db_->select.get();
    sqlite3_reset(select);
    sqlite3_bind_text(select, 1, id.data(), static_cast<int>(id.size()), SQLITE_TRANSIENT);
    const int rc = sqlite3_step(select);
    // An existing row decides the result without any write: the same 32 bytes give AlreadyBound,
    // and any other blob, including one of a different length, gives OtherKey.
    if (rc == SQLITE_ROW) {
        const void* stored = sqlite3_column_blob(select, 0);
        const int size = sqlite3_column_bytes(select, 0);
        const bool same =
            size == static_cast<int>(key.size()) && std::memcmp(stored, key.data(), key.size()) == 0;
        sqlite3_reset(select);
        return same ? BindResult::AlreadyBound : BindResult::OtherKey;
    }
    sqlite3_reset(select);
    // Any result other than a row or a clean end counts as a failure, and nothing is inserted.
    if (rc != SQLITE_DONE) {
        return BindResult::Error;
    }
    sqlite3_stmt* insert = db_->insert.get();
    sqlite3_reset(insert);
    sqlite3_bind_text(insert, 1, id.data(), static_cast<int>(id.size()), SQLITE_TRANSIENT);
    sqlite3_bind_blob(insert, 2, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int64(insert, 3, nowMs);
    const int done = sqlite3_step(insert);
    sqlite3_reset(insert);
    // An insert that does not finish, such as one rejected by the primary key, reports Error and
    // not OtherKey.
    return done == SQLITE_DONE ? BindResult::Bound : BindResult::Error;
}

std::int64_t BindingStore::count() {
    sqlite3_stmt* stmt = db_->count.get();
    sqlite3_reset(stmt);
    std::int64_t n = 0;
    // Returns 0 when the query fails as well as when the table is empty.
    if (sqlite3_step(stmt) == SQLITE_ROW) {
        n = sqlite3_column_int64(stmt, 0);
    }
    sqlite3_reset(stmt);
    return n;
}

} // namespace koravent::rendezvous
