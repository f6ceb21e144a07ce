/*
 * Declares one factory per colour role. Each call returns a new DynamicColor value, which callers
 * resolve with getTone or getArgb against a DynamicScheme.
 */
#pragma once

#include "dynamic_color.h"

// The colour roles of the package's default (2021) rule set, tonal-spot relevant parts only.
namespace koravent::material::detail::colors {

// This is the only factory that takes the scheme, because it picks surface_bright or surface_dim
// from isDark. Roles reach it through their background link.
DynamicColor highestSurface(const DynamicScheme& s);

DynamicColor background();
DynamicColor onBackground();
DynamicColor surface();
DynamicColor surfaceDim();
DynamicColor surfaceBright();
DynamicColor surfaceContainerLowest();
DynamicColor surfaceContainerLow();
DynamicColor surfaceContainer();
DynamicColor surfaceContainerHigh();
DynamicColor surfaceContainerHighest();
DynamicColor onSurface();
DynamicColor surfaceVariant();
DynamicColor onSurfaceVariant();
DynamicColor inverseSurface();
DynamicColor inverseOnSurface();
DynamicColor outline();
DynamicColor outlineVariant();
DynamicColor shadow();
DynamicColor scrim();
DynamicColor surfaceTint();

// Each accent group links its accent, on-accent, container and on-container roles to one another
// through background and pair functions.
DynamicColor primary();
DynamicColor onPrimary();
DynamicColor primaryContainer();
DynamicColor onPrimaryContainer();
DynamicColor inversePrimary();

DynamicColor secondary();
DynamicColor onSecondary();
DynamicColor secondaryContainer();
DynamicColor onSecondaryContainer();

DynamicColor tertiary();
DynamicColor onTertiary();
DynamicColor tertiaryContainer();
DynamicColor onTertiaryContainer();

DynamicColor error();
DynamicColor onError();
DynamicColor errorContainer();
DynamicColor onErrorContainer();

} // namespace koravent::material::detail::colors
