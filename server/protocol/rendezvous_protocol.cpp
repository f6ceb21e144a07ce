/*
 * Turns Message variants into length-prefixed frames and frame bodies back into messages, checks
 * digit strings and builds the text a host signs. encode takes the type byte from the variant's
 * index, lets Encoder append the payload and then fills in the two-byte length. decodeBody
 * reverses this for a body whose length prefix is already stripped, and it rejects any payload
 * that is not consumed exactly.
 */
#include "rendezvous_protocol.h"

#include <algorithm>

namespace koravent::rendezvous {

namespace {

template <std::size_t N>
void append(std::vector<std::uint8_t>& out, const std::array<std::uint8_t, N>& bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}

void append(std::vector<std::uint8_t>& out, std::string_view text) {
    out.insert(out.end(), text.begin(), text.end());
}

// Copies exactly N bytes and advances the span past them; on a short span it returns false and
// leaves both span and out untouched.
template <std::size_t N> bool take(std::span<const std::uint8_t>& in, std::array<std::uint8_t, N>& out) {
    if (in.size() < N) {
        return false;
    }
    std::copy_n(in.begin(), N, out.begin());
    in = in.subspan(N);
    return true;
}

// Writes only the payload. Fixed-size fields carry no length of their own, and strings run to the
// end of the frame, so decodeBody can split a payload by its type alone.
struct Encoder {
    std::vector<std::uint8_t>& out;
    void operator()(const HostIdHello& m) {
        append(out, m.id);
        append(out, m.publicKey);
    }
    void operator()(const Challenge& m) { append(out, m.nonce); }
    void operator()(const HostIdProof& m) { append(out, m.signature); }
    void operator()(const HostCodeHello& m) { append(out, m.code); }
    void operator()(const Registered&) {}
    void operator()(const Refused& m) { out.push_back(static_cast<std::uint8_t>(m.reason)); }
    void operator()(const Ping&) {}
    void operator()(const Pong&) {}
    void operator()(const Incoming& m) { append(out, m.token); }
    void operator()(const DataAttach& m) { append(out, m.token); }
    void operator()(const ViewerConnect& m) { append(out, m.target); }
    void operator()(const Accepted&) {}
};

// Depends on the variant listing its alternatives in MessageType order: index 0 (HostIdHello)
// gives 1, and index 11 (Accepted) gives 12.
MessageType typeOf(const Message& message) {
    return static_cast<MessageType>(message.index() + 1);
}

std::string asText(std::span<const std::uint8_t> bytes) {
    return std::string(bytes.begin(), bytes.end());
}

} // namespace

std::vector<std::uint8_t> encode(const Message& message) {
    // The two length bytes are placeholders until the payload is known. A Ping ends as 00 01 07,
    // because the length counts the type byte. A HostIdHello counts 1 + 10 + 32 = 43, which gives
    // 00 2B.
    std::vector<std::uint8_t> out{0, 0, static_cast<std::uint8_t>(typeOf(message))};
    std::visit(Encoder{out}, message);
    const std::size_t length = out.size() - 2;
    out[0] = static_cast<std::uint8_t>(length >> 8);
    out[1] = static_cast<std::uint8_t>(length & 0xFF);
    return out;
}

std::optional<Message> decodeBody(std::span<const std::uint8_t> body) {
    if (body.empty() || body.size() > kMaxFrame) {
        return std::nullopt;
    }
    const auto type = static_cast<MessageType>(body[0]);
    std::span<const std::uint8_t> in = body.subspan(1);
    std::optional<Message> result;
    switch (type) {
    case MessageType::HostIdHello: {
        HostIdHello m;
        // The payload must be exactly the 10 ID characters plus the 32-byte key; the characters
        // are not checked as digits here.
        if (in.size() != kIdDigits + 32) {
            return std::nullopt;
        }
        m.id = asText(in.first(kIdDigits));
        in = in.subspan(kIdDigits);
        take(in, m.publicKey);
        result = m;
        break;
    }
    case MessageType::Challenge: {
        Challenge m;
        result = take(in, m.nonce) ? std::optional<Message>(m) : std::nullopt;
        break;
    }
    case MessageType::HostIdProof: {
        HostIdProof m;
        result = take(in, m.signature) ? std::optional<Message>(m) : std::nullopt;
        break;
    }
    // Takes every remaining byte as the text, including none; neither length nor digits are
    // checked here.
    case MessageType::HostCodeHello:
        result = HostCodeHello{asText(in)};
        in = {};
        break;
    case MessageType::Refused:
        if (in.size() != 1) {
            return std::nullopt;
        }
        result = Refused{static_cast<RefuseReason>(in[0])};
        in = {};
        break;
    // Types without a payload succeed here, and the trailing-bytes check below rejects them if any
    // payload was sent.
    case MessageType::Registered:
        result = Registered{};
        break;
    case MessageType::Ping:
        result = Ping{};
        break;
    case MessageType::Pong:
        result = Pong{};
        break;
    case MessageType::Accepted:
        result = Accepted{};
        break;
    case MessageType::Incoming: {
        Incoming m;
        result = take(in, m.token) ? std::optional<Message>(m) : std::nullopt;
        break;
    }
    case MessageType::DataAttach: {
        DataAttach m;
        result = take(in, m.token) ? std::optional<Message>(m) : std::nullopt;
        break;
    }
    case MessageType::ViewerConnect:
        result = ViewerConnect{asText(in)};
        in = {};
        break;
    default:
        return std::nullopt;
    }
    // This also catches a fixed-size field followed by extra bytes, for example a 17-byte Incoming
    // payload.
    if (!result || !in.empty()) {
        return std::nullopt; // trailing bytes make a frame malformed
    }
    return result;
}

bool isDigits(std::string_view text, std::size_t count) {
    return text.size() == count &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Requires 10 digits that do not start with 0; isSupportCode accepts a leading 0.
bool isDeviceId(std::string_view text) {
    return isDigits(text, kIdDigits) && text[0] != '0';
}

bool isSupportCode(std::string_view text) {
    return isDigits(text, kCodeDigits);
}

// Plain concatenation with no separators: 22 bytes of domain text, the 32-byte nonce, the ID text
// and the 32-byte key, which is 96 bytes for a 10-digit ID.
std::vector<std::uint8_t> proofMessage(const Nonce& nonce, std::string_view id, const PublicKey& publicKey) {
    std::vector<std::uint8_t> out;
    append(out, kProofDomain);
    append(out, nonce);
    append(out, id);
    append(out, publicKey);
    return out;
}

// Refused frames can carry any byte value, and any value outside the listed reasons falls through
// to "unknown".
const char* describe(RefuseReason reason) {
    switch (reason) {
    case RefuseReason::BadProof:
        return "bad proof";
    case RefuseReason::IdBoundToOtherKey:
        return "id bound to another key";
    case RefuseReason::CodeInUse:
        return "code in use";
    case RefuseReason::Malformed:
        return "malformed";
    case RefuseReason::ServerFull:
        return "server full";
    case RefuseReason::RateLimited:
        return "rate limited";
    case RefuseReason::UnknownTarget:
        return "unknown target";
    case RefuseReason::TargetBusy:
        return "target busy";
    case RefuseReason::HostUnavailable:
        return "host unavailable";
    }
    return "unknown";
}

} // namespace koravent::rendezvous
