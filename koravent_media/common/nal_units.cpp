/*
 * Splits Annex B access units into NAL units and keeps key frames decodable on their own.
 * scanNalUnits returns spans into the caller's bytes. KeyframeHeaders::prepare scans each key
 * frame and stores the latest SPS/PPS seen together. When a key frame has no SPS, it copies the
 * stored header and the frame into one reused buffer.
 */
#include "nal_units.h"

#include <array>

namespace koravent::media {

namespace {

constexpr std::array<uint8_t, 4> kStartCode{0, 0, 0, 1};

// Offset just after the next start code at or after from, or size when none.
size_t nextUnitStart(std::span<const uint8_t> bytes, size_t from, size_t& codeStart) {
    for (size_t i = from; i + 3 <= bytes.size(); ++i) {
        if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1) {
            // A zero before 00 00 01 counts as part of a four-byte code only at or after from, so
            // codeStart never lies before the unit it ends.
            codeStart = (i > 0 && bytes[i - 1] == 0 && i - 1 >= from) ? i - 1 : i;
            return i + 3;
        }
    }
    codeStart = bytes.size();
    return bytes.size();
}

} // namespace

std::vector<NalUnit> scanNalUnits(std::span<const uint8_t> accessUnit) {
    std::vector<NalUnit> units;
    size_t codeStart = 0;
    // Bytes before the first start code are skipped.
    size_t start = nextUnitStart(accessUnit, 0, codeStart);
    while (start < accessUnit.size()) {
        size_t nextCode = 0;
        const size_t next = nextUnitStart(accessUnit, start, nextCode);
        units.push_back({accessUnit.subspan(start, nextCode - start)});
        start = next;
    }
    return units;
}

void KeyframeHeaders::setFallbackHeader(std::span<const uint8_t> header) {
    if (header_.empty()) {
        header_.assign(header.begin(), header.end());
    }
}

std::span<const uint8_t> KeyframeHeaders::prepare(std::span<const uint8_t> accessUnit, bool keyframe,
                                                  Outcome& outcome) {
    outcome = Outcome::AsIs;
    if (!keyframe) {
        return accessUnit;
    }
    const auto units = scanNalUnits(accessUnit);
    bool hasSps = false;
    bool hasPps = false;
    std::vector<uint8_t> collected;
    for (const auto& unit : units) {
        if (unit.type() == kNalSps || unit.type() == kNalPps) {
            (unit.type() == kNalSps ? hasSps : hasPps) = true;
            collected.insert(collected.end(), kStartCode.begin(), kStartCode.end());
            collected.insert(collected.end(), unit.bytes.begin(), unit.bytes.end());
        }
    }
    if (hasSps) {
        if (hasPps) {
            // Only a complete pair replaces the stored header; a key frame with an SPS but no PPS
            // still goes out unchanged.
            header_ = std::move(collected);
        }
        return accessUnit;
    }
    if (header_.empty()) {
        outcome = Outcome::MissingHeader;
        return accessUnit;
    }
    assembly_.assign(header_.begin(), header_.end());
    assembly_.insert(assembly_.end(), accessUnit.begin(), accessUnit.end());
    outcome = Outcome::HeaderPrepended;
    return assembly_;
}

} // namespace koravent::media
