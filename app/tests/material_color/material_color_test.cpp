/*
 * Checks the material colour code against the reference tables in reference_data.h. Every scheme
 * case is run through tonalSpotScheme and compared role by role, walking ColorScheme through the
 * kFields table of member pointers, and a static_assert ties that table's length to the struct's
 * size. HCT conversion is checked both ways: analysis within a small floating tolerance and round
 * trips to exact ARGB values. The solver argbFromHct is checked against exact colours. Colours are
 * compared as 0xAARRGGBB strings so that a failure prints readable hex.
 */
#include <cstdio>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "material_color.h"
#include "reference_data.h"

namespace koravent::material {

namespace testdata {
// Keeps parameterised test names readable instead of dumping raw bytes.
void PrintTo(const SchemeCase& c, std::ostream* os) {
    // Eleven bytes hold "0x", eight hex digits and the terminating NUL, so snprintf never
    // truncates a 32-bit value.
    char buf[11];
    std::snprintf(buf, sizeof buf, "0x%08X", c.seed);
    *os << buf << (c.isDark ? " dark" : " light");
}
} // namespace testdata

namespace {

// Pairs a role name with a pointer to that ColorScheme member, so the tests can compare every role
// in one loop.
struct Field {
    const char* name;
    uint32_t ColorScheme::*member;
};

constexpr Field kFields[] = {
    {"primary", &ColorScheme::primary},
    {"onPrimary", &ColorScheme::onPrimary},
    {"primaryContainer", &ColorScheme::primaryContainer},
    {"onPrimaryContainer", &ColorScheme::onPrimaryContainer},
    {"inversePrimary", &ColorScheme::inversePrimary},
    {"secondary", &ColorScheme::secondary},
    {"onSecondary", &ColorScheme::onSecondary},
    {"secondaryContainer", &ColorScheme::secondaryContainer},
    {"onSecondaryContainer", &ColorScheme::onSecondaryContainer},
    {"tertiary", &ColorScheme::tertiary},
    {"onTertiary", &ColorScheme::onTertiary},
    {"tertiaryContainer", &ColorScheme::tertiaryContainer},
    {"onTertiaryContainer", &ColorScheme::onTertiaryContainer},
    {"error", &ColorScheme::error},
    {"onError", &ColorScheme::onError},
    {"errorContainer", &ColorScheme::errorContainer},
    {"onErrorContainer", &ColorScheme::onErrorContainer},
    {"background", &ColorScheme::background},
    {"onBackground", &ColorScheme::onBackground},
    {"surface", &ColorScheme::surface},
    {"onSurface", &ColorScheme::onSurface},
    {"surfaceVariant", &ColorScheme::surfaceVariant},
    {"onSurfaceVariant", &ColorScheme::onSurfaceVariant},
    {"inverseSurface", &ColorScheme::inverseSurface},
    {"inverseOnSurface", &ColorScheme::inverseOnSurface},
    {"outline", &ColorScheme::outline},
    {"outlineVariant", &ColorScheme::outlineVariant},
    {"shadow", &ColorScheme::shadow},
    {"scrim", &ColorScheme::scrim},
    {"surfaceTint", &ColorScheme::surfaceTint},
    {"surfaceDim", &ColorScheme::surfaceDim},
    {"surfaceBright", &ColorScheme::surfaceBright},
    {"surfaceContainerLowest", &ColorScheme::surfaceContainerLowest},
    {"surfaceContainerLow", &ColorScheme::surfaceContainerLow},
    {"surfaceContainer", &ColorScheme::surfaceContainer},
    {"surfaceContainerHigh", &ColorScheme::surfaceContainerHigh},
    {"surfaceContainerHighest", &ColorScheme::surfaceContainerHighest},
};

// A new ColorScheme field must be added to kFields and to the generator.
static_assert(sizeof(ColorScheme) == std::size(kFields) * sizeof(uint32_t));

std::string hex(uint32_t argb) {
    char buf[11];
    std::snprintf(buf, sizeof buf, "0x%08X", argb);
    return buf;
}

class TonalSpotTest : public ::testing::TestWithParam<testdata::SchemeCase> {};

TEST_P(TonalSpotTest, MatchesPackageForEveryRole) {
    const testdata::SchemeCase& c = GetParam();
    const ColorScheme actual = tonalSpotScheme(c.seed, c.isDark);
    for (const Field& f : kFields) {
        // Comparing hex strings makes a mismatch print as 0xAARRGGBB, and the streamed name says
        // which role differs.
        EXPECT_EQ(hex(actual.*f.member), hex(c.expected.*f.member)) << f.name;
    }
}

// Drops the "0x" prefix so the name stays letters, digits and underscores; for example, seed
// 0xFF3B5BFF dark becomes FF3B5BFF_dark.
std::string schemeCaseName(const ::testing::TestParamInfo<testdata::SchemeCase>& info) {
    return hex(info.param.seed).substr(2) + (info.param.isDark ? "_dark" : "_light");
}

INSTANTIATE_TEST_SUITE_P(Reference, TonalSpotTest, ::testing::ValuesIn(testdata::kSchemeCases),
                         schemeCaseName);

TEST(TonalSpotTest, BlueSeedIsCovered) {
    int found = 0;
    for (const testdata::SchemeCase& c : testdata::kSchemeCases) {
        // Counts the reference rows for the default seed; exactly two are expected.
        found += c.seed == 0xFF3B5BFF ? 1 : 0;
    }
    EXPECT_EQ(found, 2) << "light and dark reference for the default seed";
}

TEST(TonalSpotTest, KnownBlueSeedValues) {
    // Spot values for the default seed, so a regenerated table cannot silently drift.
    const ColorScheme light = tonalSpotScheme(0xFF3B5BFF, false);
    EXPECT_EQ(hex(light.primary), "0xFF515B92");
    EXPECT_EQ(hex(light.surface), "0xFFFBF8FF");
    const ColorScheme dark = tonalSpotScheme(0xFF3B5BFF, true);
    EXPECT_EQ(hex(dark.primary), "0xFFBAC3FF");
    EXPECT_EQ(hex(dark.onPrimary), "0xFF222C61");
}

TEST(HctTest, RoundTripMatchesPackage) {
    for (const testdata::HctCase& c : testdata::kHctCases) {
        SCOPED_TRACE(hex(c.argb));
        const HctColor hct = hctFromArgb(c.argb);
        // libm and V8 differ in the last bits of pow/atan2/cbrt, never near this much.
        constexpr double kTolerance = 1e-9;
        EXPECT_NEAR(hct.hue, c.hue, kTolerance);
        EXPECT_NEAR(hct.chroma, c.chroma, kTolerance);
        EXPECT_NEAR(hct.tone, c.tone, kTolerance);
        // Both the HCT computed here and the reference HCT must map back to the same ARGB value,
        // so tiny drift in hue, chroma or tone cannot change the rounded colour.
        EXPECT_EQ(hex(argbFromHct(hct.hue, hct.chroma, hct.tone)), hex(c.roundTrip));
        EXPECT_EQ(hex(argbFromHct(c.hue, c.chroma, c.tone)), hex(c.roundTrip));
    }
}

TEST(HctTest, SolverMatchesPackage) {
    for (const testdata::SolveCase& c : testdata::kSolveCases) {
        // Records which hue, chroma and tone triple failed, since the loop runs every case inside
        // one test.
        SCOPED_TRACE(testing::Message() << c.hue << ", " << c.chroma << ", " << c.tone);
        EXPECT_EQ(hex(argbFromHct(c.hue, c.chroma, c.tone)), hex(c.argb));
    }
}

} // namespace
} // namespace koravent::material
