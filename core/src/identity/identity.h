// Device identity: Ed25519 keys, device IDs and fingerprints.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace koravent::core {

using PublicKey = std::array<std::uint8_t, 32>;
using Seed = std::array<std::uint8_t, 32>;

// Initialises libsodium once; safe from any thread.
void ensureSodium();

// Fresh identity: the seed and its public key.
void generateIdentity(Seed& seed, PublicKey& publicKey);
PublicKey publicKeyFromSeed(const std::uint8_t* seed32);

// Ten digits, never a leading zero: BLAKE2b-256("koravent-device-id" || pk), first 8 bytes big-endian,
// mod 9e9, plus 1e9.
std::string deviceIdFromPublicKey(const std::uint8_t* publicKey32);
// Lowercase hex SHA-256 of the public key.
std::string fingerprintHex(const std::uint8_t* publicKey32);

} // namespace koravent::core
