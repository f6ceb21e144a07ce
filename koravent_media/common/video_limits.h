// Viewer wishes after clamping, and the encoded picture size that follows from them.
#pragma once

#include <cstdint>

namespace koravent::media {

inline constexpr uint32_t kMinCapsDimension = 320;
inline constexpr uint32_t kMaxCapsDimension = 3840;
inline constexpr uint32_t kMinCapsBitrate = 1'000'000;
inline constexpr uint32_t kMaxCapsBitrate = 40'000'000;
// Used while the viewer has sent no caps.
inline constexpr uint32_t kDefaultLimitDimension = 1280;
inline constexpr uint32_t kDefaultBitrate = 4'000'000;

struct ViewerCaps {
    uint32_t maxDimension = 0;
    uint32_t bitrate = 0; // bit/s; 0 = the viewer sets no limit
    bool operator==(const ViewerCaps&) const = default;
};

// Dimension to 320..3840; a bitrate of 0 stays 0, any other to 1,000,000..40,000,000.
ViewerCaps clampViewerCaps(uint32_t maxDimension, uint32_t bitrate);

// The caps bitrate, or the default when the viewer sent none.
uint32_t effectiveBitrate(uint32_t capsBitrate);

struct PictureSize {
    uint32_t width = 0;
    uint32_t height = 0;
    bool operator==(const PictureSize&) const = default;
};

// Even source size scaled to fit limitDimension (0 = the default limit) on its longer side, both sides
// truncated and made even; the source size when the result would have a zero side.
PictureSize outputSize(PictureSize source, uint32_t limitDimension);

// Rounds both sides down to even numbers.
PictureSize evenSize(uint32_t width, uint32_t height);

} // namespace koravent::media
