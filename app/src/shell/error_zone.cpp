/*
 * Owns the QML engine that shows the UI and replaces it with a fresh one when the application
 * reports an uncaught error. mount is the single path for both the root view and the error screen.
 * It retires the old engine, builds a new one with the warning hook installed, and loads the URL
 * with its initial properties. errorText_ also serves as the flag that an error screen is already
 * up.
 */
#include "shell/error_zone.h"

#include "shell/debug_log.h"
#include "shell/koravent_application.h"

#include <QQmlApplicationEngine>
#include <QQmlError>
#include <QTimer>

namespace {
const QString kRootUrl = QStringLiteral("qrc:/Koravent/Main.qml");
const QString kErrorAppUrl = QStringLiteral("qrc:/Koravent/ErrorApp.qml");
} // namespace

ErrorZone::ErrorZone(KoraventApplication& app, QObject* parent) : QObject(parent) {
    app.setUncaughtHandler([this](const QString& error, const QString& stack) { showUncaught(error, stack); });
}

ErrorZone::~ErrorZone() = default;

void ErrorZone::installFrameworkErrorHook(QQmlEngine& engine) {
    engine.setOutputWarningsToStandardError(true);
    QObject::connect(&engine, &QQmlEngine::warnings, &engine, [](const QList<QQmlError>& errors) {
        for (const QQmlError& error : errors) {
            koravent::debugLog(QStringLiteral("koravent QML: ") + error.toString());
        }
    });
}

void ErrorZone::mountRoot(const QVariantMap& rootProperties) { mount(kRootUrl, rootProperties); }

void ErrorZone::showUncaught(const QString& error, const QString& stackTrace) {
    if (isShowingError()) {
        return;
    }
    errorText_ = error + QStringLiteral("\n\n") + stackTrace;
    // The failing code may belong to the current UI, so it is torn down only once control is back in
    // the event loop.
    QTimer::singleShot(0, this, [this] {
        mount(kErrorAppUrl, {{QStringLiteral("errorText"), errorText_}});
        emit errorScreenShown();
    });
}

// The old engine is released rather than reset, so it is deleted only after the current event has
// finished.
void ErrorZone::mount(const QString& url, const QVariantMap& properties) {
    if (engine_) {
        engine_.release()->deleteLater();
    }
    engine_ = std::make_unique<QQmlApplicationEngine>();
    installFrameworkErrorHook(*engine_);
    engine_->setInitialProperties(properties);
    engine_->load(QUrl(url));
}
