/*
 * Builds the tonal-spot palettes from a seed colour and resolves every role of the public
 * ColorScheme against them. It also provides two thin conversions between ARGB and
 * hue/chroma/tone. tonalSpotScheme converts the seed to Hct once, builds one DynamicScheme and
 * asks each role for its ARGB colour. Roles hold no state, so the order of those calls does not
 * matter.
 */
#include "color_utils.h"
#include "dynamic_color.h"
#include "hct.h"
#include "material_color.h"
#include "material_dynamic_colors.h"
#include "tonal_palette.h"

namespace koravent::material {

namespace {

using detail::DynamicScheme;
using detail::Hct;
using detail::TonalPalette;

DynamicScheme makeTonalSpot(const Hct& source, bool isDark, double contrastLevel) {
    // Only the seed's hue is used. Every palette gets a fixed chroma, and the tertiary hue is hue
    // + 60, which can pass 360 and so goes through sanitizeDegrees. The error palette ignores the
    // seed altogether.
    const double hue = source.hue();
    return {
        .sourceColorHct = source,
        .isDark = isDark,
        .contrastLevel = contrastLevel,
        .primaryPalette = TonalPalette::fromHueAndChroma(hue, 36.0),
        .secondaryPalette = TonalPalette::fromHueAndChroma(hue, 16.0),
        .tertiaryPalette = TonalPalette::fromHueAndChroma(detail::sanitizeDegrees(hue + 60.0), 24.0),
        .neutralPalette = TonalPalette::fromHueAndChroma(hue, 6.0),
        .neutralVariantPalette = TonalPalette::fromHueAndChroma(hue, 8.0),
        .errorPalette = TonalPalette::fromHueAndChroma(25.0, 84.0),
    };
}

} // namespace

ColorScheme tonalSpotScheme(uint32_t seedArgb, bool isDark) {
    namespace c = detail::colors;
    // The contrast level is fixed at 0, so every curve is read at its normal value and no
    // decreasing-contrast re-solve happens.
    const DynamicScheme s = makeTonalSpot(Hct::fromInt(seedArgb), isDark, 0.0);
    // Designated initialisers must follow ColorScheme's field order, so adding or reordering
    // fields there means matching the change here.
    return {
        .primary = c::primary().getArgb(s),
        .onPrimary = c::onPrimary().getArgb(s),
        .primaryContainer = c::primaryContainer().getArgb(s),
        .onPrimaryContainer = c::onPrimaryContainer().getArgb(s),
        .inversePrimary = c::inversePrimary().getArgb(s),
        .secondary = c::secondary().getArgb(s),
        .onSecondary = c::onSecondary().getArgb(s),
        .secondaryContainer = c::secondaryContainer().getArgb(s),
        .onSecondaryContainer = c::onSecondaryContainer().getArgb(s),
        .tertiary = c::tertiary().getArgb(s),
        .onTertiary = c::onTertiary().getArgb(s),
        .tertiaryContainer = c::tertiaryContainer().getArgb(s),
        .onTertiaryContainer = c::onTertiaryContainer().getArgb(s),
        .error = c::error().getArgb(s),
        .onError = c::onError().getArgb(s),
        .errorContainer = c::errorContainer().getArgb(s),
        .onErrorContainer = c::onErrorContainer().getArgb(s),
        .background = c::background().getArgb(s),
        .onBackground = c::onBackground().getArgb(s),
        .surface = c::surface().getArgb(s),
        .onSurface = c::onSurface().getArgb(s),
        .surfaceVariant = c::surfaceVariant().getArgb(s),
        .onSurfaceVariant = c::onSurfaceVariant().getArgb(s),
        .inverseSurface = c::inverseSurface().getArgb(s),
        .inverseOnSurface = c::inverseOnSurface().getArgb(s),
        .outline = c::outline().getArgb(s),
        .outlineVariant = c::outlineVariant().getArgb(s),
        .shadow = c::shadow().getArgb(s),
        .scrim = c::scrim().getArgb(s),
        .surfaceTint = c::surfaceTint().getArgb(s),
        .surfaceDim = c::surfaceDim().getArgb(s),
        .surfaceBright = c::surfaceBright().getArgb(s),
        .surfaceContainerLowest = c::surfaceContainerLowest().getArgb(s),
        .surfaceContainerLow = c::surfaceContainerLow().getArgb(s),
        .surfaceContainer = c::surfaceContainer().getArgb(s),
        .surfaceContainerHigh = c::surfaceContainerHigh().getArgb(s),
        .surfaceContainerHighest = c::surfaceContainerHighest().getArgb(s),
    };
}

// Copies the three values out of an Hct; the result depends only on the input colour.
HctColor hctFromArgb(uint32_t argb) {
    const Hct hct = Hct::fromInt(argb);
    return {hct.hue(), hct.chroma(), hct.tone()};
}

uint32_t argbFromHct(double hue, double chroma, double tone) {
    // Chroma may come back lower than requested when the hue and tone cannot reach it.
    return detail::solveToInt(hue, chroma, tone);
}

} // namespace koravent::material
