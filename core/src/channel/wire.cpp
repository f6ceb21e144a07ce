/*
 * Holds the per-type acceptance table and the big-endian field codecs. limitsFor takes a record
 * type and the direction it arrived from, and tells whether a receiver takes it and the allowed
 * total payload size. Types a side must never receive get kRefused, whose isAccepted is false.
 * ByteWriter appends fields to a growing buffer, and ByteReader walks a view with a cursor,
 * returning nullopt instead of reading past the end.
 */
#include "channel/wire.h"

#include <bit>
#include <cstring>

namespace koravent::core::channel {

namespace {
// Limits are inclusive totals over all fragments of a record, and equal min and max mean a fixed
// size.
constexpr RecordLimits accept(std::size_t minPayload, std::size_t maxPayload) {
    return {true, minPayload, maxPayload};
}
constexpr RecordLimits kRefused{};
} // namespace

RecordLimits limitsFor(RecordType type, Direction direction) {
    // direction is where the record came from, so fromHost is true on the viewer's side.
    const bool fromHost = direction == Direction::HostToViewer;
    switch (type) {
    case RecordType::KeepAlive:
    case RecordType::Goodbye:
        // These are signal records and must carry no payload.
        return accept(0, 0);
    case RecordType::IdentityProof:
        return accept(kIdentityProofSize, kIdentityProofSize);
    case RecordType::AuthRequest:
        return fromHost ? kRefused : accept(0, kMaxAuthRequest);
    case RecordType::AuthResult:
        return fromHost ? accept(5, 5) : kRefused;
    case RecordType::MonitorCount:
        return fromHost ? accept(4, 4) : kRefused;
    case RecordType::ViewerCaps:
        return fromHost ? kRefused : accept(8, 8);
    case RecordType::SelectMonitor:
    case RecordType::ReceiverRate:
    case RecordType::RemoteCommand:
        return fromHost ? kRefused : accept(4, 4);
    case RecordType::KeyframeRequest:
        return fromHost ? kRefused : accept(0, 0);
    case RecordType::MouseMove:
    case RecordType::Scroll:
        return fromHost ? kRefused : accept(16, 16);
    case RecordType::MouseButton:
    case RecordType::Key:
        return fromHost ? kRefused : accept(5, 5);
    case RecordType::TextInput:
        return fromHost ? kRefused : accept(0, kMaxTextInput);
    case RecordType::VideoFrame:
        // Requires the flag byte plus at least one byte of access unit.
        return fromHost ? accept(kVideoHeader + 1, kVideoHeader + kMaxVideoFrame) : kRefused;
    case RecordType::Clipboard:
        return accept(0, kMaxClipboard);
    case RecordType::Chat:
        return accept(0, kMaxChat);
    case RecordType::FileOffer:
        return accept(kFileOfferHeader, kFileOfferHeader + kMaxFileName);
    case RecordType::FileChunk:
    case RecordType::TunnelData:
        // kMaxBulkData plus the 4-byte id equals kMaxFragmentPayload, so each of these records
        // fits in one fragment.
        return accept(kIdHeader, kIdHeader + kMaxBulkData);
    case RecordType::FileEnd:
    case RecordType::FileAck:
    case RecordType::TunnelClose:
        return accept(4, 4);
    case RecordType::TunnelAck:
        return accept(8, 8);
    case RecordType::TunnelOpen:
        return fromHost ? kRefused : accept(kTunnelOpenHeader + 1, kTunnelOpenHeader + kMaxTunnelHost);
    case RecordType::Audio:
        return fromHost ? accept(1, kMaxAudioPacket) : kRefused;
    // Invalid, and any value outside the enum, ends at kRefused.
    case RecordType::Invalid:
        break;
    }
    return kRefused;
}

ByteWriter& ByteWriter::u8(std::uint8_t v) {
    out_.push_back(v);
    return *this;
}

ByteWriter& ByteWriter::u32(std::uint32_t v) {
    // Example: 0x01020304 appends 01 02 03 04.
    for (int shift = 24; shift >= 0; shift -= 8) {
        out_.push_back(static_cast<std::uint8_t>(v >> shift));
    }
    return *this;
}

ByteWriter& ByteWriter::f64(double v) {
    // Writes the bit pattern as two u32 halves, high half first, which ByteReader::f64 reassembles
    // to the same value.
    const auto bits = std::bit_cast<std::uint64_t>(v);
    u32(static_cast<std::uint32_t>(bits >> 32));
    return u32(static_cast<std::uint32_t>(bits));
}

ByteWriter& ByteWriter::bytes(ByteView v) {
    out_.insert(out_.end(), v.begin(), v.end());
    return *this;
}

std::optional<std::uint8_t> ByteReader::u8() {
    // pos_ never exceeds in_.size(), so the subtraction cannot wrap. On failure, pos_ is left as
    // it was.
    if (in_.size() - pos_ < 1) {
        return std::nullopt;
    }
    return in_[pos_++];
}

std::optional<std::uint32_t> ByteReader::u32() {
    if (in_.size() - pos_ < 4) {
        return std::nullopt;
    }
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
        v = (v << 8) | in_[pos_++];
    }
    return v;
}

std::optional<std::int32_t> ByteReader::i32() {
    const auto v = u32();
    // The bits are reinterpreted, so 0xFFFFFFFF reads as -1.
    return v ? std::optional<std::int32_t>(static_cast<std::int32_t>(*v)) : std::nullopt;
}

std::optional<double> ByteReader::f64() {
    // If hi succeeds and lo fails, the four bytes of hi stay consumed.
    const auto hi = u32();
    const auto lo = u32();
    if (!hi || !lo) {
        return std::nullopt;
    }
    return std::bit_cast<double>((std::uint64_t{*hi} << 32) | *lo);
}

} // namespace koravent::core::channel
