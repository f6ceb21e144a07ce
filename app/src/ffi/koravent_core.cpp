/*
 * Loads the core shared library with dlopen and wraps its version, identity-secret and
 * update-manifest functions in Qt types. openFrom walks the paths from libraryCandidates, keeps
 * the first that loads, and stores its handle and path in the heap-owned Symbols block that every
 * later lookup reads. Strings the core returns pass through takeString, which decodes them and
 * then hands them back to the core's free function. Secrets cross the boundary as two 32-byte
 * halves: generateIdentitySecret joins them into 64 bytes and fromSecret splits them again at the
 * same offset.
 */
#include "ffi/koravent_core.h"

#include "ffi/core_symbols.h"

#include <QFileInfo>
#include <QStringDecoder>

#include <dlfcn.h>

#include <array>
#include <cstdint>
#include <cstring>

namespace {
// Length of a whole identity secret in bytes; fromSecret rejects any other size before touching
// the library.
constexpr int kSecretLength = 64;
// One secret half, matching the two 32-byte arrays the core reads and writes.
constexpr int kHalfLength = 32;
} // namespace

// message_ is declared before text_, so it is already set when toString() builds the std::string
// copy that what() returns; swapping the two fields would read an unset message.
KoraventCoreException::KoraventCoreException(QString message)
    : message_(std::move(message)), text_(toString().toStdString()) {}

// Order sets priority: the environment value, then the four build directories relative to the
// working directory, then the bare name. An empty env value and bareName libkoravent_ffi.so give
// five entries, target/debug/libkoravent_ffi.so first.
QStringList KoraventCore::libraryCandidates(const QString& envValue, const QString& bareName) {
    QStringList candidates;
    if (!envValue.isEmpty()) {
        candidates << envValue;
    }
    for (const char* dir : {"target/debug/", "target/release/", "../target/debug/", "../target/release/"}) {
        candidates << QString::fromLatin1(dir) + bareName;
    }
    candidates << bareName;
    return candidates;
}

KoraventCore KoraventCore::open() {
    return openFrom(qEnvironmentVariable("KORAVENT_CORE_LIB"), QString::fromLatin1(kLibraryFileName));
}

KoraventCore KoraventCore::openFrom(const QString& envValue, const QString& bareName) {
    const QStringList candidates = libraryCandidates(envValue, bareName);
    for (const QString& candidate : candidates) {
        // The bare name is always the last entry, so comparing its address with back() identifies
        // it. It skips the file check because dlopen searches the loader's paths for a name
        // without a slash.
        const bool isBare = &candidate == &candidates.back();
        if (!isBare && !QFileInfo(candidate).isFile()) {
            continue;
        }
        // RTLD_NOW resolves undefined symbols during dlopen, so a library with unresolved
        // dependencies fails here and the loop moves on to the next candidate.
        if (void* library = dlopen(QFile::encodeName(candidate).constData(), RTLD_NOW | RTLD_GLOBAL)) {
            KoraventCore core(library, candidate);
            // Only the version is bound at open; everything else on first use.
            koraventBind(core.symbols_->koravent_version, core, "koravent_version");
            return core;
        }
    }
    // Reached only when every candidate was skipped or failed to load; the message names the build
    // hint and the environment variable.
    throw KoraventCoreException(QStringLiteral("koravent-core kütüphanesi bulunamadı (") + bareName +
                                QStringLiteral("). Önce `") + QStringLiteral(KORAVENT_CORE_BUILD_HINT) +
                                QStringLiteral("` çalıştırın ya da KORAVENT_CORE_LIB ayarlayın."));
}

// Private, so instances come only from openFrom; with Symbols on the heap, the defaulted moves
// transfer one pointer.
KoraventCore::KoraventCore(void* library, QString loadedFrom) : symbols_(std::make_unique<Symbols>()) {
    symbols_->library = library;
    symbols_->loadedFrom = std::move(loadedFrom);
}

KoraventCore::KoraventCore(KoraventCore&&) noexcept = default;
KoraventCore& KoraventCore::operator=(KoraventCore&&) noexcept = default;
KoraventCore::~KoraventCore() = default;

QString KoraventCore::loadedFrom() const { return symbols_->loadedFrom; }

void* KoraventCore::resolve(const char* name) {
    void* address = dlsym(symbols_->library, name);
    if (address == nullptr) {
        throw CoreSymbolMissing(std::string("koravent-ffi: symbol not found in the core library: ") + name);
    }
    return address;
}

QString KoraventCore::takeString(char* str) {
    if (str == nullptr) {
        return {};
    }
    // Stateless decoding reports malformed input through hasError(), which is read before the free
    // below.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(QByteArrayView(str, static_cast<qsizetype>(std::strlen(str))));
    const bool bad = decoder.hasError();
    KORAVENT_BIND(koravent_string_free)(str);
    if (bad) {
        throw CoreStringDecodeError("koravent-ffi: the core returned a string that is not valid UTF-8");
    }
    // A non-null but empty C string decodes to a null QString; mapping it to an empty, non-null
    // one keeps it distinct from the null-pointer case above.
    return text.isNull() ? QStringLiteral("") : text;
}

QString KoraventCore::version() { return takeString(KORAVENT_BIND(koravent_version)()); }

// The core fills two 32-byte halves that are joined first then second, so the 64-byte result can
// be passed straight to deviceIdFromSecret or fingerprintFromSecret.
QByteArray KoraventCore::generateIdentitySecret() {
    auto fn = KORAVENT_BIND(koravent_identity_generate);
    std::array<std::uint8_t, kHalfLength> first{};
    std::array<std::uint8_t, kHalfLength> second{};
    fn(first.data(), second.data());
    QByteArray secret(reinterpret_cast<const char*>(first.data()), kHalfLength);
    secret.append(reinterpret_cast<const char*>(second.data()), kHalfLength);
    return secret;
}

// Shared path of the two secret-derived strings: the length is checked before any native call.
QString KoraventCore::fromSecret(const QByteArray& secret, void* slot, const char* name) {
    // The size check comes before binding, so a 63-byte input fails here even when the symbol
    // would be missing.
    if (secret.size() != kSecretLength) {
        throw KoraventCoreException(QStringLiteral("Geçersiz secret uzunluğu: %1 (beklenen %2).")
                                        .arg(secret.size())
                                        .arg(kSecretLength));
    }
    using FromSecretFn = decltype(&::koravent_device_id_from_secret);
    // The slot is read as a pointer of the device-ID function's type, so every Symbols field
    // passed in must share that signature.
    auto fn = koraventBind(*static_cast<FromSecretFn*>(slot), *this, name);
    std::array<std::uint8_t, kHalfLength> first{};
    std::array<std::uint8_t, kHalfLength> second{};
    std::memcpy(first.data(), secret.constData(), kHalfLength);
    std::memcpy(second.data(), secret.constData() + kHalfLength, kHalfLength);
    return takeString(fn(first.data(), second.data()));
}

QString KoraventCore::deviceIdFromSecret(const QByteArray& secret) {
    return fromSecret(secret, &symbols_->koravent_device_id_from_secret, "koravent_device_id_from_secret");
}

QString KoraventCore::fingerprintFromSecret(const QByteArray& secret) {
    return fromSecret(secret, &symbols_->koravent_fingerprint_hex_from_secret, "koravent_fingerprint_hex_from_secret");
}

QString KoraventCore::deviceIdFromPubkey(const QByteArray& pubkey) {
    auto fn = KORAVENT_BIND(koravent_device_id_from_pubkey);
    const QByteArray buffer(pubkey); // a private copy of exactly that length for the call
    return takeString(fn(reinterpret_cast<const std::uint8_t*>(buffer.constData())));
}

bool KoraventCore::updateVerifyManifest(const QString& version, const QString& url, const QString& sha256,
                                        const QString& sig) {
    auto fn = KORAVENT_BIND(koravent_update_verify_manifest);
    // The UTF-8 copies are named so their buffers stay valid through the native call. Only a
    // return of exactly 1 counts as verified; 0, -1 or any other code gives false.
    const QByteArray v = version.toUtf8(), u = url.toUtf8(), s = sha256.toUtf8(), g = sig.toUtf8();
    return fn(v.constData(), u.constData(), s.constData(), g.constData()) == 1;
}
