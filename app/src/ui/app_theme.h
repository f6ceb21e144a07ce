// Theme: the app-wide theme mode, the light and dark themes built from one seed colour, and
// KoraventTheme, the accessor every screen asks for the shared colours.
#pragma once

#include <QColor>
#include <QObject>
#include <QQmlEngine>
#include <QVariantMap>

// One Material 3 colour scheme, as QML-readable colours.
class KoraventColorScheme : public QObject {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(QColor primary MEMBER primary CONSTANT)
    Q_PROPERTY(QColor onPrimary MEMBER onPrimary CONSTANT)
    Q_PROPERTY(QColor primaryContainer MEMBER primaryContainer CONSTANT)
    Q_PROPERTY(QColor onPrimaryContainer MEMBER onPrimaryContainer CONSTANT)
    Q_PROPERTY(QColor inversePrimary MEMBER inversePrimary CONSTANT)
    Q_PROPERTY(QColor secondary MEMBER secondary CONSTANT)
    Q_PROPERTY(QColor onSecondary MEMBER onSecondary CONSTANT)
    Q_PROPERTY(QColor secondaryContainer MEMBER secondaryContainer CONSTANT)
    Q_PROPERTY(QColor onSecondaryContainer MEMBER onSecondaryContainer CONSTANT)
    Q_PROPERTY(QColor tertiary MEMBER tertiary CONSTANT)
    Q_PROPERTY(QColor onTertiary MEMBER onTertiary CONSTANT)
    Q_PROPERTY(QColor tertiaryContainer MEMBER tertiaryContainer CONSTANT)
    Q_PROPERTY(QColor onTertiaryContainer MEMBER onTertiaryContainer CONSTANT)
    Q_PROPERTY(QColor error MEMBER error CONSTANT)
    Q_PROPERTY(QColor onError MEMBER onError CONSTANT)
    Q_PROPERTY(QColor errorContainer MEMBER errorContainer CONSTANT)
    Q_PROPERTY(QColor onErrorContainer MEMBER onErrorContainer CONSTANT)
    Q_PROPERTY(QColor background MEMBER background CONSTANT)
    Q_PROPERTY(QColor onBackground MEMBER onBackground CONSTANT)
    Q_PROPERTY(QColor surface MEMBER surface CONSTANT)
    Q_PROPERTY(QColor onSurface MEMBER onSurface CONSTANT)
    Q_PROPERTY(QColor surfaceVariant MEMBER surfaceVariant CONSTANT)
    Q_PROPERTY(QColor onSurfaceVariant MEMBER onSurfaceVariant CONSTANT)
    Q_PROPERTY(QColor inverseSurface MEMBER inverseSurface CONSTANT)
    Q_PROPERTY(QColor inverseOnSurface MEMBER inverseOnSurface CONSTANT)
    Q_PROPERTY(QColor outline MEMBER outline CONSTANT)
    Q_PROPERTY(QColor outlineVariant MEMBER outlineVariant CONSTANT)
    Q_PROPERTY(QColor shadow MEMBER shadow CONSTANT)
    Q_PROPERTY(QColor scrim MEMBER scrim CONSTANT)
    Q_PROPERTY(QColor surfaceTint MEMBER surfaceTint CONSTANT)
    Q_PROPERTY(QColor surfaceDim MEMBER surfaceDim CONSTANT)
    Q_PROPERTY(QColor surfaceBright MEMBER surfaceBright CONSTANT)
    Q_PROPERTY(QColor surfaceContainerLowest MEMBER surfaceContainerLowest CONSTANT)
    Q_PROPERTY(QColor surfaceContainerLow MEMBER surfaceContainerLow CONSTANT)
    Q_PROPERTY(QColor surfaceContainer MEMBER surfaceContainer CONSTANT)
    Q_PROPERTY(QColor surfaceContainerHigh MEMBER surfaceContainerHigh CONSTANT)
    Q_PROPERTY(QColor surfaceContainerHighest MEMBER surfaceContainerHighest CONSTANT)
    Q_PROPERTY(bool isDark MEMBER isDark CONSTANT)
public:
    using QObject::QObject;
    // Plain fields, each exposed to QML as a CONSTANT property with no notify signal. A binding
    // reads a field once, so editing a field after QML has read it is never seen. A theme switch
    // swaps the whole scheme object instead, through KoraventTheme::scheme().
    QColor primary;
    QColor onPrimary;
    QColor primaryContainer;
    QColor onPrimaryContainer;
    QColor inversePrimary;
    QColor secondary;
    QColor onSecondary;
    QColor secondaryContainer;
    QColor onSecondaryContainer;
    QColor tertiary;
    QColor onTertiary;
    QColor tertiaryContainer;
    QColor onTertiaryContainer;
    QColor error;
    QColor onError;
    QColor errorContainer;
    QColor onErrorContainer;
    QColor background;
    QColor onBackground;
    QColor surface;
    QColor onSurface;
    QColor surfaceVariant;
    QColor onSurfaceVariant;
    QColor inverseSurface;
    QColor inverseOnSurface;
    QColor outline;
    QColor outlineVariant;
    QColor shadow;
    QColor scrim;
    QColor surfaceTint;
    QColor surfaceDim;
    QColor surfaceBright;
    QColor surfaceContainerLowest;
    QColor surfaceContainerLow;
    QColor surfaceContainer;
    QColor surfaceContainerHigh;
    QColor surfaceContainerHighest;
    // Lets QML tell the two schemes apart; it is false unless set, so a default-built scheme reads
    // as light.
    bool isDark = false;
};

// Selects which of the two schemes or themes to build; fillKoraventScheme and buildKoraventTheme
// both take it.
enum class Brightness { light, dark };

// What buildKoraventTheme gives for one brightness.
struct KoraventThemeData {
    // Defaults to dark, the same as the starting mode of KoraventThemeMode.
    Brightness brightness = Brightness::dark;
    bool useMaterial3 = true;
    // An invalid QColor until a builder fills it.
    QColor background;
    QString fontFamily;
};

// The single seed both schemes derive from, so changing it recolours the light and the dark theme
// together.
constexpr quint32 kKoraventSeedColor = 0xFF3B5BFF;

// The Material 3 tonal-spot scheme from the seed, with the primary colour replaced.
void fillKoraventScheme(KoraventColorScheme& scheme, Brightness brightness);
// Returns the values for one brightness by value, so a later brightness change needs a fresh call.
KoraventThemeData buildKoraventTheme(Brightness brightness);

// The app-wide theme mode; every start begins dark, nothing is stored.
class KoraventThemeMode : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(Mode mode READ mode WRITE setMode NOTIFY modeChanged)
public:
    // Three choices; System carries no brightness of its own, unlike Light and Dark.
    enum class Mode { System, Light, Dark };
    // Registers Mode with the meta-object system so QML can read and assign the mode property by
    // the enum's names.
    Q_ENUM(Mode)

    static KoraventThemeMode* instance();
    // QML obtains the singleton through this factory, while C++ code uses instance().
    static KoraventThemeMode* create(QQmlEngine*, QJSEngine*);

    Mode mode() const { return mode_; }
    // Writer for the mode property; QML bindings on mode refresh only when modeChanged is emitted.
    void setMode(Mode mode);
    // The home window's switch: light when the current theme is dark, dark otherwise.
    Q_INVOKABLE void toggle();

signals:
    void modeChanged();

private:
    // Private, so only members of the class can construct it, as instance() and create() do.
    explicit KoraventThemeMode(QObject* parent = nullptr) : QObject(parent) {}
    // Every start begins in Dark because nothing is loaded into this field.
    Mode mode_ = Mode::Dark;
};

// The shared colours of the current theme.
class KoraventTheme : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(KoraventColorScheme* scheme READ scheme NOTIFY changed)
    Q_PROPERTY(bool isDark READ isDark NOTIFY changed)
    Q_PROPERTY(QColor background READ background NOTIFY changed)
    Q_PROPERTY(QString fontFamily READ fontFamily CONSTANT)
    Q_PROPERTY(QColor textMuted READ textMuted NOTIFY changed)
    Q_PROPERTY(QColor textFaint READ textFaint NOTIFY changed)
    Q_PROPERTY(QColor panel READ panel NOTIFY changed)
    Q_PROPERTY(QColor panelBorder READ panelBorder NOTIFY changed)
    Q_PROPERTY(QColor fieldFill READ fieldFill NOTIFY changed)
    Q_PROPERTY(QColor hairline READ hairline NOTIFY changed)
    Q_PROPERTY(QString brandIconAsset READ brandIconAsset NOTIFY changed)
public:
    // The QML singleton factory for the theme accessor.
    static KoraventTheme* create(QQmlEngine*, QJSEngine*);
    // Public, unlike the constructor of KoraventThemeMode, so code outside the class may build its
    // own accessor.
    explicit KoraventTheme(QObject* parent = nullptr);

    // Picks one of the two prebuilt schemes on every read, so a theme switch only changes which
    // pointer comes back. QML reads it again when changed is emitted.
    KoraventColorScheme* scheme() const { return isDark() ? dark_ : light_; }
    bool isDark() const;
    QColor background() const;
    // Declared CONSTANT in the property list, so QML reads it only once.
    QString fontFamily() const;
    QColor textMuted() const;
    QColor textFaint() const;
    QColor panel() const;
    QColor panelBorder() const;
    QColor fieldFill() const;
    QColor hairline() const;
    // A string property that QML reads again on changed, like the colours.
    QString brandIconAsset() const;
    // Box of the panels: fill, 1-wide border, rounded corners; in the light theme one soft shadow.
    Q_INVOKABLE QVariantMap panelDecoration(double radius = 20) const;

signals:
    // The one notify signal for every non-constant property: a single emit makes QML re-read the
    // scheme, isDark and all derived colours together.
    void changed();

private:
    // Kept side by side with dark_, so both schemes exist at once and a switch rebuilds nothing.
    KoraventColorScheme* light_;
    KoraventColorScheme* dark_;
};

// "Poppins" and "Menlo" fall back to installed look-alikes when absent.
void installFontSubstitutes();
