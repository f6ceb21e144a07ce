// Manifests are signed by an independent tool (openssl) with a test key kept in data/.
#include "identity/manifest.h"
#include "koravent_ffi.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using koravent::core::publicKeyFromHex;
using koravent::core::verifyManifest;

// Public half of data/manifest_test_key.pem.
constexpr const char* kTestPublicKeyHex = "ebcfe31068baf56bed2ee8e3bc89e38725796e23a61412c8971e517f48bf7cfc";

// Runs cmd through the shell and collects its output in 256-byte chunks, then trims trailing CR
// and LF; if popen fails the result is empty.
std::string runCommand(const std::string& cmd) {
    std::string out;
    FILE* pipe = popen(cmd.c_str(), "r");
    if (pipe == nullptr) {
        return out;
    }
    std::array<char, 256> buf{};
    while (fgets(buf.data(), static_cast<int>(buf.size()), pipe) != nullptr) {
        out += buf.data();
    }
    pclose(pipe);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) {
        out.pop_back();
    }
    return out;
}

// Base64 Ed25519 signature of message by openssl with the test key.
std::string opensslSign(const std::string& message) {
    // The directory name includes the process id so that concurrent test processes do not share a
    // message file.
    const fs::path dir = fs::temp_directory_path() / ("koravent-manifest-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path msg = dir / "msg";
    {
        std::ofstream f(msg, std::ios::binary);
        f << message;
    }
    const std::string key = std::string(KORAVENT_TEST_DATA_DIR) + "/manifest_test_key.pem";
    // -rawin signs the message bytes directly, and base64 -A keeps the signature on one line.
    const std::string sig = runCommand("openssl pkeyutl -sign -rawin -inkey '" + key + "' -in '" +
                                       msg.string() + "' | openssl base64 -A");
    fs::remove_all(dir);
    return sig;
}

// Verification covers version, url and sha256 joined by newlines; sig holds the base64 signature
// over that text.
struct Manifest {
    std::string version = "1.4.2";
    std::string url = "https://updates.koravent.example/koravent-1.4.2.deb";
    std::string sha256 = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
    std::string sig;
};

Manifest signedManifest() {
    Manifest m;
    m.sig = opensslSign(m.version + "\n" + m.url + "\n" + m.sha256);
    return m;
}

class ManifestTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto key = publicKeyFromHex(kTestPublicKeyHex);
        ASSERT_TRUE(key.has_value());
        testKey = *key;
        good = signedManifest();
        // A 64-byte Ed25519 signature is 88 base64 characters (22 groups of 4), so any other
        // length means openssl did not sign.
        ASSERT_EQ(good.sig.size(), 88u) << "openssl did not sign: '" << good.sig << "'";
    }
    bool verify(const Manifest& m) const {
        return verifyManifest(testKey, m.version, m.url, m.sha256, m.sig);
    }

    koravent::core::PublicKey testKey{};
    Manifest good;
};

TEST_F(ManifestTest, SignatureFromOpensslVerifies) {
    EXPECT_TRUE(verify(good));
}

TEST_F(ManifestTest, TamperedOrMalformedManifestsFail) {
    struct Case {
        const char* name;
        void (*mutate)(Manifest&);
    };
    // Each case changes one thing in a copy of the good manifest, and each must fail verification.
    const Case cases[] = {
        {"version changed",
         [](Manifest& m) {
             m.version = "1.4.3";
         }},
        {"url changed",
         [](Manifest& m) {
             m.url += "x";
         }},
        {"sha256 changed",
         [](Manifest& m) {
             m.sha256[0] = 'a';
         }},
        {"signature bit flipped",
         [](Manifest& m) {
             // Replaces one base64 character with a different one, which changes the decoded
             // signature bits.
             m.sig[10] = m.sig[10] == 'A' ? 'B' : 'A';
         }},
        {"fields swapped",
         [](Manifest& m) {
             // The same three strings, in a different order.
             std::swap(m.version, m.sha256);
         }},
        {"base64 with bad character",
         [](Manifest& m) {
             m.sig[5] = '*';
         }},
        {"base64 truncated",
         [](Manifest& m) {
             // 88 characters become 84, which removes three decoded bytes.
             m.sig.resize(m.sig.size() - 4);
         }},
        {"base64 with trailing data",
         [](Manifest& m) {
             m.sig += "AAAA";
         }},
        {"base64url alphabet",
         [](Manifest& m) {
             // '+' and '/' become '-' and '_'; if the signature contains neither, one is forced in
             // so that the case always uses the other alphabet.
             for (char& c : m.sig) {
                 c = c == '+' ? '-' : c == '/' ? '_' : c;
             }
             if (m.sig.find_first_of("-_") == std::string::npos) {
                 m.sig[0] = '-';
             }
         }},
        {"empty version",
         [](Manifest& m) {
             m.version.clear();
         }},
        {"empty url",
         [](Manifest& m) {
             m.url.clear();
         }},
        {"empty sha256",
         [](Manifest& m) {
             m.sha256.clear();
         }},
        {"empty signature",
         [](Manifest& m) {
             m.sig.clear();
         }},
        {"line break in signature",
         [](Manifest& m) {
             // Index 44 splits the 88 characters in half.
             m.sig.insert(44, "\n");
         }},
    };
    for (const auto& c : cases) {
        Manifest m = good;
        c.mutate(m);
        EXPECT_FALSE(verify(m)) << c.name;
    }
}

TEST_F(ManifestTest, FieldWithLineBreakFailsEvenWhenThatTextWasSigned) {
    // "1.0\nevil" + "\n" + url ... is signed as one text, yet must not verify as fields.
    Manifest m;
    m.version = "1.0\nx";
    m.url = "https://u";
    m.sha256 = "abc";
    m.sig = opensslSign(m.version + "\n" + m.url + "\n" + m.sha256);
    EXPECT_FALSE(verify(m));
    // A trailing carriage return in url must be rejected as well, even though the signature covers
    // it.
    Manifest cr = good;
    cr.url += "\r";
    cr.sig = opensslSign(cr.version + "\n" + cr.url + "\n" + cr.sha256);
    EXPECT_FALSE(verify(cr));
}

TEST_F(ManifestTest, ExportedFunctionUsesTheReleaseKeyNotTheTestKey) {
    // A manifest signed by some other key (here the test key) is rejected by the shipped library.
    EXPECT_EQ(koravent_update_verify_manifest(good.version.c_str(), good.url.c_str(), good.sha256.c_str(),
                                              good.sig.c_str()),
              0);
}

// Rejected inputs: the empty string, only 62 characters, and a final character that is not hex.
TEST(ManifestKey, HexParsing) {
    EXPECT_TRUE(publicKeyFromHex(kTestPublicKeyHex).has_value());
    EXPECT_FALSE(publicKeyFromHex("").has_value());
    EXPECT_FALSE(publicKeyFromHex(std::string(kTestPublicKeyHex).substr(2)).has_value());
    EXPECT_FALSE(publicKeyFromHex(std::string(63, 'a') + "g").has_value());
}

} // namespace
