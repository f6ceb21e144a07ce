/*
 * Implements the Noise primitives with libsodium: BLAKE2b hashing, an HMAC built on BLAKE2b, the
 * two-output HKDF, X25519 key generation and DH, and ChaCha20-Poly1305 IETF with a counter nonce.
 * hkdf2 is built from hmac, which is built from the same BLAKE2b calls as hash. Intermediate
 * secrets are wiped with sodium_memzero before returning.
 */
#include "noise/primitives.h"

#include "identity/identity.h"

#include <sodium.h>

#include <cstring>

namespace koravent::core::noise {

Digest hash(std::initializer_list<ByteView> parts) {
    ensureSodium();
    crypto_generichash_blake2b_state state;
    crypto_generichash_blake2b_init(&state, nullptr, 0, kHashLen);
    for (const ByteView part : parts) {
        crypto_generichash_blake2b_update(&state, part.data(), part.size());
    }
    Digest out{};
    crypto_generichash_blake2b_final(&state, out.data(), out.size());
    return out;
}

Digest hmac(ByteView key, std::initializer_list<ByteView> parts) {
    std::array<std::uint8_t, kBlockLen> block{};
    // A key longer than the block is hashed first, and a shorter one is zero-padded; an empty key
    // gives an all-zero block.
    if (key.size() > kBlockLen) {
        const Digest shortened = hash({key});
        std::memcpy(block.data(), shortened.data(), shortened.size());
    } else if (!key.empty()) {
        std::memcpy(block.data(), key.data(), key.size());
    }
    std::array<std::uint8_t, kBlockLen> pad{};
    for (std::size_t i = 0; i < kBlockLen; ++i) {
        // Standard HMAC inner pad (0x36); the outer pad below uses 0x5c on the same block.
        pad[i] = static_cast<std::uint8_t>(block[i] ^ 0x36U);
    }
    crypto_generichash_blake2b_state state;
    crypto_generichash_blake2b_init(&state, nullptr, 0, kHashLen);
    crypto_generichash_blake2b_update(&state, pad.data(), pad.size());
    for (const ByteView part : parts) {
        crypto_generichash_blake2b_update(&state, part.data(), part.size());
    }
    Digest inner{};
    crypto_generichash_blake2b_final(&state, inner.data(), inner.size());
    for (std::size_t i = 0; i < kBlockLen; ++i) {
        pad[i] = static_cast<std::uint8_t>(block[i] ^ 0x5cU);
    }
    const Digest outer = hash({view(pad), view(inner)});
    sodium_memzero(block.data(), block.size());
    sodium_memzero(pad.data(), pad.size());
    sodium_memzero(inner.data(), inner.size());
    return outer;
}

std::array<Digest, 2> hkdf2(ByteView chainingKey, ByteView inputKeyMaterial) {
    // temp = HMAC(ck, ikm); out1 = HMAC(temp, 0x01); out2 = HMAC(temp, out1 || 0x02).
    Digest tempKey = hmac(chainingKey, {inputKeyMaterial});
    const std::uint8_t one = 1;
    const std::uint8_t two = 2;
    const Digest first = hmac(view(tempKey), {ByteView(&one, 1)});
    const Digest second = hmac(view(tempKey), {view(first), ByteView(&two, 1)});
    sodium_memzero(tempKey.data(), tempKey.size());
    return {first, second};
}

KeyPair generateKeyPair() {
    ensureSodium();
    KeyPair pair;
    randombytes_buf(pair.privateKey.data(), pair.privateKey.size());
    crypto_scalarmult_base(pair.publicKey.data(), pair.privateKey.data());
    return pair;
}

KeyPair keyPairFromPrivate(ByteView privateKey) {
    ensureSodium();
    KeyPair pair;
    // At most kDhLen bytes are copied, so a longer input is truncated.
    std::memcpy(pair.privateKey.data(), privateKey.data(), std::min(privateKey.size(), kDhLen));
    crypto_scalarmult_base(pair.publicKey.data(), pair.privateKey.data());
    return pair;
}

std::optional<std::array<std::uint8_t, kDhLen>> dh(const KeyPair& local, ByteView remotePublic) {
    if (remotePublic.size() != kDhLen) {
        return std::nullopt;
    }
    std::array<std::uint8_t, kDhLen> shared{};
    // libsodium returns nonzero when the result is all zeros, as with a low-order remote key, and
    // that becomes nullopt.
    if (crypto_scalarmult(shared.data(), local.privateKey.data(), remotePublic.data()) != 0) {
        return std::nullopt;
    }
    return shared;
}

namespace {
std::array<std::uint8_t, crypto_aead_chacha20poly1305_ietf_NPUBBYTES> nonceBytes(std::uint64_t counter) {
    std::array<std::uint8_t, crypto_aead_chacha20poly1305_ietf_NPUBBYTES> nonce{};
    // The first four bytes stay zero and the counter follows in little-endian order. For example,
    // counter 1 gives byte 4 = 0x01 and all other bytes zero.
    for (std::size_t i = 0; i < 8; ++i) {
        nonce[4 + i] = static_cast<std::uint8_t>(counter >> (8 * i));
    }
    return nonce;
}
} // namespace

Bytes aeadEncrypt(const Key& key, std::uint64_t nonce, ByteView ad, ByteView plaintext) {
    // The output is the plaintext length plus the tag, and it is shrunk to the length written.
    Bytes out(plaintext.size() + kTagLen);
    unsigned long long written = 0;
    const auto npub = nonceBytes(nonce);
    crypto_aead_chacha20poly1305_ietf_encrypt(out.data(), &written, plaintext.data(), plaintext.size(),
                                              ad.data(), ad.size(), nullptr, npub.data(), key.data());
    out.resize(static_cast<std::size_t>(written));
    return out;
}

std::optional<Bytes> aeadDecrypt(const Key& key, std::uint64_t nonce, ByteView ad, ByteView ciphertext) {
    // Input shorter than a tag cannot authenticate, so it is rejected before the buffer is sized.
    if (ciphertext.size() < kTagLen) {
        return std::nullopt;
    }
    Bytes out(ciphertext.size() - kTagLen);
    unsigned long long written = 0;
    const auto npub = nonceBytes(nonce);
    if (crypto_aead_chacha20poly1305_ietf_decrypt(out.data(), &written, nullptr, ciphertext.data(),
                                                  ciphertext.size(), ad.data(), ad.size(), npub.data(),
                                                  key.data()) != 0) {
        return std::nullopt;
    }
    out.resize(static_cast<std::size_t>(written));
    return out;
}

} // namespace koravent::core::noise
