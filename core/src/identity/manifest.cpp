/*
 * Checks update manifests against a release key. publicKeyFromHex turns a hex string into that
 * key, and verifyManifest rebuilds the signed text from the fields and checks a detached Ed25519
 * signature over it.
 */
#include "identity/manifest.h"

#include <sodium.h>

#include <string>

namespace koravent::core {

namespace {
bool isUsableField(std::string_view field) {
    return !field.empty() && field.find_first_of("\r\n") == std::string_view::npos;
}
} // namespace

std::optional<PublicKey> publicKeyFromHex(std::string_view hex) {
    ensureSodium();
    PublicKey key{};
    std::size_t written = 0;
    const char* end = nullptr;
    // The input must be exactly 64 characters with no ignored characters, hex2bin must consume all
    // of them and it must write all 32 bytes, so a short string or trailing junk is rejected.
    if (hex.size() != 64 ||
        sodium_hex2bin(key.data(), key.size(), hex.data(), hex.size(), nullptr, &written, &end) != 0 ||
        written != key.size() || end != hex.data() + hex.size()) {
        return std::nullopt;
    }
    return key;
}

bool verifyManifest(const PublicKey& releaseKey, std::string_view version, std::string_view url,
                    std::string_view sha256, std::string_view sig) {
    ensureSodium();
    if (!isUsableField(version) || !isUsableField(url) || !isUsableField(sha256) || !isUsableField(sig)) {
        return false;
    }
    std::array<unsigned char, crypto_sign_BYTES> signature{};
    std::size_t written = 0;
    const char* end = nullptr;
    // The signature must be standard base64 that decodes to exactly crypto_sign_BYTES bytes, with
    // nothing left over.
    if (sodium_base642bin(signature.data(), signature.size(), sig.data(), sig.size(), nullptr, &written, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        written != signature.size() || end != sig.data() + sig.size()) {
        return false;
    }
    std::string message;
    message.reserve(version.size() + url.size() + sha256.size() + 2);
    message.append(version).append("\n").append(url).append("\n").append(sha256);
    return crypto_sign_verify_detached(signature.data(),
                                       reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                                       releaseKey.data()) == 0;
}

} // namespace koravent::core
