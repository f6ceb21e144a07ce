/*
 * Builds every tonal-spot colour role as a DynamicColor value from a few shapes. Tone rules are
 * captureless functions chosen by isDark or by a ContrastCurve, and the accent, container and
 * on-role factories fill in the palette, the curve and the links. Links between roles are plain
 * function pointers (backgroundOf, pairOf, onHighestSurface) that build the linked role afresh
 * whenever getTone calls them. Because of this, roles can name each other, or themselves, without
 * any shared state. Each accent and its container use the same pairOf instance, so both solve one
 * pair and getTone tells them apart by name.
 */
#include "material_dynamic_colors.h"

namespace koravent::material::detail::colors {

namespace {

using S = DynamicScheme;

// Tone `dark` in dark schemes, `light` otherwise.
template <int Dark, int Light> double darkLight(const S& s) {
    // Template parameters make each tone pair its own plain function, which ToneFn needs because a
    // function pointer cannot carry captured values.
    return s.isDark ? Dark : Light;
}

template <int Tone> double fixedTone(const S&) {
    return Tone;
}

// Roles drawn over surfaces use this background: surface_bright in dark schemes and surface_dim in
// light ones. Neither surface has a background, so the chain ends there.
DynamicColor onHighestSurface(const S& s) {
    return highestSurface(s);
}

// A ratio of 1 is met by any two tones, so at standard contrast a container keeps its tone rule
// unless the pairing moves it. At level 0.5 it needs 3.
constexpr ContrastCurve kContainerCurve{1, 1, 3, 4.5};
constexpr ContrastCurve kAccentCurve{3, 4.5, 7, 7};
constexpr ContrastCurve kOnAccentCurve{4.5, 7, 11, 21};
constexpr ContrastCurve kOnContainerCurve{3, 4.5, 7, 11};

// The role is neutral and background-flagged but has neither a background nor a curve, so getTone
// returns its tone rule unchanged.
DynamicColor neutralSurface(std::string_view name, DynamicColor::ToneFn tone) {
    return {.name = name, .palette = &S::neutralPalette, .tone = tone, .isBackground = true};
}

// Adapts a role with a fixed background to BackgroundFn; the scheme argument is ignored.
template <DynamicColor (*Role)()> DynamicColor backgroundOf(const S&) {
    return Role();
}

// Accent and container of one palette stay 10 tones apart, the container nearer the surface.
template <DynamicColor (*Container)(), DynamicColor (*Accent)()> ToneDeltaPair pairOf(const S&) {
    // The container is roleA with Nearer polarity, so it is the nearer role in both light and dark
    // schemes. Because stayTogether is false, only the accent moves when it alone lands in tones
    // 50-59.
    return {Container(), Accent(), 10, TonePolarity::Nearer, false};
}

// Primary, secondary, tertiary and error share these four shapes in tonal spot.
DynamicColor accent(std::string_view name, DynamicColor::PaletteMember palette, DynamicColor::PairFn pair) {
    // In a light scheme the accent starts at 40 and its container at 90, a gap of 50. The delta of
    // 10 therefore forces nothing unless contrast solving moves one of them.
    return {.name = name,
            .palette = palette,
            .tone = darkLight<80, 40>,
            .isBackground = true,
            .background = onHighestSurface,
            .contrastCurve = kAccentCurve,
            .toneDeltaPair = pair};
}

// Container tones 30 and 90 sit on the surface side of the accent's 80 and 40, which fits the
// Nearer role pairOf gives it.
DynamicColor container(std::string_view name, DynamicColor::PaletteMember palette,
                       DynamicColor::PairFn pair) {
    return {.name = name,
            .palette = palette,
            .tone = darkLight<30, 90>,
            .isBackground = true,
            .background = onHighestSurface,
            .contrastCurve = kContainerCurve,
            .toneDeltaPair = pair};
}

// Text on an accent starts at 20 or 100 and must reach 7 at standard contrast against the accent's
// pair-resolved tone.
DynamicColor onAccent(std::string_view name, DynamicColor::PaletteMember palette,
                      DynamicColor::BackgroundFn background) {
    return {.name = name,
            .palette = palette,
            .tone = darkLight<20, 100>,
            .background = background,
            .contrastCurve = kOnAccentCurve};
}

// Text on a container needs 4.5 at standard contrast against the container's pair-resolved tone.
DynamicColor onContainer(std::string_view name, DynamicColor::PaletteMember palette,
                         DynamicColor::BackgroundFn background) {
    return {.name = name,
            .palette = palette,
            .tone = darkLight<90, 30>,
            .background = background,
            .contrastCurve = kOnContainerCurve};
}

} // namespace

// Chooses by isDark at call time, which is why this is the one role function that takes the
// scheme.
DynamicColor highestSurface(const S& s) {
    return s.isDark ? surfaceBright() : surfaceDim();
}

DynamicColor background() {
    return neutralSurface("background", darkLight<6, 98>);
}

DynamicColor onBackground() {
    return {.name = "on_background",
            .palette = &S::neutralPalette,
            .tone = darkLight<90, 10>,
            .background = backgroundOf<background>,
            .contrastCurve = ContrastCurve{3, 3, 4.5, 7}};
}

DynamicColor surface() {
    return neutralSurface("surface", darkLight<6, 98>);
}

// The light tone follows the curve: 87 at levels 0 and below, 80 at 0.5 and 75 at 1. The lambda is
// captureless, so it converts to ToneFn.
DynamicColor surfaceDim() {
    return neutralSurface("surface_dim", [](const S& s) {
        return s.isDark ? 6 : ContrastCurve{87, 87, 80, 75}.get(s.contrastLevel);
    });
}

DynamicColor surfaceBright() {
    return neutralSurface("surface_bright", [](const S& s) {
        return s.isDark ? ContrastCurve{24, 24, 29, 34}.get(s.contrastLevel) : 98;
    });
}

// In dark schemes the lowest container falls from 4 towards 0 as contrast rises; in light schemes
// it is always 100.
DynamicColor surfaceContainerLowest() {
    return neutralSurface("surface_container_lowest", [](const S& s) {
        return s.isDark ? ContrastCurve{4, 4, 2, 0}.get(s.contrastLevel) : 100;
    });
}

DynamicColor surfaceContainerLow() {
    return neutralSurface("surface_container_low", [](const S& s) {
        return (s.isDark ? ContrastCurve{10, 10, 11, 12} : ContrastCurve{96, 96, 96, 95})
            .get(s.contrastLevel);
    });
}

DynamicColor surfaceContainer() {
    return neutralSurface("surface_container", [](const S& s) {
        return (s.isDark ? ContrastCurve{12, 12, 16, 20} : ContrastCurve{94, 94, 92, 90})
            .get(s.contrastLevel);
    });
}

DynamicColor surfaceContainerHigh() {
    return neutralSurface("surface_container_high", [](const S& s) {
        return (s.isDark ? ContrastCurve{17, 17, 21, 25} : ContrastCurve{92, 92, 88, 85})
            .get(s.contrastLevel);
    });
}

DynamicColor surfaceContainerHighest() {
    return neutralSurface("surface_container_highest", [](const S& s) {
        return (s.isDark ? ContrastCurve{22, 22, 26, 30} : ContrastCurve{90, 90, 84, 80})
            .get(s.contrastLevel);
    });
}

// on_surface is measured against surface_bright or surface_dim through onHighestSurface, and needs
// 7 at standard contrast.
DynamicColor onSurface() {
    return {.name = "on_surface",
            .palette = &S::neutralPalette,
            .tone = darkLight<90, 10>,
            .background = onHighestSurface,
            .contrastCurve = ContrastCurve{4.5, 7, 11, 21}};
}

// The role is background-flagged but has no background or curve, so getTone returns before the
// 50-59 step and its tone rule is final.
DynamicColor surfaceVariant() {
    return {.name = "surface_variant",
            .palette = &S::neutralVariantPalette,
            .tone = darkLight<30, 90>,
            .isBackground = true};
}

DynamicColor onSurfaceVariant() {
    return {.name = "on_surface_variant",
            .palette = &S::neutralVariantPalette,
            .tone = darkLight<80, 30>,
            .background = onHighestSurface,
            .contrastCurve = ContrastCurve{3, 4.5, 7, 11}};
}

DynamicColor inverseSurface() {
    return neutralSurface("inverse_surface", darkLight<90, 20>);
}

// Resolved against inverse_surface, whose tones (90 dark, 20 light) are the reverse of the normal
// surfaces' 6 and 98.
DynamicColor inverseOnSurface() {
    return {.name = "inverse_on_surface",
            .palette = &S::neutralPalette,
            .tone = darkLight<20, 95>,
            .background = backgroundOf<inverseSurface>,
            .contrastCurve = ContrastCurve{4.5, 7, 11, 21}};
}

DynamicColor outline() {
    return {.name = "outline",
            .palette = &S::neutralVariantPalette,
            .tone = darkLight<60, 50>,
            .background = onHighestSurface,
            .contrastCurve = ContrastCurve{1.5, 3, 4.5, 7}};
}

DynamicColor outlineVariant() {
    return {.name = "outline_variant",
            .palette = &S::neutralVariantPalette,
            .tone = darkLight<30, 80>,
            .background = onHighestSurface,
            .contrastCurve = ContrastCurve{1, 1, 3, 4.5}};
}

// Tone 0 in both modes, with no contrast handling.
DynamicColor shadow() {
    return {.name = "shadow", .palette = &S::neutralPalette, .tone = fixedTone<0>};
}

DynamicColor scrim() {
    return {.name = "scrim", .palette = &S::neutralPalette, .tone = fixedTone<0>};
}

DynamicColor surfaceTint() {
    return {.name = "surface_tint",
            .palette = &S::primaryPalette,
            .tone = darkLight<80, 40>,
            .isBackground = true};
}

// primary's pair function names primary itself; this is allowed because only the function's
// address is taken.
DynamicColor primary() {
    return accent("primary", &S::primaryPalette, pairOf<primaryContainer, primary>);
}
DynamicColor onPrimary() {
    // on_primary's background is primary, so its getTone first runs primary's pair solution and
    // then adjusts to reach 7 against that result.
    return onAccent("on_primary", &S::primaryPalette, backgroundOf<primary>);
}
DynamicColor primaryContainer() {
    return container("primary_container", &S::primaryPalette, pairOf<primaryContainer, primary>);
}
DynamicColor onPrimaryContainer() {
    return onContainer("on_primary_container", &S::primaryPalette, backgroundOf<primaryContainer>);
}

DynamicColor secondary() {
    return accent("secondary", &S::secondaryPalette, pairOf<secondaryContainer, secondary>);
}
DynamicColor onSecondary() {
    return onAccent("on_secondary", &S::secondaryPalette, backgroundOf<secondary>);
}
DynamicColor secondaryContainer() {
    return container("secondary_container", &S::secondaryPalette, pairOf<secondaryContainer, secondary>);
}
DynamicColor onSecondaryContainer() {
    return onContainer("on_secondary_container", &S::secondaryPalette, backgroundOf<secondaryContainer>);
}

DynamicColor tertiary() {
    return accent("tertiary", &S::tertiaryPalette, pairOf<tertiaryContainer, tertiary>);
}
DynamicColor onTertiary() {
    return onAccent("on_tertiary", &S::tertiaryPalette, backgroundOf<tertiary>);
}
DynamicColor tertiaryContainer() {
    return container("tertiary_container", &S::tertiaryPalette, pairOf<tertiaryContainer, tertiary>);
}
DynamicColor onTertiaryContainer() {
    return onContainer("on_tertiary_container", &S::tertiaryPalette, backgroundOf<tertiaryContainer>);
}

DynamicColor error() {
    return accent("error", &S::errorPalette, pairOf<errorContainer, error>);
}
DynamicColor onError() {
    return onAccent("on_error", &S::errorPalette, backgroundOf<error>);
}
DynamicColor errorContainer() {
    return container("error_container", &S::errorPalette, pairOf<errorContainer, error>);
}
DynamicColor onErrorContainer() {
    return onContainer("on_error_container", &S::errorPalette, backgroundOf<errorContainer>);
}

// In light schemes the tone is 80, set against the dark inverse surface (tone 20) with the accent
// curve.
DynamicColor inversePrimary() {
    return {.name = "inverse_primary",
            .palette = &S::primaryPalette,
            .tone = darkLight<40, 80>,
            .background = backgroundOf<inverseSurface>,
            .contrastCurve = kAccentCurve};
}

} // namespace koravent::material::detail::colors
