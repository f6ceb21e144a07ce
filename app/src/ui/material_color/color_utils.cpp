/*
 * Colour-science helpers for the material colour code: sRGB gamma conversion with linear light on
 * a 0..100 scale, CIE L* (tone) to and from luminance Y, ARGB packing, and contrast ratios between
 * tones. Luminance comes from the sRGB-to-XYZ matrix's middle row, and tones run 0..100. The
 * contrast searches return -1 when no tone meets the ratio, and their Unsafe variants fall back to
 * white or black.
 */
#include "color_utils.h"

#include <cmath>

namespace koravent::material::detail {

namespace {

// Rows give X, Y and Z from linear RGB; only the Y row is used in this file.
constexpr Mat3 kSrgbToXyz = {{
    {0.41233895, 0.35762064, 0.18051042},
    {0.2126, 0.7152, 0.0722},
    {0.01932141, 0.11916382, 0.95034478},
}};

// CIE L* companding: cube root above the threshold, a linear segment below it for very dark
// values.
double labF(double t) {
    constexpr double e = 216.0 / 24389.0;
    constexpr double kappa = 24389.0 / 27.0;
    if (t > e) {
        return std::pow(t, 1.0 / 3.0);
    }
    return (kappa * t + 16) / 116;
}

// Inverse of labF, testing the cube of its input against the same threshold.
double labInvf(double ft) {
    constexpr double e = 216.0 / 24389.0;
    constexpr double kappa = 24389.0 / 27.0;
    const double ft3 = ft * ft * ft;
    if (ft3 > e) {
        return ft3;
    }
    return (116 * ft - 16) / kappa;
}

// Contrast ratio of two luminances on the 0..100 scale, hence the +5 offset; the result is at
// least 1, e.g. Y 100 and 0 give 21.
double ratioOfYs(double y1, double y2) {
    const double lighter = y1 > y2 ? y1 : y2;
    const double darker = (lighter == y2) ? y1 : y2;
    return (lighter + 5.0) / (darker + 5.0);
}

} // namespace

double signum(double x) {
    if (x < 0) {
        return -1;
    }
    return x == 0 ? 0 : 1;
}

double lerp(double start, double stop, double amount) {
    return (1.0 - amount) * start + amount * stop;
}

double clampDouble(double min, double max, double input) {
    if (input < min) {
        return min;
    }
    return input > max ? max : input;
}

// fmod keeps the sign, so -30 becomes 330 after the correction and 725 becomes 5.
double sanitizeDegrees(double degrees) {
    degrees = std::fmod(degrees, 360.0);
    if (degrees < 0) {
        degrees += 360.0;
    }
    return degrees;
}

// Each output element is the dot product of the vector with one row of the matrix, i.e. the matrix
// applied to a column vector.
Vec3 matrixMultiply(const Vec3& row, const Mat3& m) {
    return {
        row[0] * m[0][0] + row[1] * m[0][1] + row[2] * m[0][2],
        row[0] * m[1][0] + row[1] * m[1][1] + row[2] * m[1][2],
        row[0] * m[2][0] + row[1] * m[2][1] + row[2] * m[2][2],
    };
}

// Halves round upward as in JavaScript Math.round: 2.5 gives 3, -2.5 gives -2.
double jsRound(double x) {
    const double f = std::floor(x);
    return (x - f >= 0.5) ? f + 1.0 : f;
}

uint32_t argbFromRgb(int red, int green, int blue) {
    // Each channel is masked to 8 bits and alpha is always opaque.
    return 0xFF000000u | (uint32_t(red & 255) << 16) | (uint32_t(green & 255) << 8) | uint32_t(blue & 255);
}

uint32_t argbFromLinrgb(const Vec3& linrgb) {
    return argbFromRgb(delinearized(linrgb[0]), delinearized(linrgb[1]), delinearized(linrgb[2]));
}

uint32_t argbFromLstar(double lstar) {
    // A grey of the tone: the same component for red, green and blue.
    const int component = delinearized(yFromLstar(lstar));
    return argbFromRgb(component, component, component);
}

double lstarFromArgb(uint32_t argb) {
    const Vec3 linrgb = {linearized((argb >> 16) & 255), linearized((argb >> 8) & 255),
                         linearized(argb & 255)};
    const double y = matrixMultiply(linrgb, kSrgbToXyz)[1];
    return 116.0 * labF(y / 100.0) - 16.0;
}

double yFromLstar(double lstar) {
    return 100.0 * labInvf((lstar + 16.0) / 116.0);
}

double lstarFromY(double y) {
    return labF(y / 100.0) * 116.0 - 16.0;
}

double linearized(int rgbComponent) {
    const double normalized = rgbComponent / 255.0;
    // Input is 0..255; output is linear light on 0..100.
    if (normalized <= 0.040449936) {
        return normalized / 12.92 * 100.0;
    }
    return std::pow((normalized + 0.055) / 1.055, 2.4) * 100.0;
}

int delinearized(double rgbComponent) {
    const double normalized = rgbComponent / 100.0;
    double value = 0.0;
    if (normalized <= 0.0031308) {
        value = normalized * 12.92;
    } else {
        value = 1.055 * std::pow(normalized, 1.0 / 2.4) - 0.055;
    }
    // Out-of-gamut linear values end up clamped to 0..255 after rounding.
    return static_cast<int>(clampDouble(0, 255, jsRound(value * 255.0)));
}

double ratioOfTones(double toneA, double toneB) {
    // Tones are clamped to 0..100 first, so out-of-range inputs still give a ratio.
    toneA = clampDouble(0.0, 100.0, toneA);
    toneB = clampDouble(0.0, 100.0, toneB);
    return ratioOfYs(yFromLstar(toneA), yFromLstar(toneB));
}

double lighterTone(double tone, double ratio) {
    if (tone < 0.0 || tone > 100.0) {
        return -1.0;
    }
    const double darkY = yFromLstar(tone);
    // The luminance that gives exactly the ratio against the dark one; it can exceed 100, which
    // the tone range check below rejects.
    const double lightY = ratio * (darkY + 5.0) - 5.0;
    const double realContrast = ratioOfYs(lightY, darkY);
    const double delta = std::abs(realContrast - ratio);
    // Real contrast short of the ratio by more than 0.04 means no lighter tone reaches it.
    if (realContrast < ratio && delta > 0.04) {
        return -1;
    }
    // The result is moved 0.4 further from the input tone, past the exact ratio.
    const double result = lstarFromY(lightY) + 0.4;
    if (result < 0 || result > 100) {
        return -1;
    }
    return result;
}

double darkerTone(double tone, double ratio) {
    if (tone < 0.0 || tone > 100.0) {
        return -1.0;
    }
    const double lightY = yFromLstar(tone);
    // Mirror of lighterTone: the darker luminance for the ratio, which can fall below zero when
    // the ratio is too large for the input tone.
    const double darkY = ((lightY + 5.0) / ratio) - 5.0;
    const double realContrast = ratioOfYs(lightY, darkY);
    const double delta = std::abs(realContrast - ratio);
    if (realContrast < ratio && delta > 0.04) {
        return -1;
    }
    const double result = lstarFromY(darkY) - 0.4;
    if (result < 0 || result > 100) {
        return -1;
    }
    return result;
}

double lighterToneUnsafe(double tone, double ratio) {
    const double safe = lighterTone(tone, ratio);
    // When no lighter tone reaches the ratio, white (100) is returned.
    return safe < 0.0 ? 100.0 : safe;
}

double darkerToneUnsafe(double tone, double ratio) {
    const double safe = darkerTone(tone, ratio);
    // When no darker tone reaches the ratio, black (0) is returned.
    return safe < 0.0 ? 0.0 : safe;
}

} // namespace koravent::material::detail
