// Runs the panel test classes in one process: private HOME/XDG folders, key-file stores, Material style,
// offscreen, and every QML warning collected (each test fails on one).
#include "qml_harness.h"

#include <QDir>
#include <QGuiApplication>
#include <QQuickStyle>
#include <QTemporaryDir>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <functional>
#include <memory>
#include <vector>

// Links the statically built QML plugin, so the types the tests load can resolve.
Q_IMPORT_QML_PLUGIN(KoraventPlugin)

QObject* makeDialogsTest();
QObject* makeChatViewsTest();
QObject* makeSecurityTest();

int main(int argc, char** argv) {
    // HOME and the XDG folders all live in one temporary directory, removed at exit, so tests
    // never touch the user's files.
    QTemporaryDir root;
    for (const char* name : {"home", "data", "config", "cache", "run"}) {
        QDir().mkpath(root.filePath(QString::fromLatin1(name)));
    }
    // The runtime folder is owner-only, because Qt warns about other permissions and any warning
    // would fail a test.
    QFile::setPermissions(root.filePath("run"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("HOME", QFile::encodeName(root.filePath("home")));
    qputenv("XDG_DATA_HOME", QFile::encodeName(root.filePath("data")));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(root.filePath("config")));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(root.filePath("cache")));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(root.filePath("run")));
    // Points the session bus at a path that does not exist, so no real D-Bus session is reached.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/koravent-no-bus");
    // Runs offscreen unless the caller chose a platform.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // The style is set before the application and any QML engine exist.
    QQuickStyle::setStyle(QStringLiteral("Material"));
    QGuiApplication app(argc, argv);
    panels_test::installWarningCollector();

    const std::vector<std::function<QObject*()>> factories{makeDialogsTest, makeChatViewsTest,
                                                           makeSecurityTest};
    int failures = 0;
    // Each test object runs in turn and is destroyed afterwards. qExec returns its failure count,
    // and any nonzero total makes the exit code 1.
    for (const auto& make : factories) {
        std::unique_ptr<QObject> test(make());
        failures += QTest::qExec(test.get(), argc, argv);
    }
    return failures == 0 ? 0 : 1;
}
