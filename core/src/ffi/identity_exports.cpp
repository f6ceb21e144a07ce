// Exported library, identity and update-manifest functions. No exception crosses the C boundary.
#include "koravent_ffi.h"

#include "ffi/c_string.h"
#include "identity/identity.h"
#include "identity/manifest.h"

#include <sodium.h>

#include <cstdlib>

using namespace koravent::core;

namespace {
// Functions that must return a string return "" rather than null when they cannot compute one.
template <typename Fn> char* stringResult(Fn&& fn) noexcept {
    // Any exception from fn gives an empty string instead. The result can still be null if malloc
    // fails inside toCString.
    try {
        return toCString(fn());
    } catch (...) {
        return toCString("");
    }
}
} // namespace

extern "C" {

// The caller owns the copy and gives it back through koravent_string_free.
KORAVENT_API char* koravent_version(void) {
    return toCString(KORAVENT_VERSION_TEXT);
}

// Releases strings returned by these functions, and passing null does nothing.
KORAVENT_API void koravent_string_free(char* s) {
    std::free(s);
}

// Leaves both buffers untouched when either pointer is null. The seed goes into first32 and the
// public key into second32, and the local seed copy is zeroed afterwards.
KORAVENT_API void koravent_identity_generate(uint8_t* first32, uint8_t* second32) {
    if (first32 == nullptr || second32 == nullptr) {
        return;
    }
    try {
        Seed seed{};
        PublicKey pk{};
        generateIdentity(seed, pk);
        std::memcpy(first32, seed.data(), seed.size());
        std::memcpy(second32, pk.data(), pk.size());
        sodium_memzero(seed.data(), seed.size());
    } catch (...) {
    }
}

// Only the first buffer is read, because the public key is derived from the seed.
KORAVENT_API char* koravent_device_id_from_secret(const uint8_t* first32, const uint8_t* /*second32*/) {
    return stringResult([&]() -> std::string {
        if (first32 == nullptr) {
            return {};
        }
        const PublicKey pk = publicKeyFromSeed(first32);
        return deviceIdFromPublicKey(pk.data());
    });
}

KORAVENT_API char* koravent_fingerprint_hex_from_secret(const uint8_t* first32, const uint8_t* /*second32*/) {
    return stringResult([&]() -> std::string {
        if (first32 == nullptr) {
            return {};
        }
        const PublicKey pk = publicKeyFromSeed(first32);
        return fingerprintHex(pk.data());
    });
}

// A null key gives an empty string, not null.
KORAVENT_API char* koravent_device_id_from_pubkey(const uint8_t* pubkey32) {
    return stringResult([&]() -> std::string {
        return pubkey32 == nullptr ? std::string{} : deviceIdFromPublicKey(pubkey32);
    });
}

// Any null argument or thrown exception returns 0, so 1 means the manifest was verified.
KORAVENT_API int32_t koravent_update_verify_manifest(const char* version, const char* url, const char* sha256,
                                                     const char* sig) {
    if (version == nullptr || url == nullptr || sha256 == nullptr || sig == nullptr) {
        return 0;
    }
    try {
        // The release key is parsed once, by the first call that reaches this line. If the parse
        // yields no key, every later call returns 0.
        static const auto releaseKey = publicKeyFromHex(KORAVENT_RELEASE_PUBKEY_HEX);
        return releaseKey && verifyManifest(*releaseKey, version, url, sha256, sig) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

} // extern "C"
