// The secure store's 32-byte key and the two places it can live: the Secret Service (libsecret) or a
// mode-0600 key file. Blocking calls: run them on the store's worker thread, never on the UI thread.
#pragma once

#include <QString>

#include <memory>
#include <optional>

// Key bytes in guarded, locked memory (sodium_malloc), wiped on destruction. Move-only.
class StoreKey {
public:
    static constexpr int kLength = 32;

    static StoreKey random();
    // Decodes the base64 text form; nullopt unless it is exactly kLength bytes.
    static std::optional<StoreKey> fromBase64(const QByteArray& text);

    const unsigned char* data() const { return bytes_.get(); }
    QByteArray toBase64() const;

private:
    struct Free {
        void operator()(unsigned char* p) const;
    };
    StoreKey();
    std::unique_ptr<unsigned char, Free> bytes_;
};

enum class KeySource { secretService, keyFile };

QString keySourceName(KeySource source);
std::optional<KeySource> keySourceFromName(const QString& name);

// The answer of a key look-up: the key, or why there is none.
struct KeyLookup {
    std::optional<StoreKey> key;
    QString error;
};

namespace store_key {

// Saves the key in the default Secret Service collection for this store file; false (with why) when no
// Secret Service answers.
bool saveToSecretService(const QString& storePath, const StoreKey& key, QString* why);
KeyLookup loadFromSecretService(const QString& storePath);

// The key file is created with mode 0600 (never wider); an existing file is replaced.
bool saveToKeyFile(const QString& keyPath, const StoreKey& key, QString* why);
KeyLookup loadFromKeyFile(const QString& keyPath);

} // namespace store_key
