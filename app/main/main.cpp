// koravent: start-up. Error handlers first, then the root view inside the guarded zone.
#include "shell/auto_host.h"
#include "shell/error_zone.h"
#include "shell/koravent_application.h"
#include "shell/stack_trace.h"
#include "ui/app_theme.h"

#include "media_plugin_host.h"

#include <QFont>
#include <QLocale>
#include <QQuickStyle>
#include <QtQml/qqmlextensionplugin.h>

#include <exception>

Q_IMPORT_QML_PLUGIN(KoraventPlugin)
Q_IMPORT_QML_PLUGIN(KoraventMediaQmlPlugin)

int main(int argc, char** argv) {
    QQuickStyle::setStyle(QStringLiteral("Material"));
    KoraventApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("koravent"));
    // One supported locale; the Turkish texts are literals and are not localised.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    installFontSubstitutes();
    QGuiApplication::setFont(QFont(QStringLiteral("Poppins")));

    // The media plugin registers its channel here; declared before the views so it outlives them.
    MediaPluginHost mediaPlugin;
    ErrorZone zone(app);
    try {
        zone.mountRoot({{QStringLiteral("autoHost"), _autoHost()}});
    } catch (const std::exception& e) {
        zone.showUncaught(QString::fromUtf8(e.what()), koravent::shell::lastThrowStackTrace());
    }
    return QGuiApplication::exec();
}
