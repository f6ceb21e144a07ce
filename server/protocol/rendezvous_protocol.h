// The rendezvous protocol between hosts, viewers and koravent-rendezvous (TCP, default port 47900).
//
// Every message is a frame: a 2-byte big-endian length (type byte + payload, at most kMaxFrame), the
// type byte, then the payload. A connection's first frame says what it is:
// - a host's control connection: HostIdHello (proved with Challenge/HostIdProof) or HostCodeHello,
//   answered Registered or Refused; afterwards Ping/Pong both ways and Incoming per viewer;
// - a host's data connection for one viewer: DataAttach with the Incoming token;
// - a viewer: ViewerConnect, answered Accepted or Refused. After Accepted, and after DataAttach, the
//   connection carries the end-to-end session bytes unchanged.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace koravent::rendezvous {

constexpr std::uint16_t kDefaultPort = 47900;
constexpr std::size_t kMaxFrame = 512;
constexpr std::size_t kIdDigits = 10;
constexpr std::size_t kCodeDigits = 9;
constexpr std::string_view kProofDomain = "koravent-rendezvous-v1";

using PublicKey = std::array<std::uint8_t, 32>;
using Nonce = std::array<std::uint8_t, 32>;
using Signature = std::array<std::uint8_t, 64>;
using Token = std::array<std::uint8_t, 16>;

enum class MessageType : std::uint8_t {
    HostIdHello = 1,
    Challenge = 2,
    HostIdProof = 3,
    HostCodeHello = 4,
    Registered = 5,
    Refused = 6,
    Ping = 7,
    Pong = 8,
    Incoming = 9,
    DataAttach = 10,
    ViewerConnect = 11,
    Accepted = 12,
};

enum class RefuseReason : std::uint8_t {
    BadProof = 1,
    IdBoundToOtherKey = 2,
    CodeInUse = 3,
    Malformed = 4,
    ServerFull = 5,
    RateLimited = 6,
    UnknownTarget = 7,
    TargetBusy = 8,
    HostUnavailable = 9,
};

struct HostIdHello {
    std::string id;
    PublicKey publicKey{};
};
struct Challenge {
    Nonce nonce{};
};
struct HostIdProof {
    Signature signature{};
};
struct HostCodeHello {
    std::string code;
};
struct Registered {};
struct Refused {
    RefuseReason reason = RefuseReason::Malformed;
};
struct Ping {};
struct Pong {};
struct Incoming {
    Token token{};
};
struct DataAttach {
    Token token{};
};
struct ViewerConnect {
    std::string target;
};
struct Accepted {};

using Message = std::variant<HostIdHello, Challenge, HostIdProof, HostCodeHello, Registered, Refused, Ping,
                             Pong, Incoming, DataAttach, ViewerConnect, Accepted>;

// The whole frame, length prefix included.
std::vector<std::uint8_t> encode(const Message& message);
// Decodes the frame body (type byte + payload, without the length prefix); nullopt when malformed.
std::optional<Message> decodeBody(std::span<const std::uint8_t> body);

bool isDigits(std::string_view text, std::size_t count);
bool isDeviceId(std::string_view text);
bool isSupportCode(std::string_view text);

// The text a host signs to prove it holds the key of the ID it registers.
std::vector<std::uint8_t> proofMessage(const Nonce& nonce, std::string_view id, const PublicKey& publicKey);

const char* describe(RefuseReason reason);

} // namespace koravent::rendezvous
