#pragma once

#include <cstdint>

// Material 3 dynamic colour: tonal-spot schemes at standard contrast, ported from
// the material-color-utilities TypeScript package (reference: app/tests/material_color/gen).
namespace koravent::material {

// All colours are 0xAARRGGBB with alpha 0xFF.
struct ColorScheme {
    uint32_t primary, onPrimary, primaryContainer, onPrimaryContainer, inversePrimary;
    uint32_t secondary, onSecondary, secondaryContainer, onSecondaryContainer;
    uint32_t tertiary, onTertiary, tertiaryContainer, onTertiaryContainer;
    uint32_t error, onError, errorContainer, onErrorContainer;
    uint32_t background, onBackground, surface, onSurface, surfaceVariant, onSurfaceVariant;
    uint32_t inverseSurface, inverseOnSurface, outline, outlineVariant, shadow, scrim, surfaceTint;
    uint32_t surfaceDim, surfaceBright, surfaceContainerLowest, surfaceContainerLow, surfaceContainer;
    uint32_t surfaceContainerHigh, surfaceContainerHighest;
};

// Same result as `new SchemeTonalSpot(Hct.fromInt(seedArgb), isDark, 0)` in the npm package.
ColorScheme tonalSpotScheme(uint32_t seedArgb, bool isDark);

// Hue in degrees [0, 360), CAM16 chroma, and L* tone [0, 100].
struct HctColor {
    double hue;
    double chroma;
    double tone;
};

HctColor hctFromArgb(uint32_t argb);

// Closest in-gamut sRGB colour with this hue and tone; chroma is reduced if unreachable.
uint32_t argbFromHct(double hue, double chroma, double tone);

} // namespace koravent::material
