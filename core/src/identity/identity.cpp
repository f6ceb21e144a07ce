/*
 * Sets up libsodium once per process and derives a device's identity from Ed25519 key material. A
 * random seed gives a public key, and that public key gives both a ten-digit device ID, from a
 * domain-separated BLAKE2b hash, and a SHA-256 hex fingerprint. Every entry point calls
 * ensureSodium first, so callers need no setup step of their own.
 */
#include "identity/identity.h"

#include <sodium.h>

#include <mutex>
#include <stdexcept>
#include <string_view>

namespace koravent::core {

namespace {
constexpr std::string_view kDeviceIdDomain = "koravent-device-id";
constexpr std::uint64_t kIdRange = 9'000'000'000ULL;
constexpr std::uint64_t kIdBase = 1'000'000'000ULL;
} // namespace

void ensureSodium() {
    static std::once_flag once;
    std::call_once(once, [] {
        // If initialisation throws, call_once leaves the flag unset, so the next call tries again.
        if (sodium_init() < 0) {
            throw std::runtime_error("libsodium could not be initialised");
        }
    });
}

void generateIdentity(Seed& seed, PublicKey& publicKey) {
    ensureSodium();
    randombytes_buf(seed.data(), seed.size());
    publicKey = publicKeyFromSeed(seed.data());
}

PublicKey publicKeyFromSeed(const std::uint8_t* seed32) {
    ensureSodium();
    PublicKey pk{};
    std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> sk{};
    crypto_sign_seed_keypair(pk.data(), sk.data(), seed32);
    // Only the public half is kept; the secret key is wiped before its array goes out of scope.
    sodium_memzero(sk.data(), sk.size());
    return pk;
}

std::string deviceIdFromPublicKey(const std::uint8_t* publicKey32) {
    ensureSodium();
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, 32);
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(kDeviceIdDomain.data()),
                              kDeviceIdDomain.size());
    crypto_generichash_update(&state, publicKey32, 32);
    std::array<std::uint8_t, 32> digest{};
    crypto_generichash_final(&state, digest.data(), digest.size());
    std::uint64_t value = 0;
    for (int i = 0; i < 8; ++i) {
        value = (value << 8) | digest[static_cast<std::size_t>(i)];
    }
    // The modulo gives 0 to 8,999,999,999 and the base shifts that to 1,000,000,000 to
    // 9,999,999,999, so there are always ten digits; a hash prefix of 0 gives 1000000000.
    return std::to_string(value % kIdRange + kIdBase);
}

std::string fingerprintHex(const std::uint8_t* publicKey32) {
    ensureSodium();
    std::array<std::uint8_t, crypto_hash_sha256_BYTES> digest{};
    crypto_hash_sha256(digest.data(), publicKey32, 32);
    std::string hex(digest.size() * 2 + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), digest.data(), digest.size());
    hex.pop_back();
    return hex;
}

} // namespace koravent::core
