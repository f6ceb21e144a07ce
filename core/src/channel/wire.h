// Record types, sizes and limits of the session protocol, in one place.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace koravent::core::channel {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// Noise transport messages carry a 2-byte big-endian length.
constexpr std::size_t kMaxNoiseMessage = 65535;
constexpr std::size_t kTagLen = 16;
constexpr std::size_t kMaxPlaintext = kMaxNoiseMessage - kTagLen;
// Each plaintext is one record fragment: a type byte, then part of the payload.
constexpr std::size_t kMaxFragmentPayload = kMaxPlaintext - 1;
constexpr std::uint8_t kMoreFragmentsBit = 0x80;

enum class RecordType : std::uint8_t {
    Invalid = 0,
    KeepAlive = 0x01,
    Goodbye = 0x02,
    IdentityProof = 0x03,
    AuthRequest = 0x04,
    AuthResult = 0x05,
    MonitorCount = 0x06,
    ViewerCaps = 0x07,
    SelectMonitor = 0x08,
    ReceiverRate = 0x09,
    KeyframeRequest = 0x0a,
    RemoteCommand = 0x0b,
    MouseMove = 0x10,
    MouseButton = 0x11,
    Scroll = 0x12,
    Key = 0x13,
    TextInput = 0x14,
    VideoFrame = 0x20,
    Clipboard = 0x30,
    Chat = 0x31,
    // Files: offer, chunk and end travel in one ordered queue; acks return credit to the sender.
    FileOffer = 0x40,
    FileChunk = 0x41,
    FileEnd = 0x42,
    FileAck = 0x43,
    TunnelOpen = 0x50,
    TunnelData = 0x51,
    TunnelClose = 0x52,
    TunnelAck = 0x53,
    Audio = 0x60,
};

struct Record {
    RecordType type = RecordType::Invalid;
    Bytes payload;
};

enum class Direction { HostToViewer, ViewerToHost };

struct RecordLimits {
    bool isAccepted = false;
    std::size_t minPayload = 0;
    std::size_t maxPayload = 0;
};

// What a receiver accepts; anything else ends the session.
RecordLimits limitsFor(RecordType type, Direction direction);

constexpr std::size_t kIdentityProofSize = 32 + 64;
constexpr std::size_t kMaxAuthRequest = 4096;
constexpr std::size_t kMaxTextInput = 64 * 1024;
constexpr std::size_t kMaxVideoFrame = 8u * 1024u * 1024u;
// Video payload: one flag byte (bit 0 = key frame), then the access unit.
constexpr std::size_t kVideoHeader = 1;
constexpr std::size_t kMaxClipboard = 1024 * 1024;
constexpr std::size_t kMaxChat = 64 * 1024;
constexpr std::size_t kMaxFileName = 4096;
// Offer: id, size (two u32), name. Chunk and tunnel data fit one fragment (id, then the bytes), so
// records of one type from different transfers or connections never interleave mid-record.
constexpr std::size_t kFileOfferHeader = 12;
constexpr std::size_t kIdHeader = 4;
constexpr std::size_t kMaxBulkData = kMaxFragmentPayload - kIdHeader;
constexpr std::size_t kMaxTunnelHost = 255;
// Tunnel open: id, port (u32), host name.
constexpr std::size_t kTunnelOpenHeader = 8;
constexpr std::size_t kMaxAudioPacket = 4096;

// Big-endian field helpers; reading past the end yields nullopt.
class ByteWriter {
public:
    ByteWriter& u8(std::uint8_t v);
    ByteWriter& u32(std::uint32_t v);
    ByteWriter& i32(std::int32_t v) { return u32(static_cast<std::uint32_t>(v)); }
    ByteWriter& f64(double v);
    ByteWriter& bytes(ByteView v);
    Bytes take() { return std::move(out_); }

private:
    Bytes out_;
};

class ByteReader {
public:
    explicit ByteReader(ByteView in) : in_(in) {}
    std::optional<std::uint8_t> u8();
    std::optional<std::uint32_t> u32();
    std::optional<std::int32_t> i32();
    std::optional<double> f64();
    ByteView rest() const { return in_.subspan(pos_); }
    bool atEnd() const { return pos_ == in_.size(); }

private:
    ByteView in_;
    std::size_t pos_ = 0;
};

} // namespace koravent::core::channel
