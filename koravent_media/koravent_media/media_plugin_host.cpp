/*
 * Loads the media plugin library into the embedder host when constructed, by default from the
 * program's own folder. loaded_ records whether loadPluginLibrary returned an empty error text,
 * and each outcome writes one debug line.
 */
#include "media_plugin_host.h"

#include "debug_log.h"
#include "plugin_loader.h"

#include <QCoreApplication>

MediaPluginHost::MediaPluginHost()
    : MediaPluginHost(QCoreApplication::applicationDirPath() + QLatin1Char('/') +
                      QLatin1String(kLibraryFileName)) {}

MediaPluginHost::MediaPluginHost(const QString& libraryPath) {
    const QString error = koravent::embedding::loadPluginLibrary(host_, libraryPath, kRegisterSymbol);
    loaded_ = error.isEmpty();
    if (loaded_) {
        koravent::debugLog(QStringLiteral("koravent: media plugin registered: ") + libraryPath);
    } else {
        koravent::debugLog(QStringLiteral("koravent: media plugin not loaded, no remote media: ") + error);
    }
}
