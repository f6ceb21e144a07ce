// Runs every session test class in one process, in a private HOME with key-file stores and no clipboard
// or plugin of the machine (stand-ins), offscreen.
#include "session_test_support.h"
#include "../private_home.h"

#include <QDir>
#include <QGuiApplication>

#include <functional>
#include <vector>

QObject* makeSessionUnitTest();
QObject* makeSessionLanTest();
QObject* makeSessionAdmissionTest();
QObject* makeSessionChannelsTest();
QObject* makeSessionTransferTest();
QObject* makeSessionRelayTest();

int main(int argc, char** argv) {
    usePrivateHome(session_test::tempRoot());
    QGuiApplication app(argc, argv);

    // KORAVENT_SESSION_TESTS=name,name runs a subset (by class name).
    const QStringList only = qEnvironmentVariable("KORAVENT_SESSION_TESTS").split(',', Qt::SkipEmptyParts);
    std::vector<std::function<QObject*()>> factories{makeSessionUnitTest,      makeSessionLanTest,
                                                     makeSessionAdmissionTest, makeSessionChannelsTest,
                                                     makeSessionTransferTest,  makeSessionRelayTest};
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
