// Keeps the pointer's shape and place and blends it onto each picture before conversion. Lives as
// long as its pipeline; used by the capture thread only.
#pragma once

#include "cursor_shape.h"

#include <cstdint>
#include <span>
#include <vector>

namespace koravent::media {

class CursorOverlay {
public:
    // left/top: the shape's top-left corner on the captured monitor (position − hotspot − origin).
    // An invisible pointer keeps its last place.
    void updatePosition(int32_t left, int32_t top, bool isVisible);
    // A shape that cannot be converted leaves the previous one in use.
    void updateShape(const CursorShapeInfo& info, std::span<const uint8_t> bytes);
    void updateShape(CursorImage image);

    // Blends the pointer onto the BGRA picture, keeping what it covers so that restore() can put it
    // back (the picture is the grabber's, shared with the next pass).
    void draw(std::span<uint8_t> picture, uint32_t width, uint32_t height, uint32_t stride);
    void restore(std::span<uint8_t> picture, uint32_t stride);

    bool hasShape() const { return image_.width != 0; }
    bool isVisible() const { return isVisible_; }

private:
    CursorImage image_;
    bool isVisible_ = false;
    int32_t left_ = 0;
    int32_t top_ = 0;
    // Pixels under the last drawn pointer: rows of savedWidth_ × 4 bytes from (savedLeft_, savedTop_).
    std::vector<uint8_t> saved_;
    uint32_t savedLeft_ = 0;
    uint32_t savedTop_ = 0;
    uint32_t savedWidth_ = 0;
    uint32_t savedHeight_ = 0;
};

} // namespace koravent::media
