/*
 * Keeps secret data in a small JSON envelope sealed with libsodium secretbox, and writes files so
 * that a crash leaves either the old or the new content. seal encrypts under a fresh random nonce
 * and stores format, version 1, key source, nonce and ciphertext, the last two in base64. parse
 * checks the envelope without the key, and open then authenticates and decrypts. The sealed_file
 * functions and FileLock handle the file side: writing through a temporary file, removing
 * leftovers, keeping an unreadable file aside and holding an exclusive lock.
 */
#include "store/sealed_file.h"

#include "shell/debug_log.h"
#include "store/secure_store.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <sodium.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

const QString kFormat = QStringLiteral("koravent-secure-store");
const QString kTempInfix = QStringLiteral(".tmp-");

// Throws SecureStoreError with the text "<what> <path>: <errno text>", so errno must still hold
// the failing call's value.
[[noreturn]] void fail(const char* what, const QString& path) {
    throw SecureStoreError(
        QStringLiteral("%1 %2: %3")
            .arg(QString::fromLatin1(what), path, QString::fromLocal8Bit(std::strerror(errno))));
}

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

// Any character outside base64 gives an empty array, which the size checks in parse then reject.
QByteArray strictBase64(const QJsonValue& value) {
    auto decoded =
        QByteArray::fromBase64Encoding(value.toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    return decoded ? decoded.decoded : QByteArray();
}

} // namespace

// Returns nullopt unless the text is a JSON object with the expected format, version 1, a known
// keySource, a nonce of exactly NONCEBYTES and a box of at least MACBYTES; no key is needed.
std::optional<SealedFile> SealedFile::parse(const QByteArray& fileBytes) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(fileBytes, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
        return std::nullopt;
    }
    const QJsonObject o = doc.object();
    const auto source = keySourceFromName(o.value(QLatin1String("keySource")).toString());
    SealedFile file;
    file.nonce = strictBase64(o.value(QLatin1String("nonce")));
    file.box = strictBase64(o.value(QLatin1String("box")));
    if (o.value(QLatin1String("format")).toString() != kFormat ||
        o.value(QLatin1String("version")).toInt() != 1 || !source ||
        file.nonce.size() != crypto_secretbox_NONCEBYTES ||
        file.box.size() < static_cast<int>(crypto_secretbox_MACBYTES)) {
        return std::nullopt;
    }
    file.source = *source;
    return file;
}

QByteArray SealedFile::seal(KeySource source, const StoreKey& key, const QByteArray& plaintext) {
    QByteArray nonce(crypto_secretbox_NONCEBYTES, Qt::Uninitialized);
    randombytes_buf(nonce.data(), static_cast<size_t>(nonce.size()));
    // The ciphertext is the plaintext plus the MAC, so 10 bytes of plaintext give a box of 10 +
    // MACBYTES.
    QByteArray box(plaintext.size() + static_cast<int>(crypto_secretbox_MACBYTES), Qt::Uninitialized);
    crypto_secretbox_easy(reinterpret_cast<unsigned char*>(box.data()),
                          reinterpret_cast<const unsigned char*>(plaintext.constData()),
                          static_cast<unsigned long long>(plaintext.size()),
                          reinterpret_cast<const unsigned char*>(nonce.constData()), key.data());
    QJsonObject o;
    o.insert(QLatin1String("format"), kFormat);
    o.insert(QLatin1String("version"), 1);
    o.insert(QLatin1String("keySource"), keySourceName(source));
    o.insert(QLatin1String("nonce"), QString::fromLatin1(nonce.toBase64()));
    o.insert(QLatin1String("box"), QString::fromLatin1(box.toBase64()));
    return QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
}

// For a file from parse, box holds at least MACBYTES, so the plaintext size is not negative. A
// wrong key or altered bytes fail authentication and yield nullopt.
std::optional<QByteArray> SealedFile::open(const StoreKey& key) const {
    QByteArray plain(box.size() - static_cast<int>(crypto_secretbox_MACBYTES), Qt::Uninitialized);
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()),
                                   reinterpret_cast<const unsigned char*>(box.constData()),
                                   static_cast<unsigned long long>(box.size()),
                                   reinterpret_cast<const unsigned char*>(nonce.constData()),
                                   key.data()) != 0) {
        return std::nullopt;
    }
    return plain;
}

namespace sealed_file {

void replaceAtomically(const QString& path, const QByteArray& bytes) {
    const QByteArray target = QFile::encodeName(path);
    // The temporary sits beside the target, so rename stays on one filesystem and
    // removeStaleTemporaries can find it by its prefix.
    const QByteArray temp = target + kTempInfix.toLatin1() + QByteArray::number(::getpid()) + '-' +
                            QByteArray::number(randombytes_random());
    {
        Fd fd{::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600)};
        if (fd.fd < 0) {
            fail("cannot create", QFile::decodeName(temp));
        }
        qsizetype done = 0;
        // write may accept fewer bytes than asked, so the loop continues from done, and an
        // interrupted call is retried.
        while (done < bytes.size()) {
            const ssize_t n =
                ::write(fd.fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                ::unlink(temp.constData());
                fail("cannot write", QFile::decodeName(temp));
            }
            done += n;
        }
        // The data must reach the disk before the rename, or a crash could leave the target name
        // on an incomplete file.
        if (::fsync(fd.fd) != 0) {
            ::unlink(temp.constData());
            fail("cannot flush", QFile::decodeName(temp));
        }
    }
    if (::rename(temp.constData(), target.constData()) != 0) {
        ::unlink(temp.constData());
        fail("cannot replace", path);
    }
    // The rename itself is durable only once the folder is flushed.
    Fd dir{::open(QFile::encodeName(QFileInfo(path).absolutePath()).constData(),
                  O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (dir.fd >= 0) {
        ::fsync(dir.fd);
    }
}

void removeStaleTemporaries(const QString& path) {
    const QFileInfo info(path);
    QDir dir = info.absoluteDir();
    const QStringList stale =
        dir.entryList({info.fileName() + kTempInfix + QLatin1Char('*')}, QDir::Files | QDir::Hidden);
    for (const QString& name : stale) {
        dir.remove(name);
    }
}

// Renames the file to path.corrupt-<UTC time>, adding -1, -2 and so on while that name exists.
// Returns the new path, or an empty string if the rename fails, and logs the event either way.
QString moveAside(const QString& path, const QString& reason) {
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmsszzz"));
    QString aside = path + QStringLiteral(".corrupt-") + stamp;
    for (int i = 1; QFileInfo::exists(aside); ++i) {
        aside = path + QStringLiteral(".corrupt-") + stamp + QLatin1Char('-') + QString::number(i);
    }
    if (::rename(QFile::encodeName(path).constData(), QFile::encodeName(aside).constData()) != 0) {
        koravent::debugLog(QStringLiteral("koravent: secure store file %1 (%2) could not be moved aside: %3")
                               .arg(path, reason, QString::fromLocal8Bit(std::strerror(errno))));
        return {};
    }
    koravent::debugLog(QStringLiteral("koravent: secure store file %1 (%2); kept as %3, starting empty")
                           .arg(path, reason, aside));
    return aside;
}

// Blocks until it holds an exclusive flock on lockPath, creating the file if needed, and restarts
// the wait after EINTR. On failure the descriptor is closed with errno kept for the message.
FileLock::FileLock(const QString& lockPath) {
    fd_ = ::open(QFile::encodeName(lockPath).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) {
        fail("cannot open lock", lockPath);
    }
    while (::flock(fd_, LOCK_EX) != 0) {
        if (errno != EINTR) {
            const int saved = errno;
            ::close(fd_);
            errno = saved;
            fail("cannot lock", lockPath);
        }
    }
}

FileLock::~FileLock() {
    ::close(fd_); // closing drops the lock
}

} // namespace sealed_file
