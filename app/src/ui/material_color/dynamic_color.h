#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "hct.h"
#include "tonal_palette.h"

namespace koravent::material::detail {

// Inputs every dynamic colour is resolved against.
struct DynamicScheme {
    Hct sourceColorHct;
    bool isDark;
    double contrastLevel; // -1 (reduced) .. 0 (standard) .. 1 (high)
    TonalPalette primaryPalette;
    TonalPalette secondaryPalette;
    TonalPalette tertiaryPalette;
    TonalPalette neutralPalette;
    TonalPalette neutralVariantPalette;
    TonalPalette errorPalette;
};

// Contrast ratio (or tone) wanted at contrast levels -1, 0, 0.5 and 1; linear in between.
struct ContrastCurve {
    double low;
    double normal;
    double medium;
    double high;

    double get(double contrastLevel) const;
};

enum class TonePolarity { Darker, Lighter, Nearer, Farther };

struct ToneDeltaPair;

// A colour role: a palette plus a tone rule, optionally nudged for contrast against a
// background and kept a tone distance away from a partner role.
struct DynamicColor {
    using PaletteMember = TonalPalette DynamicScheme::*;
    using ToneFn = double (*)(const DynamicScheme&);
    using BackgroundFn = DynamicColor (*)(const DynamicScheme&);
    using PairFn = ToneDeltaPair (*)(const DynamicScheme&);

    std::string_view name;
    PaletteMember palette;
    ToneFn tone;
    bool isBackground = false;
    BackgroundFn background = nullptr;
    std::optional<ContrastCurve> contrastCurve = std::nullopt;
    PairFn toneDeltaPair = nullptr;

    double getTone(const DynamicScheme& scheme) const;
    uint32_t getArgb(const DynamicScheme& scheme) const;

    // Tone on `bgTone` closest to `ratio` contrast, preferring the lighter side on dark tones.
    static double foregroundTone(double bgTone, double ratio);
    static bool tonePrefersLightForeground(double tone);
};

struct ToneDeltaPair {
    DynamicColor roleA;
    DynamicColor roleB;
    double delta;
    TonePolarity polarity; // describes roleA relative to roleB
    bool stayTogether;
};

} // namespace koravent::material::detail
