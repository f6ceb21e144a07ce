// Noise primitives for 25519 / ChaChaPoly / BLAKE2b, all taken from libsodium.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace koravent::core::noise {

constexpr std::size_t kHashLen = 64;
constexpr std::size_t kBlockLen = 128;
constexpr std::size_t kKeyLen = 32;
constexpr std::size_t kDhLen = 32;
constexpr std::size_t kTagLen = 16;

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;
using Digest = std::array<std::uint8_t, kHashLen>;
using Key = std::array<std::uint8_t, kKeyLen>;

struct KeyPair {
    std::array<std::uint8_t, kDhLen> privateKey{};
    std::array<std::uint8_t, kDhLen> publicKey{};
};

// BLAKE2b-512 over the concatenation of the parts.
Digest hash(std::initializer_list<ByteView> parts);
// HMAC-BLAKE2b (RFC 2104 with a 128-byte block); libsodium's keyed BLAKE2b is not HMAC.
Digest hmac(ByteView key, std::initializer_list<ByteView> parts);
// Noise HKDF with two outputs.
std::array<Digest, 2> hkdf2(ByteView chainingKey, ByteView inputKeyMaterial);

KeyPair generateKeyPair();
KeyPair keyPairFromPrivate(ByteView privateKey);
// X25519; nullopt for a low-order peer key (all-zero result).
std::optional<std::array<std::uint8_t, kDhLen>> dh(const KeyPair& local, ByteView remotePublic);

// ChaCha20-Poly1305 IETF with the Noise nonce layout (4 zero bytes, then the counter little-endian).
Bytes aeadEncrypt(const Key& key, std::uint64_t nonce, ByteView ad, ByteView plaintext);
std::optional<Bytes> aeadDecrypt(const Key& key, std::uint64_t nonce, ByteView ad, ByteView ciphertext);

inline ByteView view(const auto& container) {
    return ByteView(reinterpret_cast<const std::uint8_t*>(container.data()), container.size());
}

} // namespace koravent::core::noise
