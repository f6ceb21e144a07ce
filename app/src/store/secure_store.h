// SecureStore: the per-user encrypted string key/value store. One file under the user's data folder,
// sealed with libsodium secretbox; its key lives in the Secret Service, or, when none answered when the
// file was created, in a mode-0600 key file beside it. The file names its key source; a source that is
// missing later is an error (SecureStoreError), never a new empty store.
//
// Threading: every operation returns a QFuture at once and runs on the store's own single worker thread,
// in call order; attach continuations with .then(contextObject, ...) to come back to the UI thread.
// Edits of the file are serialised across instances and processes by a file lock, and each write
// replaces the file atomically. Values are not cached: every operation reads the file.
#pragma once

#include <QException>
#include <QFuture>
#include <QJsonObject>
#include <QString>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>

class StoreKey;
enum class KeySource;

class SecureStoreError : public QException {
public:
    explicit SecureStoreError(QString message);
    const QString& message() const noexcept { return message_; }
    const char* what() const noexcept override { return text_.constData(); }
    void raise() const override { throw *this; }
    SecureStoreError* clone() const override { return new SecureStoreError(*this); }

private:
    QString message_;
    QByteArray text_;
};

// One key's value during an edit: set `value` (nullopt deletes) and `save` to write it back.
struct SecureStoreEdit {
    std::optional<QString> value;
    bool save = false;
};

// All values of the store during one locked transaction.
class SecureStoreValues {
public:
    explicit SecureStoreValues(QJsonObject values) : values_(std::move(values)) {}
    std::optional<QString> get(const QString& key) const;
    // nullopt deletes the key. Any call marks the transaction for saving.
    void set(const QString& key, const std::optional<QString>& value);
    bool changed() const { return changed_; }
    const QJsonObject& all() const { return values_; }

private:
    QJsonObject values_;
    bool changed_ = false;
};

class SecureStore {
public:
    // The current user's store in $XDG_DATA_HOME/koravent (one shared instance per process).
    static std::shared_ptr<SecureStore> forCurrentUser();

    // A store whose files live in `directory` (created with mode 0700 when missing).
    explicit SecureStore(const QString& directory);
    // Waits for queued operations to finish.
    ~SecureStore();
    SecureStore(const SecureStore&) = delete;
    SecureStore& operator=(const SecureStore&) = delete;

    QFuture<std::optional<QString>> read(const QString& key);
    // nullopt deletes the key.
    QFuture<void> write(const QString& key, const std::optional<QString>& value);
    // Deleting an absent key is not an error.
    QFuture<void> remove(const QString& key);

    // A serialised read-modify-write: `fn(SecureStoreValues&)` runs on the worker thread while the store
    // is locked, so overlapping transactions never lose one another's changes; what it set is saved in
    // one atomic replacement. `fn` must be self-contained (no store calls, no UI objects). Its return
    // value is the future's result; an exception it throws fails the future and saves nothing.
    template <typename Fn> auto transact(Fn fn) -> QFuture<std::invoke_result_t<Fn&, SecureStoreValues&>> {
        using R = std::invoke_result_t<Fn&, SecureStoreValues&>;
        return QtConcurrent::run(&pool_, [this, fn = std::move(fn)]() mutable -> R {
            if constexpr (std::is_void_v<R>) {
                transactNow([&fn](SecureStoreValues& v) { fn(v); });
            } else {
                std::optional<R> out;
                transactNow([&fn, &out](SecureStoreValues& v) { out.emplace(fn(v)); });
                return std::move(*out);
            }
        });
    }

    // The same for one key.
    template <typename Fn>
    auto edit(const QString& key, Fn fn) -> QFuture<std::invoke_result_t<Fn&, SecureStoreEdit&>> {
        using R = std::invoke_result_t<Fn&, SecureStoreEdit&>;
        return transact([key, fn = std::move(fn)](SecureStoreValues& values) mutable -> R {
            SecureStoreEdit e{values.get(key)};
            if constexpr (std::is_void_v<R>) {
                fn(e);
                if (e.save) {
                    values.set(key, e.value);
                }
            } else {
                R result = fn(e);
                if (e.save) {
                    values.set(key, e.value);
                }
                return result;
            }
        });
    }

    QString filePath() const { return filePath_; }
    QString keyFilePath() const { return keyFilePath_; }

private:
    void transactNow(const std::function<void(SecureStoreValues&)>& fn);
    void openLocked();
    void createLocked();
    QByteArray loadPlaintextLocked();
    void saveLocked(const QByteArray& plaintext);

    QString directory_;
    QString filePath_;
    QString keyFilePath_;
    QString lockPath_;
    std::mutex mutex_; // guards key_ and source_ (the pool has one thread; this does not rely on it)
    std::unique_ptr<StoreKey> key_;
    std::unique_ptr<KeySource> source_;
    QThreadPool pool_;
};
