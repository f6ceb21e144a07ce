/*
 * Turns raw pointer-shape bytes into packed premultiplied BGRA images and composites them onto a
 * BGRA picture. convertCursorShape checks the sizes for the declared type. It sends monochrome
 * shapes, whose buffer holds an AND mask above an XOR mask, to convertMonochrome, and both colour
 * types to convertColor. blendCursor then draws the result clipped to the picture.
 */
#include "cursor_shape.h"

#include <algorithm>
#include <array>

namespace koravent::media {

namespace {

// Bits are read most significant first: pixel 0 is bit 7 of byte 0, and pixel 9 is bit 6 of byte
// 1.
bool bitAt(std::span<const uint8_t> row, uint32_t x) {
    return ((row[x / 8] >> (7 - x % 8)) & 1U) != 0;
}

CursorImage convertMonochrome(const CursorShapeInfo& info, std::span<const uint8_t> bytes) {
    CursorImage image{info.width, info.height / 2, {}};
    image.pixels.resize(size_t{image.width} * image.height * 4);
    for (uint32_t y = 0; y < image.height; ++y) {
        const auto andRow = bytes.subspan(size_t{y} * info.pitch, info.pitch);
        const auto xorRow = bytes.subspan(size_t{y + image.height} * info.pitch, info.pitch);
        for (uint32_t x = 0; x < image.width; ++x) {
            std::array<uint8_t, 4> bgra{};
            const bool andBit = bitAt(andRow, x);
            const bool xorBit = bitAt(xorRow, x);
            // AND 0 gives opaque black or white according to the XOR bit; AND 1 with XOR 0 stays
            // all zero, which is transparent in premultiplied form.
            if (!andBit) {
                const uint8_t level = xorBit ? 255 : 0;
                bgra = {level, level, level, 255};
            } else if (xorBit) {
                bgra = {128, 128, 128, 255}; // screen inversion cannot be shown: mid grey
            }
            std::copy(bgra.begin(), bgra.end(), image.pixels.begin() + (size_t{y} * image.width + x) * 4);
        }
    }
    return image;
}

CursorImage convertColor(const CursorShapeInfo& info, std::span<const uint8_t> bytes, bool opaque) {
    CursorImage image{info.width, info.height, {}};
    image.pixels.resize(size_t{image.width} * image.height * 4);
    for (uint32_t y = 0; y < image.height; ++y) {
        const auto* source = bytes.data() + size_t{y} * info.pitch;
        auto* target = image.pixels.data() + size_t{y} * image.width * 4;
        // Only width × 4 bytes are copied, so any padding in a wider pitch is dropped.
        std::copy(source, source + size_t{image.width} * 4, target);
        // Set for MaskedColor: its alpha bytes become 255 while the colour bytes are kept as they
        // are.
        if (opaque) {
            for (uint32_t x = 0; x < image.width; ++x) {
                target[x * 4 + 3] = 255;
            }
        }
    }
    return image;
}

} // namespace

std::optional<CursorImage> convertCursorShape(const CursorShapeInfo& info, std::span<const uint8_t> bytes) {
    if (info.width == 0 || info.height == 0 || bytes.size() < size_t{info.pitch} * info.height) {
        return std::nullopt;
    }
    switch (static_cast<CursorShapeType>(info.type)) {
    case CursorShapeType::Monochrome:
        // A monochrome row must hold width bits rounded up to bytes; width 20 needs pitch 3.
        if (info.height < 2 || info.pitch < (info.width + 7) / 8) {
            return std::nullopt;
        }
        return convertMonochrome(info, bytes);
    case CursorShapeType::Color:
    case CursorShapeType::MaskedColor:
        if (info.pitch < size_t{info.width} * 4) {
            return std::nullopt;
        }
        return convertColor(info, bytes, info.type == static_cast<uint32_t>(CursorShapeType::MaskedColor));
    }
    return std::nullopt;
}

void blendCursor(std::span<uint8_t> picture, uint32_t width, uint32_t height, uint32_t stride,
                 const CursorImage& image, int32_t left, int32_t top) {
    const int64_t x0 = std::max<int64_t>(left, 0);
    const int64_t y0 = std::max<int64_t>(top, 0);
    const int64_t x1 = std::min<int64_t>(int64_t{left} + image.width, width);
    const int64_t y1 = std::min<int64_t>(int64_t{top} + image.height, height);
    // int64 keeps left + width from overflowing; an empty clip rectangle or a buffer shorter than
    // stride × height draws nothing.
    if (x0 >= x1 || y0 >= y1 || picture.size() < size_t{stride} * height) {
        return;
    }
    for (int64_t y = y0; y < y1; ++y) {
        const uint8_t* source = image.pixels.data() + ((y - top) * image.width + (x0 - left)) * 4;
        uint8_t* target = picture.data() + y * stride + x0 * 4;
        for (int64_t x = x0; x < x1; ++x, source += 4, target += 4) {
            const uint32_t inverse = 255U - source[3];
            for (int c = 0; c < 3; ++c) {
                // Rounded (dst × (255 − a) + 127) / 255, clamped at 255. With src 100, a 128 and
                // dst 200: 200 × 127 + 127 = 25527, / 255 = 100, so the result is 200. The
                // target's alpha byte is left as it was.
                const uint32_t value = source[c] + (target[c] * inverse + 127) / 255;
                target[c] = static_cast<uint8_t>(std::min(value, 255U));
            }
        }
    }
}

} // namespace koravent::media
