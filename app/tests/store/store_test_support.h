// Shared by the store tests: a private HOME/XDG tree per test process, waiting for futures while the
// event loop runs, and an independent decryption of the store file (libsodium directly).
#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFuture>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <sodium.h>

#include <optional>

namespace store_test {

// Points HOME, XDG_DATA_HOME, XDG_CONFIG_HOME, XDG_CACHE_HOME and XDG_RUNTIME_DIR (0700) at a fresh
// temporary tree for the life of the object.
class PrivateHome {
public:
    PrivateHome() {
        for (const char* name : {"home", "data", "config", "cache", "run"}) {
            QDir().mkpath(dir_.filePath(QString::fromLatin1(name)));
        }
        QFile::setPermissions(dir_.filePath("run"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("HOME", QFile::encodeName(dir_.filePath("home")));
        qputenv("XDG_DATA_HOME", QFile::encodeName(dir_.filePath("data")));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir_.filePath("config")));
        qputenv("XDG_CACHE_HOME", QFile::encodeName(dir_.filePath("cache")));
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(dir_.filePath("run")));
    }
    bool isValid() const { return dir_.isValid(); }
    QString path(const QString& name) const { return dir_.filePath(name); }

private:
    QTemporaryDir dir_;
};

// Keeps the tests away from any real Secret Service: the bus address points nowhere, so stores created
// by the test keep their key in a file. Call before the first store is used.
inline void useKeyFileStores() {
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/koravent-no-bus");
}

// Runs the event loop until the future finishes (continuations may need the UI thread).
template <typename T> bool waitFor(const QFuture<T>& future, int timeoutMs = 20000) {
    QElapsedTimer timer;
    timer.start();
    while (!future.isFinished() && timer.elapsed() < timeoutMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return future.isFinished();
}

// The result (or the future's exception, rethrown).
template <typename T> T await(QFuture<T> future) {
    if (!waitFor(future)) {
        throw std::runtime_error("future did not finish in time");
    }
    if constexpr (std::is_void_v<T>) {
        future.waitForFinished(); // rethrows a stored exception
    } else {
        return future.result();
    }
}

inline QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline QJsonObject fileEnvelope(const QString& path) {
    return QJsonDocument::fromJson(readFile(path)).object();
}

// Opens the store file with `key`: the plaintext JSON object, or nullopt when authentication fails.
inline std::optional<QJsonObject> decryptIndependently(const QString& path, const QByteArray& key) {
    const QJsonObject o = fileEnvelope(path);
    const QByteArray nonce = QByteArray::fromBase64(o.value("nonce").toString().toLatin1());
    const QByteArray box = QByteArray::fromBase64(o.value("box").toString().toLatin1());
    if (key.size() != crypto_secretbox_KEYBYTES || nonce.size() != crypto_secretbox_NONCEBYTES ||
        box.size() < static_cast<int>(crypto_secretbox_MACBYTES)) {
        return std::nullopt;
    }
    QByteArray plain(box.size() - static_cast<int>(crypto_secretbox_MACBYTES), '\0');
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()),
                                   reinterpret_cast<const unsigned char*>(box.constData()),
                                   static_cast<unsigned long long>(box.size()),
                                   reinterpret_cast<const unsigned char*>(nonce.constData()),
                                   reinterpret_cast<const unsigned char*>(key.constData())) != 0) {
        return std::nullopt;
    }
    return QJsonDocument::fromJson(plain).object();
}

// Flips one bit inside the sealed box, keeping the envelope well-formed.
inline void tamperBox(const QString& path) {
    QJsonObject o = fileEnvelope(path);
    QByteArray box = QByteArray::fromBase64(o.value("box").toString().toLatin1());
    box[box.size() / 2] = static_cast<char>(box[box.size() / 2] ^ 0x01);
    o.insert("box", QString::fromLatin1(box.toBase64()));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

inline QStringList asideFiles(const QString& storePath) {
    const QFileInfo info(storePath);
    return info.absoluteDir().entryList({info.fileName() + ".corrupt-*"}, QDir::Files);
}

} // namespace store_test
