// KoraventCore: the app's binding to the core library (libkoravent_ffi.so). Loaded once per process,
// never unloaded; each C function is looked up on first use. All calls run on the UI thread.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <exception>
#include <memory>
#include <stdexcept>
#include <string>

// Raised only for a missing core library and a wrong identity-secret length.
class KoraventCoreException : public std::exception {
public:
    explicit KoraventCoreException(QString message);
    const QString& message() const noexcept { return message_; }
    QString toString() const { return QStringLiteral("KoraventCoreException: ") + message_; }
    const char* what() const noexcept override { return text_.c_str(); }

private:
    QString message_;
    std::string text_;
};

// A core string that is not valid UTF-8 (raised after the string was given back to the core).
class CoreStringDecodeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A function the loaded core library does not export (raised at the first use of its wrapper).
class CoreSymbolMissing : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class KoraventCore {
public:
    static constexpr const char* kLibraryFileName = "libkoravent_ffi.so";

    // Searches the candidates in order and opens the first that loads; throws KoraventCoreException.
    static KoraventCore open();
    // The search with an explicit environment value and bare name (the bare name is not checked for
    // existence: the dynamic loader's own search applies to it).
    static KoraventCore openFrom(const QString& envValue, const QString& bareName);
    // The ordered candidates for a given KORAVENT_CORE_LIB value (empty value: not a candidate).
    static QStringList libraryCandidates(const QString& envValue, const QString& bareName);

    KoraventCore(KoraventCore&&) noexcept;
    KoraventCore& operator=(KoraventCore&&) noexcept;
    ~KoraventCore();

    // The candidate that was opened.
    QString loadedFrom() const;

    QString version();
    QByteArray generateIdentitySecret();
    QString deviceIdFromSecret(const QByteArray& secret);
    QString fingerprintFromSecret(const QByteArray& secret);
    QString deviceIdFromPubkey(const QByteArray& pubkey);
    bool updateVerifyManifest(const QString& version, const QString& url, const QString& sha256,
                              const QString& sig);

    // Shared helpers for the transport wrappers.
    struct Symbols;
    void* resolve(const char* name);
    // Decodes a string the core returned, then always frees it; throws CoreStringDecodeError after the
    // free when the bytes are not UTF-8. A null pointer gives a null QString and is not freed.
    QString takeString(char* str);

private:
    KoraventCore(void* library, QString loadedFrom);
    QString fromSecret(const QByteArray& secret, void* slot, const char* name);

    std::unique_ptr<Symbols> symbols_;
};
