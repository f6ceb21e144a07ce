/*
 * Clamps viewer caps and derives the encoded size by integer scaling against the longer side.
 */
#include "video_limits.h"

#include <algorithm>

namespace koravent::media {

ViewerCaps clampViewerCaps(uint32_t maxDimension, uint32_t bitrate) {
    ViewerCaps caps;
    caps.maxDimension = std::clamp(maxDimension, kMinCapsDimension, kMaxCapsDimension);
    caps.bitrate = bitrate == 0 ? 0 : std::clamp(bitrate, kMinCapsBitrate, kMaxCapsBitrate);
    return caps;
}

uint32_t effectiveBitrate(uint32_t capsBitrate) {
    return capsBitrate == 0 ? kDefaultBitrate : capsBitrate;
}

PictureSize evenSize(uint32_t width, uint32_t height) {
    return {width & ~1U, height & ~1U};
}

PictureSize outputSize(PictureSize source, uint32_t limitDimension) {
    // 64-bit arithmetic keeps side × limit from overflowing; 2560×1440 with limit 1280 gives
    // 1280×720.
    const uint64_t limit = limitDimension == 0 ? kDefaultLimitDimension : limitDimension;
    const uint64_t longer = std::max(source.width, source.height);
    if (longer <= limit) {
        return source;
    }
    // Exact integer truncation of side × limit ÷ longer (a double product can land just below).
    const auto scaled = evenSize(static_cast<uint32_t>(source.width * limit / longer),
                                 static_cast<uint32_t>(source.height * limit / longer));
    // A very thin source, such as 4000×2 at limit 1280, scales to a zero height, so the source
    // size is kept.
    if (scaled.width == 0 || scaled.height == 0) {
        return source;
    }
    return scaled;
}

} // namespace koravent::media
