// The application object: an exception that escapes any event handler (a timer, a slot, an input event)
// ends up here instead of terminating the process, and is handed to the uncaught-error handler.
#pragma once

#include <QGuiApplication>

#include <functional>

class KoraventApplication : public QGuiApplication {
public:
    using UncaughtHandler = std::function<void(const QString& error, const QString& stackTrace)>;

    KoraventApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;

    void setUncaughtHandler(UncaughtHandler handler) { handler_ = std::move(handler); }
    // Reports an error caught elsewhere (e.g. during start-up) the same way.
    void reportUncaught(const QString& error, const QString& stackTrace);

private:
    UncaughtHandler handler_;
};
