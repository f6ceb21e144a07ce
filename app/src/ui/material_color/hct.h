#pragma once

#include <cstdint>

namespace koravent::material::detail {

// Hue and chroma from CAM16, tone from L*. Always backed by a real sRGB colour.
class Hct {
public:
    static Hct from(double hue, double chroma, double tone);
    static Hct fromInt(uint32_t argb);

    double hue() const { return hue_; }
    double chroma() const { return chroma_; }
    double tone() const { return tone_; }
    uint32_t toInt() const { return argb_; }

    static bool isYellow(double hue) { return hue >= 105 && hue < 125; }

private:
    explicit Hct(uint32_t argb);

    double hue_;
    double chroma_;
    double tone_;
    uint32_t argb_;
};

// sRGB colour with the given hue and tone and a chroma as close as possible to the request.
uint32_t solveToInt(double hueDegrees, double chroma, double lstar);

} // namespace koravent::material::detail
