// Annex B access units: finding NAL units, and making every key frame carry SPS and PPS in front.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace koravent::media {

inline constexpr uint8_t kNalSps = 7;
inline constexpr uint8_t kNalPps = 8;

// One NAL unit: its bytes after the start code, up to the next start code or the end.
struct NalUnit {
    std::span<const uint8_t> bytes;
    uint8_t type() const { return bytes.empty() ? 0 : bytes[0] & 0x1F; }
};

// Units start after 00 00 01 or 00 00 00 01.
std::vector<NalUnit> scanNalUnits(std::span<const uint8_t> accessUnit);

// Keeps the latest SPS/PPS and puts them in front of key frames that lack them.
class KeyframeHeaders {
public:
    enum class Outcome { AsIs, HeaderPrepended, MissingHeader };

    // The header the encoder states out of band (extradata), used while none was seen in-band.
    void setFallbackHeader(std::span<const uint8_t> header);

    // The bytes to send for one access unit (valid until the next call).
    std::span<const uint8_t> prepare(std::span<const uint8_t> accessUnit, bool keyframe, Outcome& outcome);

    const std::vector<uint8_t>& header() const { return header_; }

private:
    std::vector<uint8_t> header_;
    std::vector<uint8_t> assembly_;
};

} // namespace koravent::media
