// Pointer shapes turned into premultiplied BGRA images, and their blending onto a BGRA picture.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace koravent::media {

enum class CursorShapeType : uint32_t { Monochrome = 1, Color = 2, MaskedColor = 4 };

struct CursorShapeInfo {
    uint32_t type = 0;
    uint32_t width = 0;
    uint32_t height = 0; // monochrome: AND rows then XOR rows, so twice the pointer's height
    uint32_t pitch = 0;  // bytes per source row
};

// Premultiplied BGRA, width × height, rows packed.
struct CursorImage {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> pixels;
};

// None for an unknown type, bytes shorter than pitch × height, a too-short pitch or a monochrome shape
// lower than 2 rows.
std::optional<CursorImage> convertCursorShape(const CursorShapeInfo& info, std::span<const uint8_t> bytes);

// Draws image with its top-left corner at (left, top) onto a BGRA picture: dst = src + dst × (1 − a).
// Clipped at the picture's edges.
void blendCursor(std::span<uint8_t> picture, uint32_t width, uint32_t height, uint32_t stride,
                 const CursorImage& image, int32_t left, int32_t top);

} // namespace koravent::media
