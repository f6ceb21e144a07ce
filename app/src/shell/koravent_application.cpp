/*
 * Wraps all event delivery in a try block. An exception is logged and handed, with the stack
 * recorded at its throw, to the handler, and the event is then reported as unhandled by returning
 * false.
 */
#include "shell/koravent_application.h"

#include "shell/debug_log.h"
#include "shell/stack_trace.h"

#include <exception>

KoraventApplication::KoraventApplication(int& argc, char** argv) : QGuiApplication(argc, argv) {}

bool KoraventApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QGuiApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        reportUncaught(QString::fromUtf8(e.what()), koravent::shell::lastThrowStackTrace());
    } catch (...) {
        reportUncaught(QStringLiteral("unknown exception"), koravent::shell::lastThrowStackTrace());
    }
    return false;
}

void KoraventApplication::reportUncaught(const QString& error, const QString& stackTrace) {
    koravent::debugLog(QStringLiteral("koravent: uncaught error: ") + error);
    if (handler_) {
        handler_(error, stackTrace);
    }
}
