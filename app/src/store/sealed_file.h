// The store file's on-disk form and its safe replacement. The file is JSON:
//   {"format":"koravent-secure-store","version":1,"keySource":"secret-service"|"key-file",
//    "nonce":<base64>,"box":<base64 of crypto_secretbox_easy(plaintext JSON object)>}
// The key source sits outside the box so the key can be found before anything is decrypted.
#pragma once

#include "store/store_key.h"

#include <QByteArray>
#include <QString>

#include <optional>

struct SealedFile {
    KeySource source = KeySource::keyFile;
    QByteArray nonce;
    QByteArray box;

    // nullopt when the bytes are not a store file of this format.
    static std::optional<SealedFile> parse(const QByteArray& fileBytes);
    static QByteArray seal(KeySource source, const StoreKey& key, const QByteArray& plaintext);
    // nullopt when authentication fails (wrong key or altered bytes).
    std::optional<QByteArray> open(const StoreKey& key) const;
};

namespace sealed_file {

// Temporary file in the same folder, fsync, rename over the target, fsync the folder: a crash leaves the
// old or the new file. Throws SecureStoreError.
void replaceAtomically(const QString& path, const QByteArray& bytes);
// Removes temporary files left by a writer that died (call while holding the store lock).
void removeStaleTemporaries(const QString& path);
// Renames the file aside with a time-stamped suffix; answers the new path (empty on failure).
QString moveAside(const QString& path, const QString& reason);

// An exclusive advisory lock (flock) on a lock file, held for the object's life; it serialises store
// edits across instances and processes. Throws SecureStoreError when the lock file cannot be opened.
class FileLock {
public:
    explicit FileLock(const QString& lockPath);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    int fd_ = -1;
};

} // namespace sealed_file
