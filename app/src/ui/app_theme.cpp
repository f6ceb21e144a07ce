/*
 * Builds the app's light and dark colour schemes and exposes them to QML. fillKoraventScheme
 * copies a tonal-spot scheme generated from the seed colour, and KoraventThemeMode holds the one
 * app-wide mode choice. KoraventTheme answers each colour through isDark(), which resolves System
 * from the palette, and forwards modeChanged as changed so QML re-reads its properties.
 * installFontSubstitutes maps the named fonts to fallbacks when they are not installed.
 */
#include "ui/app_theme.h"

#include "material_color.h"

#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QPalette>

namespace {

// Takes 0xAARRGGBB, so 0xFF3B5BFF is fully opaque.
QColor argb(quint32 value) { return QColor::fromRgba(value); }

// Alpha replaced by a fraction (not multiplied).
QColor withOpacity(QColor color, double opacity) {
    // Example: an opacity of 0.6 gives alpha 153 of 255, whatever alpha the colour had before.
    color.setAlphaF(static_cast<float>(opacity));
    return color;
}

bool systemPrefersDark() {
    const QPalette palette = QGuiApplication::palette();
    // The system counts as dark when the window background is less light than the window text, as
    // in a palette with light text on a dark ground.
    return palette.color(QPalette::Window).lightness() < palette.color(QPalette::WindowText).lightness();
}

} // namespace

void fillKoraventScheme(KoraventColorScheme& scheme, Brightness brightness) {
    const bool dark = brightness == Brightness::dark;
    const koravent::material::ColorScheme s = koravent::material::tonalSpotScheme(kKoraventSeedColor, dark);
    scheme.primary = argb(s.primary);
    scheme.onPrimary = argb(s.onPrimary);
    scheme.primaryContainer = argb(s.primaryContainer);
    scheme.onPrimaryContainer = argb(s.onPrimaryContainer);
    scheme.inversePrimary = argb(s.inversePrimary);
    scheme.secondary = argb(s.secondary);
    scheme.onSecondary = argb(s.onSecondary);
    scheme.secondaryContainer = argb(s.secondaryContainer);
    scheme.onSecondaryContainer = argb(s.onSecondaryContainer);
    scheme.tertiary = argb(s.tertiary);
    scheme.onTertiary = argb(s.onTertiary);
    scheme.tertiaryContainer = argb(s.tertiaryContainer);
    scheme.onTertiaryContainer = argb(s.onTertiaryContainer);
    scheme.error = argb(s.error);
    scheme.onError = argb(s.onError);
    scheme.errorContainer = argb(s.errorContainer);
    scheme.onErrorContainer = argb(s.onErrorContainer);
    scheme.background = argb(s.background);
    scheme.onBackground = argb(s.onBackground);
    scheme.surface = argb(s.surface);
    scheme.onSurface = argb(s.onSurface);
    scheme.surfaceVariant = argb(s.surfaceVariant);
    scheme.onSurfaceVariant = argb(s.onSurfaceVariant);
    scheme.inverseSurface = argb(s.inverseSurface);
    scheme.inverseOnSurface = argb(s.inverseOnSurface);
    scheme.outline = argb(s.outline);
    scheme.outlineVariant = argb(s.outlineVariant);
    scheme.shadow = argb(s.shadow);
    scheme.scrim = argb(s.scrim);
    scheme.surfaceTint = argb(s.surfaceTint);
    scheme.surfaceDim = argb(s.surfaceDim);
    scheme.surfaceBright = argb(s.surfaceBright);
    scheme.surfaceContainerLowest = argb(s.surfaceContainerLowest);
    scheme.surfaceContainerLow = argb(s.surfaceContainerLow);
    scheme.surfaceContainer = argb(s.surfaceContainer);
    scheme.surfaceContainerHigh = argb(s.surfaceContainerHigh);
    scheme.surfaceContainerHighest = argb(s.surfaceContainerHighest);
    // Replaces the generated primary with a fixed brand colour for each brightness; every other
    // role keeps its tonal-spot value.
    scheme.primary = argb(dark ? 0xFF6E86FF : 0xFF3B5BFF);
    scheme.isDark = dark;
}

KoraventThemeData buildKoraventTheme(Brightness brightness) {
    KoraventThemeData theme;
    theme.brightness = brightness;
    theme.useMaterial3 = true;
    theme.background = argb(brightness == Brightness::dark ? 0xFF0A0B14 : 0xFFF3F5FB);
    theme.fontFamily = QStringLiteral("Poppins");
    return theme;
}

KoraventThemeMode* KoraventThemeMode::instance() {
    // Created on the first call and parented to the application object, so it lives until the
    // application is destroyed.
    static KoraventThemeMode* mode = new KoraventThemeMode(qApp); // lives as long as the application
    return mode;
}

KoraventThemeMode* KoraventThemeMode::create(QQmlEngine*, QJSEngine*) {
    // Without C++ ownership, the JS engine could delete the object it was handed, leaving the
    // static pointer dangling.
    QJSEngine::setObjectOwnership(instance(), QJSEngine::CppOwnership);
    return instance();
}

void KoraventThemeMode::setMode(Mode mode) {
    if (mode_ != mode) {
        mode_ = mode;
        emit modeChanged();
    }
}

void KoraventThemeMode::toggle() {
    // Flips what is shown, not the stored mode: in System mode with a dark palette it goes to
    // Light, and toggling never returns to System.
    const bool dark = mode_ == Mode::Dark || (mode_ == Mode::System && systemPrefersDark());
    setMode(dark ? Mode::Light : Mode::Dark);
}

// Each call makes a new theme parented to the engine, so it is deleted with that engine.
KoraventTheme* KoraventTheme::create(QQmlEngine* engine, QJSEngine*) { return new KoraventTheme(engine); }

KoraventTheme::KoraventTheme(QObject* parent)
    : QObject(parent), light_(new KoraventColorScheme(this)), dark_(new KoraventColorScheme(this)) {
    // Both schemes are filled once, at construction.
    fillKoraventScheme(*light_, Brightness::light);
    fillKoraventScheme(*dark_, Brightness::dark);
    // Every property notifies through changed, so a mode change makes QML bindings read them all
    // again.
    connect(KoraventThemeMode::instance(), &KoraventThemeMode::modeChanged, this, &KoraventTheme::changed);
}

bool KoraventTheme::isDark() const {
    switch (KoraventThemeMode::instance()->mode()) {
    case KoraventThemeMode::Mode::Dark:
        return true;
    case KoraventThemeMode::Mode::Light:
        return false;
    case KoraventThemeMode::Mode::System:
        break;
    }
    // System mode asks the palette on every call.
    return systemPrefersDark();
}

QColor KoraventTheme::background() const {
    // Only the background is taken from buildKoraventTheme, chosen by the resolved mode.
    return buildKoraventTheme(isDark() ? Brightness::dark : Brightness::light).background;
}
// The font family is the same for both brightnesses, so either one serves.
QString KoraventTheme::fontFamily() const { return buildKoraventTheme(Brightness::dark).fontFamily; }
QColor KoraventTheme::textMuted() const { return withOpacity(scheme()->onSurface, 0.6); }
// Faint text is slightly more opaque on light backgrounds (0.45) than on dark ones (0.4).
QColor KoraventTheme::textFaint() const { return withOpacity(scheme()->onSurface, isDark() ? 0.4 : 0.45); }
QColor KoraventTheme::panel() const { return isDark() ? argb(0xFF14162A) : argb(0xFFFFFFFF); }
QColor KoraventTheme::panelBorder() const {
    return isDark() ? withOpacity(Qt::white, 0.07) : withOpacity(argb(0xFF16203A), 0.08);
}
QColor KoraventTheme::fieldFill() const {
    return isDark() ? withOpacity(Qt::white, 0.04) : withOpacity(argb(0xFF3B5BFF), 0.035);
}
QColor KoraventTheme::hairline() const { return withOpacity(scheme()->onSurface, isDark() ? 0.08 : 0.10); }
QString KoraventTheme::brandIconAsset() const {
    return isDark() ? QStringLiteral("assets/branding/koravent-icon-light.png")
                    : QStringLiteral("assets/branding/koravent-icon.png");
}

// Gives QML the values for drawing a panel: a one-pixel border, the given radius, and hasShadow
// set only in light mode.
QVariantMap KoraventTheme::panelDecoration(double radius) const {
    const bool dark = isDark();
    return {
        {QStringLiteral("color"), panel()},
        {QStringLiteral("borderColor"), panelBorder()},
        {QStringLiteral("borderWidth"), 1},
        {QStringLiteral("radius"), radius},
        {QStringLiteral("hasShadow"), !dark},
        {QStringLiteral("shadowColor"), withOpacity(argb(0xFF16203A), 0.06)},
        {QStringLiteral("shadowOffsetY"), 10},
        {QStringLiteral("shadowBlur"), 28},
    };
}

void installFontSubstitutes() {
    // A missing family gets an ordered fallback list, so text that asks for it renders with the
    // first fallback that is present.
    const QStringList families = QFontDatabase::families();
    if (!families.contains(QStringLiteral("Poppins"))) {
        QFont::insertSubstitutions(QStringLiteral("Poppins"), {QStringLiteral("URW Gothic"), QStringLiteral("Sans Serif")});
    }
    if (!families.contains(QStringLiteral("Menlo"))) {
        QFont::insertSubstitutions(QStringLiteral("Menlo"), {QStringLiteral("DejaVu Sans Mono"), QStringLiteral("Monospace")});
    }
}
