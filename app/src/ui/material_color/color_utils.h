#pragma once

#include <array>
#include <cstdint>

// Colour-space and contrast helpers. Numeric behaviour mirrors the JavaScript
// package bit for bit where it matters (rounding, clamping, modulo).
namespace koravent::material::detail {

using Vec3 = std::array<double, 3>;
using Mat3 = std::array<Vec3, 3>;

double signum(double x);
double lerp(double start, double stop, double amount);
double clampDouble(double min, double max, double input);
double sanitizeDegrees(double degrees);
Vec3 matrixMultiply(const Vec3& row, const Mat3& matrix);
// JavaScript Math.round: ties go towards +infinity, unlike std::round.
double jsRound(double x);

uint32_t argbFromRgb(int red, int green, int blue);
uint32_t argbFromLinrgb(const Vec3& linrgb);
uint32_t argbFromLstar(double lstar);
double lstarFromArgb(uint32_t argb);
double yFromLstar(double lstar);
double lstarFromY(double y);
// sRGB component 0..255 to linear 0..100 and back.
double linearized(int rgbComponent);
int delinearized(double rgbComponent);

// WCAG contrast between two L* tones.
double ratioOfTones(double toneA, double toneB);
// Tone that reaches `ratio` against `tone`, or -1 when impossible.
double lighterTone(double tone, double ratio);
double darkerTone(double tone, double ratio);
// Same, but fall back to 100 / 0 instead of -1.
double lighterToneUnsafe(double tone, double ratio);
double darkerToneUnsafe(double tone, double ratio);

} // namespace koravent::material::detail
