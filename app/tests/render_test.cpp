// The shell on a real X server: both themes rendered to PNG, background colours checked, and the connect
// screen's home window showing the core version and a ten-digit device ID.
#include "shell/error_zone.h"
#include "shell/koravent_application.h"
#include "ui/app_theme.h"

#include <QFile>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdlib>

Q_IMPORT_QML_PLUGIN(KoraventPlugin)
Q_IMPORT_QML_PLUGIN(KoraventMediaQmlPlugin)

class RenderTest : public QObject {
    Q_OBJECT

private slots:
    void rendersBothThemes() {
        QVERIFY2(!qEnvironmentVariableIsEmpty("DISPLAY"), "needs an X display (run through with-xvfb.sh)");
        qputenv("KORAVENT_CORE_LIB", KORAVENT_TEST_CORE_LIB);
        auto* app = static_cast<KoraventApplication*>(QCoreApplication::instance());
        ErrorZone zone(*app);
        zone.mountRoot({{QStringLiteral("autoHost"), false}});
        QTRY_VERIFY(!zone.engine()->rootObjects().isEmpty());
        auto* window = qobject_cast<QQuickWindow*>(zone.engine()->rootObjects().first());
        QVERIFY(window != nullptr);
        QVERIFY(QTest::qWaitForWindowExposed(window));

        // The home window shows the stored identity's ID in groups and the core version.
        auto* home = window->findChild<QQuickItem*>("desktopHome");
        QVERIFY(home != nullptr);
        QTRY_VERIFY(home->property("coreReady").toBool());
        const QString shownId = home->property("deviceId").toString();
        QVERIFY2(QRegularExpression("^[1-9][0-9]{2} [0-9]{3} [0-9]{4}$").match(shownId).hasMatch(),
                 qPrintable(shownId));
        QVERIFY(QFile::exists(qEnvironmentVariable("XDG_DATA_HOME") + "/koravent/secure_store.dat"));
        QVERIFY(home->property("coreVersion").toString() != QStringLiteral("—"));

        // The main area shows the theme background; the sidebar its own colour (solid in the dark theme,
        // a 3.5 % navy veil over the background in the light one).
        struct Case {
            KoraventThemeMode::Mode mode;
            QRgb background;
            QRgb sidebar;
            const char* file;
        };
        for (const Case& c : {Case{KoraventThemeMode::Mode::Dark, 0xFF0A0B14, 0xFF101223, "/shell-dark.png"},
                              Case{KoraventThemeMode::Mode::Light, 0xFFF3F5FB, 0xFFEBEEF4, "/shell-light.png"}}) {
            KoraventThemeMode::instance()->setMode(c.mode);
            // The change animates over 200 ms of animation time, which on a software renderer may take
            // longer in wall time.
            const QRgb expected = QColor::fromRgba(c.background).rgb();
            const auto mainCorner = [&] {
                const QImage image = window->grabWindow();
                return QColor(image.pixel(image.width() - 5, image.height() - 5)).rgb();
            };
            QTRY_COMPARE_WITH_TIMEOUT(mainCorner(), expected, 10000);
            const QImage image = window->grabWindow();
            QVERIFY(!image.isNull());
            QVERIFY(image.save(QStringLiteral(KORAVENT_TEST_OUTPUT_DIR) + c.file));
            const QColor sidebar(image.pixel(4, 4));
            const QColor wanted = QColor::fromRgba(c.sidebar);
            QVERIFY2(std::abs(sidebar.red() - wanted.red()) <= 2 && std::abs(sidebar.green() - wanted.green()) <= 2 &&
                         std::abs(sidebar.blue() - wanted.blue()) <= 2,
                     qPrintable(sidebar.name() + " != " + wanted.name()));
        }
        KoraventThemeMode::instance()->setMode(KoraventThemeMode::Mode::Dark);
    }
};

int main(int argc, char** argv) {
    // The identity lives in a private store: a fresh data folder, and no Secret Service to reach.
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + "/data").toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8());
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/koravent-test-bus");
    QQuickStyle::setStyle(QStringLiteral("Material"));
    KoraventApplication app(argc, argv);
    installFontSubstitutes();
    RenderTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "render_test.moc"
