// Runs the connect screen's test classes in one process, in a private HOME with key-file stores, the
// built core library and stand-ins for the plugin and the clipboard, offscreen.
#include "connect_test_support.h"

#include <QGuiApplication>
#include <QQuickStyle>
#include <QTest>

#include <functional>
#include <vector>

QObject* makeConnectScreenTest();
QObject* makeConnectScreenQmlTest();

int main(int argc, char** argv) {
    connect_test::prepareEnvironment();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QQuickStyle::setStyle(QStringLiteral("Material"));
    QGuiApplication app(argc, argv);
    // KORAVENT_CONNECT_TESTS=name,name runs a subset (by class name).
    const QStringList only = qEnvironmentVariable("KORAVENT_CONNECT_TESTS").split(',', Qt::SkipEmptyParts);
    std::vector<std::function<QObject*()>> factories{makeConnectScreenTest, makeConnectScreenQmlTest};
    int failures = 0;
    for (const auto& make : factories) {
        std::unique_ptr<QObject> test(make());
        if (!only.isEmpty() && !only.contains(QString::fromLatin1(test->metaObject()->className()))) {
            continue;
        }
        failures += QTest::qExec(test.get(), QStringList{QCoreApplication::arguments().first()});
    }
    return failures == 0 ? 0 : 1;
}
