// The guarded zone around the UI: mounts the root view (KoraventApp) and, after any uncaught error,
// replaces the whole UI with the start-up error screen (error, a blank line, the stack trace).
#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>

#include <memory>

class QQmlApplicationEngine;
class QQmlEngine;
class KoraventApplication;

class ErrorZone : public QObject {
    Q_OBJECT
public:
    explicit ErrorZone(KoraventApplication& app, QObject* parent = nullptr);
    ~ErrorZone() override;

    // Mounts the root view with the given initial properties.
    void mountRoot(const QVariantMap& rootProperties);
    // Replaces the UI with the error screen; later errors keep the first screen.
    void showUncaught(const QString& error, const QString& stackTrace);

    bool isShowingError() const { return !errorText_.isEmpty(); }
    QString errorText() const { return errorText_; }
    QQmlApplicationEngine* engine() const { return engine_.get(); }

    // Logs each QML framework error as "koravent QML: <text>" after the engine's own console output.
    static void installFrameworkErrorHook(QQmlEngine& engine);

signals:
    void errorScreenShown();

private:
    void mount(const QString& url, const QVariantMap& properties);

    std::unique_ptr<QQmlApplicationEngine> engine_;
    QString errorText_;
};
