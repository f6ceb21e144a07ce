// The application shell: auto-host flag, theme values, the per-element error view, the guarded zone
// and the framework-error log line.
#include "shell/auto_host.h"
#include "shell/error_zone.h"
#include "shell/koravent_application.h"
#include "ui/app_theme.h"

#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTest>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include <stdexcept>

Q_IMPORT_QML_PLUGIN(KoraventPlugin)

// Thrown from a timer callback; its name must show up in the stack on the error screen (exported and
// not inlined so that the frame carries a name).
[[noreturn]] __attribute__((noinline)) void failFromTimerCallback() { throw std::runtime_error("error"); }

namespace {

// An element whose build throws, as a C++-backed element would.
class ThrowingItem : public QQuickItem {
public:
    // Calls the base implementation first so the item finishes normal setup, then throws, so the
    // exception escapes while QML is creating the component. The in-place error test expects
    // exactly this message in the error view.
    void componentComplete() override {
        QQuickItem::componentComplete();
        throw std::runtime_error("kaputt: eleman kurulamadı");
    }
};

// Filled only while captureLog is the installed message handler;
// frameworkErrorsAreLoggedWithPrefix clears it before installing the handler and scans it after
// restoring the previous one.
QStringList g_logLines;
void captureLog(QtMsgType, const QMessageLogContext&, const QString& message) { g_logLines << message; }

// findChild searches recursively by default, so items nested anywhere under root are found;
// returns nullptr when no item has that objectName.
QQuickItem* findItem(QObject* root, const char* objectName) {
    return root->findChild<QQuickItem*>(QString::fromLatin1(objectName));
}

// An item without an errorText property yields an invalid QVariant and therefore an empty string,
// which makes the contains checks fail rather than crash.
QString errorBodyText(QQuickItem* view) {
    return view->property("errorText").toString();
}

} // namespace

class ShellTest : public QObject {
    Q_OBJECT

private slots:
    // Registered once before any test, so the QML files written at run time can import
    // KoraventTest and build a ThrowingItem.
    void initTestCase() { qmlRegisterType<ThrowingItem>("KoraventTest", 1, 0, "ThrowingItem"); }

    // Only the exact string "1" turns auto-hosting on. Unset, empty, "true", a leading zero ("01")
    // and a trailing space ("1 ") all give false, so the value is neither trimmed nor parsed as a
    // number or boolean.
    void autoHostOnlyForExactlyOne_data() {
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("expected");
        QTest::newRow("unset") << QString() << false;
        QTest::newRow("empty") << QString("") << false;
        QTest::newRow("true") << QString("true") << false;
        QTest::newRow("01") << QString("01") << false;
        QTest::newRow("1 with space") << QString("1 ") << false;
        QTest::newRow("1") << QString("1") << true;
    }
    void autoHostOnlyForExactlyOne() {
        QFETCH(QString, value);
        QFETCH(bool, expected);
        QCOMPARE(autoHostFromValue(value), expected);
    }

    // The variable is 1 for the first read and 0 for the second, yet both reads must agree, so the
    // value is read once and then cached for the process. QVERIFY(first) checks that the cached
    // value came from the "1" setting.
    void autoHostIsReadOnce() {
        qputenv("KORAVENT_AUTOHOST", "1");
        const bool first = _autoHost();
        qputenv("KORAVENT_AUTOHOST", "0");
        QCOMPARE(_autoHost(), first);
        QVERIFY(first);
        qunsetenv("KORAVENT_AUTOHOST");
    }

    // The theme mode is a process-wide instance, so this expects Dark at start and leaves it Dark
    // after two toggles for the tests that follow.
    void themeModeStartsDarkAndToggles() {
        auto* mode = KoraventThemeMode::instance();
        QCOMPARE(mode->mode(), KoraventThemeMode::Mode::Dark);
        mode->toggle();
        QCOMPARE(mode->mode(), KoraventThemeMode::Mode::Light);
        mode->toggle();
        QCOMPARE(mode->mode(), KoraventThemeMode::Mode::Dark);
    }

    // One KoraventTheme is reused across both modes, so its getters must follow the shared mode at
    // call time rather than a value captured at construction.
    void themeGettersInBothModes() {
        KoraventTheme theme;
        auto* mode = KoraventThemeMode::instance();
        struct Expect {
            KoraventThemeMode::Mode mode;
            bool dark;
            QRgb background, panel, primary, panelBorder, fieldFill;
            double faint, hairline;
            const char* icon;
        };
        // Each row gives one mode's expected values. panelBorder and fieldFill carry a partial
        // alpha, so they are compared as full rgba values, not just rgb.
        const Expect cases[] = {
            {KoraventThemeMode::Mode::Dark, true, 0xFF0A0B14, 0xFF14162A, 0xFF6E86FF, qRgba(255, 255, 255, 18),
             qRgba(255, 255, 255, 10), 0.4, 0.08, "assets/branding/koravent-icon-light.png"},
            {KoraventThemeMode::Mode::Light, false, 0xFFF3F5FB, 0xFFFFFFFF, 0xFF3B5BFF,
             qRgba(0x16, 0x20, 0x3A, 20), qRgba(0x3B, 0x5B, 0xFF, 9), 0.45, 0.10, "assets/branding/koravent-icon.png"},
        };
        for (const Expect& e : cases) {
            mode->setMode(e.mode);
            QCOMPARE(theme.isDark(), e.dark);
            QCOMPARE(theme.scheme()->isDark, e.dark);
            QCOMPARE(theme.background().rgba(), e.background);
            QCOMPARE(theme.panel().rgba(), e.panel);
            QCOMPARE(theme.scheme()->primary.rgba(), e.primary);
            QCOMPARE(theme.panelBorder().rgba(), e.panelBorder);
            QCOMPARE(theme.fieldFill().rgba(), e.fieldFill);
            const QColor onSurface = theme.scheme()->onSurface;
            // textMuted is onSurface with its alpha lowered: rgb is compared exactly, and alpha is
            // compared to 0.6 within 0.003, because alphaF comes from an 8-bit channel. For
            // example, 0.45 × 255 = 114.75 is stored as 115, and 115 / 255 ≈ 0.451.
            QCOMPARE(theme.textMuted().rgb(), onSurface.rgb());
            QVERIFY(qAbs(theme.textMuted().alphaF() - 0.6) < 0.003);
            QVERIFY(qAbs(theme.textFaint().alphaF() - e.faint) < 0.003);
            QVERIFY(qAbs(theme.hairline().alphaF() - e.hairline) < 0.003);
            QCOMPARE(theme.brandIconAsset(), QString(e.icon));
            // With no argument the decoration radius is 20, and an explicit argument such as 14
            // replaces it. The shadow keys exist only in light mode, so they are checked only
            // there.
            const QVariantMap deco = theme.panelDecoration();
            QCOMPARE(deco.value("radius").toDouble(), 20.0);
            QCOMPARE(theme.panelDecoration(14).value("radius").toDouble(), 14.0);
            QCOMPARE(deco.value("borderWidth").toInt(), 1);
            QCOMPARE(deco.value("hasShadow").toBool(), !e.dark);
            if (!e.dark) {
                QCOMPARE(deco.value("shadowOffsetY").toInt(), 10);
                QCOMPARE(deco.value("shadowBlur").toInt(), 28);
                QCOMPARE(deco.value("shadowColor").value<QColor>().rgba(), qRgba(0x16, 0x20, 0x3A, 15));
            }
        }
        // Puts the shared mode back to Dark so the singleton's state does not leak into later
        // tests.
        mode->setMode(KoraventThemeMode::Mode::Dark);
    }

    // Only primary is overridden per brightness. The other colours come from the tonal-spot
    // scheme, so they are checked only by lightness bounds on QColor's 0–255 scale, not by exact
    // values.
    void buildThemeGivesSeedSchemeWithPrimaryOverride() {
        KoraventColorScheme dark, light;
        fillKoraventScheme(dark, Brightness::dark);
        fillKoraventScheme(light, Brightness::light);
        QCOMPARE(dark.primary.rgba(), 0xFF6E86FFu);
        QCOMPARE(light.primary.rgba(), 0xFF3B5BFFu);
        // Everything else is the tonal-spot scheme itself: dark surfaces are dark, light ones light.
        QVERIFY(dark.surface.lightness() < 40);
        QVERIFY(light.surface.lightness() > 215);
        QCOMPARE(buildKoraventTheme(Brightness::dark).background.rgba(), 0xFF0A0B14u);
        QCOMPARE(buildKoraventTheme(Brightness::light).background.rgba(), 0xFFF3F5FBu);
        QCOMPARE(buildKoraventTheme(Brightness::light).fontFamily, QString("Poppins"));
        QVERIFY(buildKoraventTheme(Brightness::light).useMaterial3);
    }

    // Covers both ways an element can fail: a C++ exception during build, or a QML error (an
    // unknown property). The expected text is the thrown message or a fragment of the engine's
    // error.
    void failingElementShowsErrorViewInPlace_data() {
        QTest::addColumn<QByteArray>("failing");
        QTest::addColumn<QString>("expectedText");
        QTest::newRow("throws during build")
            << QByteArray("import KoraventTest\nThrowingItem {}\n") << QString("kaputt: eleman kurulamadı");
        QTest::newRow("component error")
            << QByteArray("import QtQuick\nItem { nosuchproperty: 3 }\n") << QString("nosuchproperty");
    }
    void failingElementShowsErrorViewInPlace() {
        QFETCH(QByteArray, failing);
        QFETCH(QString, expectedText);
        // The failing element lives in its own file in a temporary directory. That directory is
        // deleted when the test returns, and the boundary loads the file by URL.
        QTemporaryDir dir;
        QFile bad(dir.filePath("Bad.qml"));
        QVERIFY(bad.open(QIODevice::WriteOnly));
        bad.write(failing);
        bad.close();

        QQmlEngine engine;
        QQmlComponent component(&engine);
        // The root puts the ErrorBoundary on the left 200×300 and a sibling Rectangle on the
        // right, so the test can confirm that the failure stays inside the boundary's area.
        component.setData("import QtQuick\nimport Koravent\nItem {\n  width: 400; height: 300\n"
                          "  property alias boundary: boundary\n"
                          "  ErrorBoundary { id: boundary; objectName: 'boundary'; width: 200; height: 300; source: '" +
                              QUrl::fromLocalFile(bad.fileName()).toEncoded() +
                              "' }\n"
                              "  Rectangle { objectName: 'sibling'; x: 200; width: 200; height: 300 }\n}\n",
                          QUrl());
        std::unique_ptr<QObject> root(component.create());
        QVERIFY2(root, qPrintable(component.errorString()));
        auto* boundary = findItem(root.get(), "boundary");
        QVERIFY(boundary != nullptr);
        // On failure the boundary's item property holds the error view it put in place of the
        // element.
        auto* view = qobject_cast<QQuickItem*>(boundary->property("item").value<QQuickItem*>());
        QVERIFY(view != nullptr);
        QCOMPARE(view->objectName(), QString("errorView"));
        QVERIFY2(errorBodyText(view).contains(expectedText), qPrintable(errorBodyText(view)));
        // "#0" starts the stack part of the full error text, as the timer test shows; the in-place
        // view must carry only the message.
        QVERIFY(!errorBodyText(view).contains("#0")); // exception text only, no stack
        QCOMPARE(view->size(), QSizeF(200, 300));
        auto* title = findItem(view, "errorTitle");
        QVERIFY(title != nullptr);
        QCOMPARE(title->property("text").toString(), QString("koravent — başlatma hatası"));
        QCOMPARE(title->property("color").value<QColor>().rgba(), 0xFFFF6E6Eu);
        QVERIFY(findItem(root.get(), "sibling") != nullptr); // the rest still stands
    }

    // Relies on main having created a KoraventApplication before qExec; the static_cast is only
    // valid because of that.
    void errorFromTimerReplacesUiWithErrorScreen() {
        auto* app = static_cast<KoraventApplication*>(QCoreApplication::instance());
        ErrorZone zone(*app);
        zone.mountRoot({{QStringLiteral("autoHost"), false}});
        QVERIFY(zone.engine() != nullptr);
        // Root objects can appear after mountRoot returns, hence the polling QTRY_VERIFY before
        // reading the first root's name.
        QTRY_VERIFY(!zone.engine()->rootObjects().isEmpty());
        QCOMPARE(zone.engine()->rootObjects().first()->objectName(), QString("koraventApp"));

        // The exception is thrown from inside the event loop, outside any QML creation. The zone
        // must catch it and replace the whole root with the errorApp screen.
        QTimer::singleShot(10, [] { failFromTimerCallback(); });
        QTRY_VERIFY(zone.isShowingError());
        QTRY_VERIFY(!zone.engine()->rootObjects().isEmpty() &&
                    zone.engine()->rootObjects().first()->objectName() == "errorApp");
        const QString text = zone.errorText();
        // The screen text is the exception message, a blank line, then stack frames numbered from
        // #0. failFromTimerCallback is marked noinline so its frame carries a name.
        QVERIFY2(text.startsWith("error\n\n#0"), qPrintable(text));
        QVERIFY2(text.contains("failFromTimerCallback"), qPrintable(text));
        QObject* errorApp = zone.engine()->rootObjects().first();
        auto* view = errorApp->findChild<QQuickItem*>("errorView");
        QVERIFY(view != nullptr);
        QCOMPARE(view->property("errorText").toString(), text);

        // A second error keeps the first screen.
        QTimer::singleShot(0, [] { throw std::logic_error("second"); });
        // Waiting 50 ms lets the second zero-delay throw run. The text must still begin with the
        // first error's message, "error".
        QTest::qWait(50);
        QVERIFY(zone.errorText().startsWith("error\n\n"));
    }

    void frameworkErrorsAreLoggedWithPrefix() {
        g_logLines.clear();
        // The previous handler is kept so it can be reinstalled once the engine and its component
        // are destroyed.
        const auto previous = qInstallMessageHandler(captureLog);
        {
            QQmlEngine engine;
            // Runs before the component is created, so the error raised during
            // Component.onCompleted already goes through the hook.
            ErrorZone::installFrameworkErrorHook(engine);
            QQmlComponent component(&engine);
            // Calling a function that does not exist in onCompleted gives a runtime error, not a
            // creation failure, so create() still returns an object.
            component.setData("import QtQuick\nItem { Component.onCompleted: undefinedFunction() }\n",
                              QUrl("qrc:/test/FrameworkError.qml"));
            std::unique_ptr<QObject> obj(component.create());
            QVERIFY(obj);
        }
        qInstallMessageHandler(previous);
        bool found = false;
        // Any single captured line that has both the prefix and the function name passes; the
        // other engine output is ignored.
        for (const QString& line : g_logLines) {
            found = found || (line.startsWith("koravent QML: ") && line.contains("undefinedFunction"));
        }
        QVERIFY2(found, qPrintable(g_logLines.join('\n')));
    }
};

int main(int argc, char** argv) {
    // The style is set before the application and any QML engine exist, so every engine in the
    // tests resolves controls with the Material style.
    QQuickStyle::setStyle(QStringLiteral("Material"));
    KoraventApplication app(argc, argv);
    ShellTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "shell_test.moc"
