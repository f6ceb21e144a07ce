// Signature check of update manifests.
#pragma once

#include "identity/identity.h"

#include <optional>
#include <string_view>

namespace koravent::core {

// Parses 64 hex digits into a public key.
std::optional<PublicKey> publicKeyFromHex(std::string_view hex);

// True when sig is the standard base64 of an Ed25519 signature by releaseKey over
// version "\n" url "\n" sha256. Empty fields and fields with a line break never verify: the line
// break is the field separator, so allowing it would let one signed text read as other fields.
bool verifyManifest(const PublicKey& releaseKey, std::string_view version, std::string_view url,
                    std::string_view sha256, std::string_view sig);

} // namespace koravent::core
