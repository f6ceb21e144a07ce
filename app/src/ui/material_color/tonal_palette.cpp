#include "tonal_palette.h"

#include "color_utils.h"

namespace koravent::material::detail {

namespace {

uint32_t averageArgb(uint32_t argb1, uint32_t argb2) {
    const auto channel = [&](int shift) {
        const double a = (argb1 >> shift) & 0xFF;
        const double b = (argb2 >> shift) & 0xFF;
        return static_cast<int>(jsRound((a + b) / 2));
    };
    return argbFromRgb(channel(16), channel(8), channel(0));
}

} // namespace

uint32_t TonalPalette::tone(double tone) const {
    // The package makes yellow T99 as the mean of T98 and T100.
    if (tone == 99 && Hct::isYellow(hue_)) {
        return averageArgb(this->tone(98), this->tone(100));
    }
    return Hct::from(hue_, chroma_, tone).toInt();
}

} // namespace koravent::material::detail
