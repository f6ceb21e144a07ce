// Identity proofs bound to one channel's handshake hash, and the short authentication string.
#pragma once

#include "channel/wire.h"
#include "noise/primitives.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace koravent::core::session {

enum class ProofRole : std::uint8_t { Host = 1, Viewer = 2 };

// Public key || Ed25519 signature over "koravent-proof-v1" || sender role || handshake hash.
channel::Bytes makeIdentityProof(const std::uint8_t* seed32, ProofRole sender,
                                 const noise::Digest& handshakeHash);
// The proof's public key when its signature holds for this channel and this sender role.
std::optional<std::array<std::uint8_t, 32>> checkIdentityProof(channel::ByteView proof, ProofRole sender,
                                                               const noise::Digest& handshakeHash);
// Six digits from BLAKE2b(handshake hash || "koravent-sas"), shown "NNN NNN".
std::string shortAuthenticationString(const noise::Digest& handshakeHash);

} // namespace koravent::core::session
