/*
 * Holds one direction's key and 64-bit nonce counter and encrypts or decrypts with it. A move
 * copies the key, then wipes it and clears hasKey_ in the source; the destructor also wipes it.
 */
#include "noise/cipher_state.h"

#include <sodium.h>

namespace koravent::core::noise {

CipherState::CipherState(CipherState&& other) noexcept
    : key_(other.key_), nonce_(other.nonce_), hasKey_(other.hasKey_) {
    sodium_memzero(other.key_.data(), other.key_.size());
    other.hasKey_ = false;
}

CipherState& CipherState::operator=(CipherState&& other) noexcept {
    if (this != &other) {
        key_ = other.key_;
        nonce_ = other.nonce_;
        hasKey_ = other.hasKey_;
        sodium_memzero(other.key_.data(), other.key_.size());
        other.hasKey_ = false;
    }
    return *this;
}

CipherState::~CipherState() {
    sodium_memzero(key_.data(), key_.size());
}

std::optional<Bytes> CipherState::encryptWithAd(ByteView ad, ByteView plaintext) {
    if (!hasKey_) {
        return Bytes(plaintext.begin(), plaintext.end());
    }
    // The top nonce value is never used. Once the counter reaches it, every call fails instead of
    // reusing a nonce.
    if (nonce_ == kMaxNonce) {
        return std::nullopt;
    }
    return aeadEncrypt(key_, nonce_++, ad, plaintext);
}

std::optional<Bytes> CipherState::decryptWithAd(ByteView ad, ByteView ciphertext) {
    if (!hasKey_) {
        return Bytes(ciphertext.begin(), ciphertext.end());
    }
    if (nonce_ == kMaxNonce) {
        return std::nullopt;
    }
    auto plain = aeadDecrypt(key_, nonce_, ad, ciphertext);
    // A forged or corrupted message leaves the counter unchanged, so the next genuine message
    // still decrypts.
    if (plain) {
        ++nonce_;
    }
    return plain;
}

} // namespace koravent::core::noise
