// libsecret's headers come first: GLib declares a member named "signals", which Qt defines as a macro.
#include <libsecret/secret.h>

#include "store/store_key.h"

#include <QFile>

#include <sodium.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// These deleters let unique_ptr free the GError and the libsecret password string on every return
// path.
struct GErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct SecretTextFree {
    void operator()(gchar* p) const { secret_password_free(p); }
};
using SecretText = std::unique_ptr<gchar, SecretTextFree>;

// Closes the descriptor when the scope ends; -1 from a failed open is left alone.
struct FdClose {
    int fd = -1;
    ~FdClose() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

// Saving and looking up use this one schema, so both match items by the same two string
// attributes; the entry with a null name ends the attribute list.
const SecretSchema* storeSchema() {
    static const SecretSchema schema = {"com.fernquill.koravent.SecureStore",
                                        SECRET_SCHEMA_NONE,
                                        {
                                            {"application", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                            {"store", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                        }};
    return &schema;
}

// A null error yields a fixed text instead of being dereferenced.
QString errorText(const GError* error) {
    return error == nullptr ? QStringLiteral("unknown error") : QString::fromUtf8(error->message);
}

// Reads errno at call time, so it must run straight after the failing system call, before anything
// else can change errno.
QString posixError(const char* what, const QString& path) {
    return QStringLiteral("%1 %2: %3")
        .arg(QString::fromLatin1(what), path, QString::fromLocal8Bit(std::strerror(errno)));
}

} // namespace

void StoreKey::Free::operator()(unsigned char* p) const {
    sodium_free(p);
}

// sodium_malloc answers null on failure instead of throwing, so the null is turned into
// std::bad_alloc.
StoreKey::StoreKey() : bytes_(static_cast<unsigned char*>(sodium_malloc(kLength))) {
    if (!bytes_) {
        throw std::bad_alloc();
    }
}

StoreKey StoreKey::random() {
    StoreKey key;
    randombytes_buf(key.bytes_.get(), kLength);
    return key;
}

std::optional<StoreKey> StoreKey::fromBase64(const QByteArray& text) {
    auto decoded = QByteArray::fromBase64Encoding(text.trimmed(), QByteArray::AbortOnBase64DecodingErrors);
    std::optional<StoreKey> result;
    // Only exactly 32 decoded bytes are accepted, which is 44 base64 characters with one padding
    // sign; any other length or an invalid character gives nullopt. Trimming first lets a key
    // file's trailing newline pass.
    if (decoded && decoded.decoded.size() == kLength) {
        result.emplace(StoreKey());
        std::memcpy(result->bytes_.get(), decoded.decoded.constData(), kLength);
    }
    // The decoded copy is wiped whether or not it was accepted.
    sodium_memzero(decoded.decoded.data(), static_cast<size_t>(decoded.decoded.size()));
    return result;
}

QByteArray StoreKey::toBase64() const {
    // The returned text holds the key in ordinary memory, so the callers here zero it after use.
    return QByteArray(reinterpret_cast<const char*>(bytes_.get()), kLength).toBase64();
}

// These are the names stored in the file's keySource field; keySourceFromName reverses them and
// answers nullopt for any other text.
QString keySourceName(KeySource source) {
    return source == KeySource::secretService ? QStringLiteral("secret-service") : QStringLiteral("key-file");
}

std::optional<KeySource> keySourceFromName(const QString& name) {
    if (name == QLatin1String("secret-service")) {
        return KeySource::secretService;
    }
    if (name == QLatin1String("key-file")) {
        return KeySource::keyFile;
    }
    return std::nullopt;
}

namespace store_key {

bool saveToSecretService(const QString& storePath, const StoreKey& key, QString* why) {
    QByteArray text = key.toBase64();
    const QByteArray path = storePath.toUtf8();
    GError* raw = nullptr;
    // The item is keyed by application and by the store file's path, so each store path has its
    // own key. The base64 text is zeroed right after the call, whether or not it succeeded.
    const gboolean ok = secret_password_store_sync(
        storeSchema(), SECRET_COLLECTION_DEFAULT, "Koravent secure store key", text.constData(), nullptr,
        &raw, "application", "koravent", "store", path.constData(), nullptr);
    GErrorPtr error(raw);
    sodium_memzero(text.data(), static_cast<size_t>(text.size()));
    if (!ok && why != nullptr) {
        *why = errorText(error.get());
    }
    return ok != FALSE;
}

KeyLookup loadFromSecretService(const QString& storePath) {
    const QByteArray path = storePath.toUtf8();
    GError* raw = nullptr;
    SecretText text(secret_password_lookup_sync(storeSchema(), nullptr, &raw, "application", "koravent",
                                                "store", path.constData(), nullptr));
    GErrorPtr error(raw);
    KeyLookup result;
    // Three failures are kept apart: the service call failed, the service holds no item, or the
    // item does not decode to a 32-byte key.
    if (error) {
        result.error = QStringLiteral("Secret Service unavailable: ") + errorText(error.get());
    } else if (!text) {
        result.error = QStringLiteral("Secret Service holds no key for this store");
    } else {
        result.key = StoreKey::fromBase64(QByteArray(text.get()));
        if (!result.key) {
            result.error = QStringLiteral("Secret Service key has the wrong form");
        }
    }
    return result;
}

bool saveToKeyFile(const QString& keyPath, const StoreKey& key, QString* why) {
    const QByteArray path = QFile::encodeName(keyPath);
    const QByteArray tmpPath = path + ".tmp";
    ::unlink(tmpPath.constData());
    FdClose fd{::open(tmpPath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600)};
    if (fd.fd < 0) {
        *why = posixError("cannot create", keyPath);
        return false;
    }
    QByteArray text = key.toBase64() + '\n';
    // A short write counts as failure, and fsync runs before the rename so the renamed file's
    // content is already on disk.
    const bool written = ::write(fd.fd, text.constData(), static_cast<size_t>(text.size())) == text.size() &&
                         ::fsync(fd.fd) == 0;
    sodium_memzero(text.data(), static_cast<size_t>(text.size()));
    // rename swaps in the new key file in one step, so a reader sees either the old key or the new
    // one, never a partial file.
    if (!written || ::rename(tmpPath.constData(), path.constData()) != 0) {
        *why = posixError("cannot write", keyPath);
        ::unlink(tmpPath.constData());
        return false;
    }
    return true;
}

KeyLookup loadFromKeyFile(const QString& keyPath) {
    KeyLookup result;
    FdClose fd{::open(QFile::encodeName(keyPath).constData(), O_RDONLY | O_CLOEXEC)};
    if (fd.fd < 0) {
        result.error = posixError("key file unavailable:", keyPath);
        return result;
    }
    // One read of at most 128 bytes is made; the 44-character key plus a newline fits, while a
    // longer file is cut off and then fails the length check.
    char buffer[128] = {};
    const ssize_t n = ::read(fd.fd, buffer, sizeof buffer);
    // A failed read, where n is -1, yields empty text, which fromBase64 rejects as the wrong form.
    QByteArray text(buffer, n > 0 ? static_cast<int>(n) : 0);
    sodium_memzero(buffer, sizeof buffer);
    result.key = StoreKey::fromBase64(text);
    sodium_memzero(text.data(), static_cast<size_t>(text.size()));
    if (!result.key) {
        result.error = QStringLiteral("key file has the wrong form: ") + keyPath;
    }
    return result;
}

} // namespace store_key
