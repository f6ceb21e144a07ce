/*
 * Binds an Ed25519 identity to one Noise handshake. makeIdentityProof signs the domain string, the
 * sender's role byte and the handshake hash, and checkIdentityProof rebuilds the same message and
 * verifies it with the key carried in the proof. Because the role is signed, a host's proof does
 * not verify as a viewer's on the same channel. shortAuthenticationString turns the same hash into
 * six digits for both sides to compare.
 */
#include "session/identity_proof.h"

#include "identity/identity.h"

#include <sodium.h>

#include <cstdio>
#include <cstring>
#include <string_view>

namespace koravent::core::session {

namespace {
constexpr std::string_view kProofDomain = "koravent-proof-v1";
constexpr std::string_view kSasDomain = "koravent-sas";

// Layout: the domain bytes, one role byte, then the 64-byte hash; e.g. Host contributes the byte
// 1.
channel::Bytes signedMessage(ProofRole sender, const noise::Digest& handshakeHash) {
    channel::Bytes message(kProofDomain.size() + 1 + handshakeHash.size());
    std::memcpy(message.data(), kProofDomain.data(), kProofDomain.size());
    message[kProofDomain.size()] = static_cast<std::uint8_t>(sender);
    std::memcpy(message.data() + kProofDomain.size() + 1, handshakeHash.data(), handshakeHash.size());
    return message;
}
} // namespace

channel::Bytes makeIdentityProof(const std::uint8_t* seed32, ProofRole sender,
                                 const noise::Digest& handshakeHash) {
    ensureSodium();
    std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> publicKey{};
    std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> secretKey{};
    // The secret key is derived from the 32-byte seed for this signature and wiped right after.
    crypto_sign_seed_keypair(publicKey.data(), secretKey.data(), seed32);
    const channel::Bytes message = signedMessage(sender, handshakeHash);
    std::array<std::uint8_t, crypto_sign_BYTES> signature{};
    crypto_sign_detached(signature.data(), nullptr, message.data(), message.size(), secretKey.data());
    sodium_memzero(secretKey.data(), secretKey.size());
    // The public key comes first, then the signature; kIdentityProofSize is assumed to cover both.
    channel::Bytes proof(channel::kIdentityProofSize);
    std::memcpy(proof.data(), publicKey.data(), publicKey.size());
    std::memcpy(proof.data() + publicKey.size(), signature.data(), signature.size());
    return proof;
}

std::optional<std::array<std::uint8_t, 32>> checkIdentityProof(channel::ByteView proof, ProofRole sender,
                                                               const noise::Digest& handshakeHash) {
    if (proof.size() != channel::kIdentityProofSize) {
        return std::nullopt;
    }
    ensureSodium();
    const channel::Bytes message = signedMessage(sender, handshakeHash);
    // The signature follows the 32-byte key at the front of the proof, and verification uses that
    // embedded key, so a valid result proves only possession of the returned key; matching it to
    // an expected identity is left to the caller.
    if (crypto_sign_verify_detached(proof.data() + 32, message.data(), message.size(), proof.data()) != 0) {
        return std::nullopt;
    }
    std::array<std::uint8_t, 32> key{};
    std::memcpy(key.data(), proof.data(), key.size());
    return key;
}

std::string shortAuthenticationString(const noise::Digest& handshakeHash) {
    const noise::Digest digest = noise::hash({noise::view(handshakeHash), noise::view(kSasDomain)});
    std::uint64_t value = 0;
    // The first eight digest bytes are read big-endian into a 64-bit value.
    for (std::size_t i = 0; i < 8; ++i) {
        value = (value << 8) | digest[i];
    }
    // Six digits split into two zero-padded halves; e.g. 42917 is shown as 042 917.
    const auto digits = static_cast<unsigned>(value % 1'000'000U);
    char text[8];
    std::snprintf(text, sizeof text, "%03u %03u", digits / 1000U, digits % 1000U);
    return text;
}

} // namespace koravent::core::session
