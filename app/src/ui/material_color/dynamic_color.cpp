/*
 * Resolves each colour role to a tone, then to an ARGB colour, for one DynamicScheme. getTone
 * starts from the role's own tone rule. If the role names a background, getTone resolves that
 * background recursively and moves the tone with foregroundTone until the contrast curve's ratio
 * is met. Roles in a ToneDeltaPair are solved together and each returns its own half. getArgb
 * looks the final tone up in the palette member the role points at; nothing is cached, so every
 * call walks the whole background chain again.
 */
#include "dynamic_color.h"

#include <algorithm>
#include <cmath>

#include "color_utils.h"

namespace koravent::material::detail {

// The result is piecewise linear in the level. For example, kAccentCurve {3, 4.5, 7, 7} at level
// 0.25 takes the second branch and gives lerp(4.5, 7, 0.5) = 5.75. Levels at or beyond -1 and 1
// pin to low and high.
double ContrastCurve::get(double contrastLevel) const {
    if (contrastLevel <= -1.0) {
        return low;
    }
    if (contrastLevel < 0.0) {
        return lerp(low, normal, (contrastLevel - (-1)) / 1);
    }
    if (contrastLevel < 0.5) {
        return lerp(normal, medium, (contrastLevel - 0) / 0.5);
    }
    if (contrastLevel < 1.0) {
        return lerp(medium, high, (contrastLevel - 0.5) / 0.5);
    }
    return high;
}

bool DynamicColor::tonePrefersLightForeground(double tone) {
    return jsRound(tone) < 60.0;
}

// Both candidates come from the Unsafe variants, so each is a real tone (100 or 0 when the target
// is out of reach) whose achieved ratio can still be compared.
double DynamicColor::foregroundTone(double bgTone, double ratio) {
    const double lighter = lighterToneUnsafe(bgTone, ratio);
    const double darker = darkerToneUnsafe(bgTone, ratio);
    const double lighterRatio = ratioOfTones(lighter, bgTone);
    const double darkerRatio = ratioOfTones(darker, bgTone);
    if (tonePrefersLightForeground(bgTone)) {
        // When neither side reaches the ratio and they are about equal, stay light so
        // the foreground does not flip to black.
        const bool negligibleDifference =
            std::abs(lighterRatio - darkerRatio) < 0.1 && lighterRatio < ratio && darkerRatio < ratio;
        return lighterRatio >= ratio || lighterRatio >= darkerRatio || negligibleDifference ? lighter
                                                                                            : darker;
    }
    return darkerRatio >= ratio || darkerRatio >= lighterRatio ? darker : lighter;
}

uint32_t DynamicColor::getArgb(const DynamicScheme& scheme) const {
    return (scheme.*palette).tone(getTone(scheme));
}

double DynamicColor::getTone(const DynamicScheme& scheme) const {
    // Below standard contrast the tones are re-solved against the curve even when they already
    // pass, so they can move towards less contrast.
    const bool decreasingContrast = scheme.contrastLevel < 0;

    if (toneDeltaPair != nullptr) {
        // Two roles solved together so they keep `delta` tones apart.
        const ToneDeltaPair pair = toneDeltaPair(scheme);
        // With Nearer, roleA is always the nearer role. Lighter and Darker pick roleA only when
        // that direction points towards the surface in this scheme (lighter in light schemes,
        // darker in dark ones).
        const bool aIsNearer = pair.polarity == TonePolarity::Nearer ||
                               (pair.polarity == TonePolarity::Lighter && !scheme.isDark) ||
                               (pair.polarity == TonePolarity::Darker && scheme.isDark);
        const DynamicColor& nearer = aIsNearer ? pair.roleA : pair.roleB;
        const DynamicColor& farther = aIsNearer ? pair.roleB : pair.roleA;
        // Roles are matched by name, so the two roles of a pair need different names, or both
        // receive the nearer tone.
        const bool amNearer = name == nearer.name;
        const double delta = pair.delta;
        const double expansionDir = scheme.isDark ? 1 : -1;

        double nTone = nearer.tone(scheme);
        double fTone = farther.tone(scheme);

        // First, give each role its minimum contrast against the background.
        if (background != nullptr && nearer.contrastCurve && farther.contrastCurve) {
            // This role's background is used for both halves of the pair, so both members should
            // name the same background.
            const double bgTone = background(scheme).getTone(scheme);
            const double nContrast = nearer.contrastCurve->get(scheme.contrastLevel);
            const double fContrast = farther.contrastCurve->get(scheme.contrastLevel);
            if (ratioOfTones(bgTone, nTone) < nContrast) {
                nTone = foregroundTone(bgTone, nContrast);
            }
            if (ratioOfTones(bgTone, fTone) < fContrast) {
                fTone = foregroundTone(bgTone, fContrast);
            }
            if (decreasingContrast) {
                nTone = foregroundTone(bgTone, nContrast);
                fTone = foregroundTone(bgTone, fContrast);
            }
        }

        // Then push `farther` out to honour the delta, pulling `nearer` in if clamped.
        if ((fTone - nTone) * expansionDir < delta) {
            // Example: a dark scheme with nTone 95 and fTone 96 has a gap of 1. fTone clamps to
            // 100, which is still only 5 apart, so nTone is pulled down to 90.
            fTone = clampDouble(0, 100, nTone + delta * expansionDir);
            if ((fTone - nTone) * expansionDir < delta) {
                nTone = clampDouble(0, 100, fTone - delta * expansionDir);
            }
        }

        // Tones 50-59 work poorly with both light and dark content; step out of them.
        if (50 <= nTone && nTone < 60) {
            // In dark schemes the roles move up to 60, and in light schemes down to 49. farther
            // keeps at least delta beyond the new nearer tone.
            if (expansionDir > 0) {
                nTone = 60;
                fTone = std::max(fTone, nTone + delta * expansionDir);
            } else {
                nTone = 49;
                fTone = std::min(fTone, nTone + delta * expansionDir);
            }
        } else if (50 <= fTone && fTone < 60) {
            // When stayTogether is set, both roles move as if nearer were in the band. Otherwise
            // only farther jumps out of the band, and since it moves in the expansion direction
            // the gap only widens.
            if (pair.stayTogether) {
                if (expansionDir > 0) {
                    nTone = 60;
                    fTone = std::max(fTone, nTone + delta * expansionDir);
                } else {
                    nTone = 49;
                    fTone = std::min(fTone, nTone + delta * expansionDir);
                }
            } else {
                fTone = expansionDir > 0 ? 60 : 49;
            }
        }
        return amNearer ? nTone : fTone;
    }

    double answer = tone(scheme);
    if (background == nullptr || !contrastCurve) {
        return answer;
    }
    // The background is resolved with its own rules first. The chain ends at a role with no
    // background, such as the surfaces.
    const double bgTone = background(scheme).getTone(scheme);
    const double desiredRatio = contrastCurve->get(scheme.contrastLevel);
    if (ratioOfTones(bgTone, answer) < desiredRatio || decreasingContrast) {
        answer = foregroundTone(bgTone, desiredRatio);
    }
    // A background-flagged role leaves the 50-59 band for 49 if 49 still meets the ratio against
    // bgTone, and for 60 otherwise.
    if (isBackground && 50 <= answer && answer < 60) {
        answer = ratioOfTones(49, bgTone) >= desiredRatio ? 49 : 60;
    }
    return answer;
}

} // namespace koravent::material::detail
