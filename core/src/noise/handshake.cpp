/*
 * Runs the two-message Noise NN handshake. The constructor sets h and ck from the protocol name
 * and mixes in the prologue; writeMessage and readMessage then alternate in the order fixed by
 * role. Each message carries an ephemeral key followed by the payload encrypted with h as
 * associated data, and the second message first mixes the ee DH result into the chaining key.
 * Every error goes through fail, which sets Failed and wipes the private key so all later calls
 * fail too. Once Complete, split derives the two transport ciphers a single time, and the
 * initiator may require the responder's key to match a commitment.
 */
#include "noise/handshake.h"

#include "identity/identity.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>

namespace koravent::core::noise {

namespace {
constexpr std::string_view kCommitDomain = "koravent-commit-v1";

// Keeps only the first key-size bytes of an HKDF output.
Key truncateKey(const Digest& digest) {
    Key key{};
    std::memcpy(key.data(), digest.data(), key.size());
    return key;
}
} // namespace

Commitment ephemeralCommitment(ByteView publicKey) {
    ensureSodium();
    crypto_generichash_blake2b_state state;
    // A 32-byte BLAKE2b over the domain string and then the key, so the commitment never equals
    // some other hash of the same key.
    crypto_generichash_blake2b_init(&state, nullptr, 0, 32);
    crypto_generichash_blake2b_update(&state, reinterpret_cast<const std::uint8_t*>(kCommitDomain.data()),
                                      kCommitDomain.size());
    crypto_generichash_blake2b_update(&state, publicKey.data(), publicKey.size());
    Commitment out{};
    crypto_generichash_blake2b_final(&state, out.data(), out.size());
    return out;
}

NnHandshake::NnHandshake(HandshakeRole role, ByteView prologue, std::optional<KeyPair> ephemeral)
    : role_(role), e_(ephemeral ? *ephemeral : generateKeyPair()) {
    static_assert(kProtocolName.size() <= kHashLen);
    // The name fits within the hash length, so it is copied in and zero-padded, and ck starts
    // equal to h.
    std::memcpy(h_.data(), kProtocolName.data(), kProtocolName.size());
    ck_ = h_;
    mixHash(prologue);
    step_ = role == HandshakeRole::Initiator ? Step::WriteFirst : Step::ReadFirst;
}

NnHandshake::~NnHandshake() {
    sodium_memzero(e_.privateKey.data(), e_.privateKey.size());
    sodium_memzero(ck_.data(), ck_.size());
}

void NnHandshake::mixHash(ByteView data) {
    h_ = hash({view(h_), data});
}

void NnHandshake::mixKey(ByteView inputKeyMaterial) {
    auto [nextCk, tempKey] = hkdf2(view(ck_), inputKeyMaterial);
    ck_ = nextCk;
    // Before the first mixKey, cipher_ has no key, so the first message's payload travels
    // unencrypted but is still mixed into h.
    cipher_ = CipherState(truncateKey(tempKey));
    sodium_memzero(tempKey.data(), tempKey.size());
}

std::optional<Bytes> NnHandshake::encryptAndHash(ByteView plaintext) {
    auto ciphertext = cipher_.encryptWithAd(view(h_), plaintext);
    if (ciphertext) {
        mixHash(view(*ciphertext));
    }
    return ciphertext;
}

std::optional<Bytes> NnHandshake::decryptAndHash(ByteView ciphertext) {
    auto plaintext = cipher_.decryptWithAd(view(h_), ciphertext);
    if (plaintext) {
        mixHash(ciphertext);
    }
    return plaintext;
}

std::optional<Bytes> NnHandshake::fail() {
    step_ = Step::Failed;
    sodium_memzero(e_.privateKey.data(), e_.privateKey.size());
    return std::nullopt;
}

std::optional<Bytes> NnHandshake::writeMessage(ByteView payload) {
    if (step_ != Step::WriteFirst && step_ != Step::WriteSecond) {
        return fail();
    }
    Bytes message(e_.publicKey.begin(), e_.publicKey.end());
    mixHash(view(e_.publicKey));
    // Only the second message, written by the responder, performs ee, so its payload is the first
    // one encrypted.
    if (step_ == Step::WriteSecond) {
        const auto shared = dh(e_, view(re_));
        if (!shared) {
            return fail();
        }
        mixKey(view(*shared));
    }
    const auto body = encryptAndHash(payload);
    if (!body) {
        return fail();
    }
    message.insert(message.end(), body->begin(), body->end());
    step_ = step_ == Step::WriteFirst ? Step::ReadSecond : Step::Complete;
    return message;
}

std::optional<Bytes> NnHandshake::readMessage(ByteView message) {
    if ((step_ != Step::ReadFirst && step_ != Step::ReadSecond) || message.size() < kDhLen) {
        return fail();
    }
    const ByteView remoteKey = message.first(kDhLen);
    // The commitment is checked before the key is stored or hashed, so a mismatching key changes
    // nothing except the move to Failed.
    if (step_ == Step::ReadSecond && expectedCommitment_ &&
        sodium_memcmp(ephemeralCommitment(remoteKey).data(), expectedCommitment_->data(), 32) != 0) {
        return fail();
    }
    std::copy(remoteKey.begin(), remoteKey.end(), re_.begin());
    mixHash(remoteKey);
    if (step_ == Step::ReadSecond) {
        const auto shared = dh(e_, view(re_));
        if (!shared) {
            return fail();
        }
        mixKey(view(*shared));
    }
    auto payload = decryptAndHash(message.subspan(kDhLen));
    if (!payload) {
        return fail();
    }
    step_ = step_ == Step::ReadFirst ? Step::WriteSecond : Step::Complete;
    return payload;
}

std::optional<NnHandshake::Ciphers> NnHandshake::split() {
    if (step_ != Step::Complete || isSplit_) {
        return std::nullopt;
    }
    isSplit_ = true;
    // HKDF with empty input. The initiator sends with the first key and the responder receives
    // with it, so the two sides pair up.
    auto [k1, k2] = hkdf2(view(ck_), ByteView());
    CipherState first(truncateKey(k1));
    CipherState second(truncateKey(k2));
    sodium_memzero(k1.data(), k1.size());
    sodium_memzero(k2.data(), k2.size());
    sodium_memzero(ck_.data(), ck_.size());
    if (role_ == HandshakeRole::Initiator) {
        return Ciphers{std::move(first), std::move(second)};
    }
    return Ciphers{std::move(second), std::move(first)};
}

} // namespace koravent::core::noise
