/*
 * Holds the pointer's image and place and draws it onto a captured picture in a way that can be
 * undone: draw() copies the covered rectangle aside before blending, and restore() writes it back,
 * so the two are called in pairs on the same picture and stride.
 */
#include "cursor_overlay.h"

#include <algorithm>
#include <cstring>

namespace koravent::media {

void CursorOverlay::updatePosition(int32_t left, int32_t top, bool isVisible) {
    isVisible_ = isVisible;
    if (isVisible) {
        left_ = left;
        top_ = top;
    }
}

void CursorOverlay::updateShape(const CursorShapeInfo& info, std::span<const uint8_t> bytes) {
    if (auto image = convertCursorShape(info, bytes)) {
        image_ = std::move(*image);
    }
}

void CursorOverlay::updateShape(CursorImage image) {
    // A shape is taken only with both sides nonzero and at least four bytes per pixel; a 32 × 32
    // image needs 4,096 bytes.
    if (image.width != 0 && image.height != 0 &&
        image.pixels.size() >= size_t{image.width} * image.height * 4) {
        image_ = std::move(image);
    }
}

void CursorOverlay::draw(std::span<uint8_t> picture, uint32_t width, uint32_t height, uint32_t stride) {
    // Cleared first so that a draw which returns early leaves restore() nothing to copy back.
    savedWidth_ = 0;
    savedHeight_ = 0;
    if (!isVisible_ || !hasShape() || width == 0 || height == 0) {
        return;
    }
    const int64_t x0 = std::max<int64_t>(left_, 0);
    const int64_t y0 = std::max<int64_t>(top_, 0);
    // Clipped in 64 bits: a shape at left -5, 32 wide, on a 1920-wide picture gives x0 0 and x1
    // 27, so 27 columns are saved.
    const int64_t x1 = std::min<int64_t>(int64_t{left_} + image_.width, width);
    const int64_t y1 = std::min<int64_t>(int64_t{top_} + image_.height, height);
    if (x0 >= x1 || y0 >= y1) {
        return;
    }
    savedLeft_ = static_cast<uint32_t>(x0);
    savedTop_ = static_cast<uint32_t>(y0);
    savedWidth_ = static_cast<uint32_t>(x1 - x0);
    savedHeight_ = static_cast<uint32_t>(y1 - y0);
    saved_.resize(size_t{savedWidth_} * savedHeight_ * 4);
    for (uint32_t row = 0; row < savedHeight_; ++row) {
        std::memcpy(saved_.data() + size_t{row} * savedWidth_ * 4,
                    picture.data() + size_t{savedTop_ + row} * stride + size_t{savedLeft_} * 4,
                    savedWidth_ * 4);
    }
    blendCursor(picture, width, height, stride, image_, left_, top_);
}

void CursorOverlay::restore(std::span<uint8_t> picture, uint32_t stride) {
    for (uint32_t row = 0; row < savedHeight_; ++row) {
        std::memcpy(picture.data() + size_t{savedTop_ + row} * stride + size_t{savedLeft_} * 4,
                    saved_.data() + size_t{row} * savedWidth_ * 4, savedWidth_ * 4);
    }
    // Zeroed so that a second restore() without a draw between does nothing.
    savedWidth_ = 0;
    savedHeight_ = 0;
}

} // namespace koravent::media
