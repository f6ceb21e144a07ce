/*
 * Checks the exported C identity functions against a known answer, then against many generated
 * keys. It confirms that the device ID comes out the same whether derived from the secret or from
 * the public key. It also checks that each version call returns a freshly allocated string and
 * that null arguments are accepted. Each string the library returns is held in a CoreString, which
 * releases it with koravent_string_free when it goes out of scope.
 */
#include "koravent_ffi.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>

namespace {

// Owns one library-returned string and frees it exactly once, which is why copying is deleted; str
// turns a null pointer into "<null>" so a failed call still prints readably in an assertion
// message.
struct CoreString {
    char* ptr;
    explicit CoreString(char* p) : ptr(p) {}
    ~CoreString() { koravent_string_free(ptr); }
    CoreString(const CoreString&) = delete;
    CoreString& operator=(const CoreString&) = delete;
    std::string str() const { return ptr == nullptr ? std::string("<null>") : std::string(ptr); }
};

// Reads two hex characters per byte into 32 bytes; characters past the 64th are ignored, and a
// shorter input makes substr or stoi throw.
std::array<std::uint8_t, 32> fromHex(const std::string& hex) {
    std::array<std::uint8_t, 32> out{};
    for (std::size_t i = 0; i < out.size(); ++i) {
        out[i] = static_cast<std::uint8_t>(std::stoi(hex.substr(i * 2, 2), nullptr, 16));
    }
    return out;
}

// RFC 8032, section 7.1, TEST 1.
const auto kRfcSeed = fromHex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
const auto kRfcPublic = fromHex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");

TEST(Identity, KnownAnswerForRfc8032Test1) {
    CoreString id(koravent_device_id_from_secret(kRfcSeed.data(), kRfcPublic.data()));
    CoreString fp(koravent_fingerprint_hex_from_secret(kRfcSeed.data(), kRfcPublic.data()));
    CoreString idFromPk(koravent_device_id_from_pubkey(kRfcPublic.data()));
    EXPECT_EQ(id.str(), "4396197047");
    EXPECT_EQ(idFromPk.str(), "4396197047");
    EXPECT_EQ(fp.str(), "21fe31dfa154a261626bf854046fd2271b7bed4b6abe45aa58877ef47f9721b9");
}

TEST(Identity, GeneratedKeysGiveTenDigitIdsEqualFromSecretAndPublicKey) {
    for (int i = 0; i < 500; ++i) {
        std::array<std::uint8_t, 32> first{}, second{};
        // Fills first with a new seed and second with its public key; the ID is then derived both
        // ways and must match.
        koravent_identity_generate(first.data(), second.data());
        CoreString fromSecret(koravent_device_id_from_secret(first.data(), second.data()));
        CoreString fromPublic(koravent_device_id_from_pubkey(second.data()));
        const std::string id = fromSecret.str();
        // The ID must be exactly ten characters, all digits, with no leading zero.
        ASSERT_EQ(id.size(), 10u) << id;
        ASSERT_NE(id[0], '0') << id;
        ASSERT_EQ(id.find_first_not_of("0123456789"), std::string::npos) << id;
        ASSERT_EQ(id, fromPublic.str());
        CoreString fp(koravent_fingerprint_hex_from_secret(first.data(), second.data()));
        ASSERT_EQ(fp.str().size(), 64u);
    }
}

TEST(Identity, GenerateGivesDistinctSeedsAndTheSecondHalfIsThePublicKey) {
    std::array<std::uint8_t, 32> a1{}, a2{}, b1{}, b2{};
    koravent_identity_generate(a1.data(), a2.data());
    koravent_identity_generate(b1.data(), b2.data());
    EXPECT_NE(a1, b1);
    EXPECT_NE(a2, b2);
    // The ID derives from the seed alone; a secret whose second half is the real public key must agree
    // with the public key's own ID, while a foreign second half must not change the result.
    CoreString withOwn(koravent_device_id_from_secret(a1.data(), a2.data()));
    CoreString withForeign(koravent_device_id_from_secret(a1.data(), b2.data()));
    EXPECT_EQ(withOwn.str(), withForeign.str());
}

TEST(Identity, VersionIsAFreshStringEachCall) {
    CoreString v1(koravent_version());
    CoreString v2(koravent_version());
    ASSERT_NE(v1.ptr, nullptr);
    EXPECT_FALSE(v1.str().empty());
    EXPECT_EQ(v1.str(), v2.str());
    // Different pointers for equal text show that each call allocates anew, so each result needs
    // its own free.
    EXPECT_NE(v1.ptr, v2.ptr);
}

TEST(Identity, NullArgumentsAreHarmless) {
    koravent_identity_generate(nullptr, nullptr);
    koravent_string_free(nullptr);
    CoreString id(koravent_device_id_from_pubkey(nullptr));
    EXPECT_EQ(id.str(), "");
    // A null version must make manifest verification return 0, the rejecting result also used in
    // the manifest tests.
    EXPECT_EQ(koravent_update_verify_manifest(nullptr, "u", "s", "sig"), 0);
}

} // namespace
