#pragma once

#include <cstdint>

#include "hct.h"

namespace koravent::material::detail {

// All tones of one hue and chroma. The package's key colour is not needed here.
class TonalPalette {
public:
    static TonalPalette fromHueAndChroma(double hue, double chroma) { return TonalPalette(hue, chroma); }

    double hue() const { return hue_; }
    double chroma() const { return chroma_; }

    uint32_t tone(double tone) const;
    Hct getHct(double tone) const { return Hct::fromInt(this->tone(tone)); }

private:
    TonalPalette(double hue, double chroma) : hue_(hue), chroma_(chroma) {}

    double hue_;
    double chroma_;
};

} // namespace koravent::material::detail
