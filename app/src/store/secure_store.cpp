/*
 * Implements SecureStore by turning every public call into a transaction queued on the one-thread
 * pool, which transactNow runs under an in-process mutex plus a cross-process file lock. On the
 * first transaction, openLocked finds the key through the source the file records, or createLocked
 * makes a new store and key. Each transaction then decrypts the whole file into a JSON object and
 * hands it to the caller's function. The file is re-sealed and replaced only if something was set,
 * and plaintext buffers are zeroed after use.
 */
#include "store/secure_store.h"

#include "shell/debug_log.h"
#include "store/sealed_file.h"
#include "store/store_key.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>

#include <sodium.h>

#include <sys/stat.h>

namespace {

const QString kFileName = QStringLiteral("secure_store.dat");

// Zeroes a plaintext buffer in place so decrypted JSON does not linger after the array is freed;
// an empty array has no bytes to clear.
void wipe(QByteArray& bytes) {
    if (!bytes.isEmpty()) {
        sodium_memzero(bytes.data(), static_cast<size_t>(bytes.size()));
    }
}

} // namespace

SecureStoreError::SecureStoreError(QString message)
    : message_(std::move(message)), text_(message_.toUtf8()) {}

// The store is built on the first call under a function-local mutex, so concurrent first callers
// share one instance; later calls return that pointer even if the data location has changed since.
std::shared_ptr<SecureStore> SecureStore::forCurrentUser() {
    static std::mutex mutex;
    static std::shared_ptr<SecureStore> shared;
    const std::lock_guard lock(mutex);
    if (!shared) {
        const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
        shared = std::make_shared<SecureStore>(base + QStringLiteral("/koravent"));
    }
    return shared;
}

SecureStore::SecureStore(const QString& directory)
    : directory_(QDir(directory).absolutePath()), filePath_(directory_ + QLatin1Char('/') + kFileName),
      keyFilePath_(filePath_ + QStringLiteral(".key")), lockPath_(filePath_ + QStringLiteral(".lock")) {
    // Sealing, key generation and StoreKey's guarded memory all need libsodium initialised; a
    // negative result makes construction fail.
    if (sodium_init() < 0) {
        throw SecureStoreError(QStringLiteral("libsodium could not be initialised"));
    }
    // One thread keeps the operations in call order.
    pool_.setMaxThreadCount(1);
}

SecureStore::~SecureStore() {
    // Queued tasks capture this, so they must finish before the members they use are destroyed.
    pool_.waitForDone();
}

QFuture<std::optional<QString>> SecureStore::read(const QString& key) {
    // The lambda never sets save, so a read leaves the file untouched.
    return edit(key, [](SecureStoreEdit& e) { return e.value; });
}

QFuture<void> SecureStore::write(const QString& key, const std::optional<QString>& value) {
    return edit(key, [value](SecureStoreEdit& e) {
        e.value = value;
        e.save = true;
    });
}

QFuture<void> SecureStore::remove(const QString& key) {
    // Deleting an absent key still marks the transaction changed, so the file is rewritten with
    // the same values.
    return write(key, std::nullopt);
}

std::optional<QString> SecureStoreValues::get(const QString& key) const {
    const QJsonValue value = values_.value(key);
    // A key holding a non-string JSON value reads as absent.
    return value.isString() ? std::optional<QString>(value.toString()) : std::nullopt;
}

void SecureStoreValues::set(const QString& key, const std::optional<QString>& value) {
    if (value) {
        values_.insert(key, *value);
    } else {
        values_.remove(key);
    }
    changed_ = true;
}

void SecureStore::transactNow(const std::function<void(SecureStoreValues&)>& fn) {
    const std::lock_guard guard(mutex_);
    // The folder is created and forced to mode 0700 on every transaction, before the lock file
    // inside it is opened.
    if (!QDir().mkpath(directory_)) {
        throw SecureStoreError(QStringLiteral("cannot create the store folder ") + directory_);
    }
    ::chmod(QFile::encodeName(directory_).constData(), 0700);
    // Taken after the mutex and released when this object leaves scope, which comes after the
    // save; other processes block here.
    const sealed_file::FileLock fileLock(lockPath_);
    // The key is loaded once per instance; if openLocked throws, key_ stays null and the next
    // transaction tries again.
    if (!key_) {
        openLocked();
    }
    QByteArray plain = loadPlaintextLocked();
    SecureStoreValues values(QJsonDocument::fromJson(plain).object());
    wipe(plain);
    fn(values);
    // An exception from fn skips this, so a failed transaction saves nothing.
    if (values.changed()) {
        QByteArray out = QJsonDocument(values.all()).toJson(QJsonDocument::Compact);
        saveLocked(out);
        wipe(out);
    }
}

// Finds the key of an existing file through the source it records, or creates a new store.
void SecureStore::openLocked() {
    // Runs only on an instance's first transaction and only while the file lock is held, so no
    // live writer's temporary can be removed.
    sealed_file::removeStaleTemporaries(filePath_);
    QFile file(filePath_);
    if (!file.exists()) {
        createLocked();
        return;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        throw SecureStoreError(QStringLiteral("cannot read the store file ") + filePath_);
    }
    const auto sealed = SealedFile::parse(file.readAll());
    file.close();
    if (!sealed) {
        // A file that is not in the store format is kept under another name rather than
        // overwritten; the call throws only if that rename fails.
        if (sealed_file::moveAside(filePath_, QStringLiteral("is not a store file")).isEmpty()) {
            throw SecureStoreError(QStringLiteral("unreadable store file could not be moved aside: ") +
                                   filePath_);
        }
        createLocked();
        return;
    }
    // The key is sought only in the source the file records; when it is missing there, the call
    // throws rather than create an empty store over the existing data.
    KeyLookup lookup = sealed->source == KeySource::secretService
                           ? store_key::loadFromSecretService(filePath_)
                           : store_key::loadFromKeyFile(keyFilePath_);
    if (!lookup.key) {
        throw SecureStoreError(QStringLiteral("the store key (%1) is unavailable: %2")
                                   .arg(keySourceName(sealed->source), lookup.error));
    }
    key_ = std::make_unique<StoreKey>(std::move(*lookup.key));
    source_ = std::make_unique<KeySource>(sealed->source);
}

void SecureStore::createLocked() {
    // A key already kept for this file is reused, never overwritten: a file set aside stays decryptable.
    KeySource source = KeySource::secretService;
    // Order of preference: a key the Secret Service already holds for this path, then a new key
    // saved there, then a key already in the key file, and last a new key written to the key file.
    KeyLookup existing = store_key::loadFromSecretService(filePath_);
    std::optional<StoreKey> key = std::move(existing.key);
    if (!key) {
        StoreKey fresh = StoreKey::random();
        QString why;
        if (store_key::saveToSecretService(filePath_, fresh, &why)) {
            key = std::move(fresh);
        } else {
            koravent::debugLog(
                QStringLiteral("koravent: no Secret Service answered (%1); the secure store key "
                               "is kept in the file %2")
                    .arg(why, keyFilePath_));
            source = KeySource::keyFile;
            // Only a successful Secret Service save moves fresh, so on this branch it is still
            // intact for saving to the key file below.
            key = std::move(store_key::loadFromKeyFile(keyFilePath_).key);
            if (!key) {
                QString fileWhy;
                if (!store_key::saveToKeyFile(keyFilePath_, fresh, &fileWhy)) {
                    throw SecureStoreError(QStringLiteral("cannot keep the store key: ") + fileWhy);
                }
                key = std::move(fresh);
            }
        }
    }
    key_ = std::make_unique<StoreKey>(std::move(*key));
    source_ = std::make_unique<KeySource>(source);
    // Written at once, so the file records its key source from the start.
    saveLocked(QByteArrayLiteral("{}"));
}

QByteArray SecureStore::loadPlaintextLocked() {
    QFile file(filePath_);
    // A file removed since the key was loaded reads as an empty store; the next save recreates it
    // with the cached key and source.
    if (!file.exists()) {
        return QByteArrayLiteral("{}");
    }
    if (!file.open(QIODevice::ReadOnly)) {
        throw SecureStoreError(QStringLiteral("cannot read the store file ") + filePath_);
    }
    const auto sealed = SealedFile::parse(file.readAll());
    file.close();
    std::optional<QByteArray> plain;
    if (sealed) {
        plain = sealed->open(*key_);
    }
    // Text that authenticates but is not a JSON object is handled like a damaged file.
    if (plain && QJsonDocument::fromJson(*plain).isObject()) {
        return *plain;
    }
    if (plain) {
        wipe(*plain);
    }
    const QString reason =
        sealed ? QStringLiteral("failed authentication with its key") : QStringLiteral("is not a store file");
    if (sealed_file::moveAside(filePath_, reason).isEmpty()) {
        throw SecureStoreError(QStringLiteral("damaged store file could not be moved aside: ") + filePath_);
    }
    // After the damaged file is moved aside, the store reads as empty, and nothing is written
    // until a transaction sets a value.
    return QByteArrayLiteral("{}");
}

void SecureStore::saveLocked(const QByteArray& plaintext) {
    sealed_file::replaceAtomically(filePath_, SealedFile::seal(*source_, *key_, plaintext));
}
