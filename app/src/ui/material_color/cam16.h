#pragma once

#include <array>
#include <cstdint>

namespace koravent::material::detail {

// CAM16 viewing conditions; only the package's default ones are used.
struct ViewingConditions {
    double n, aw, nbb, ncb, c, nc;
    std::array<double, 3> rgbD;
    double fl, fLRoot, z;

    // sRGB-like: D65 white, 200/pi * Y(L*=50)/100 lux, L*=50 background, average surround.
    static const ViewingConditions& standard();
};

struct Cam16 {
    double hue, chroma, j, q, m, s, jstar, astar, bstar;

    static Cam16 fromInt(uint32_t argb);
};

} // namespace koravent::material::detail
