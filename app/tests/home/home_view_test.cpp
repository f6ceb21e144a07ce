// The home window offscreen: DesktopHome with chosen values, checked through its named items (texts,
// visibility, enabled state), its signals when its controls are used, and ExpandCard. A QML warning while
// loading or updating fails the test.
#include "net/address_book.h"
#include "store/secure_store.h"
#include "ui/app_theme.h"
#include "ui/text_input_model.h"

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <algorithm>
#include <memory>
#include <type_traits>

// Links the statically built QML module into the test binary, so the wrapper's "import Koravent"
// can resolve through the qrc:/ import path that initTestCase adds.
Q_IMPORT_QML_PLUGIN(KoraventPlugin)

namespace {

// Text of every warning, critical and fatal message since the last init. init clears it before
// each test function, and cleanup fails the test if anything is left, so a QML warning from any
// test counts against that test.
QStringList g_warnings;
// The handler that was active before collect was installed. It is kept so that messages still
// reach the usual output.
QtMessageHandler g_previous = nullptr;

// Records only warning level and above, but forwards every message to the previous handler when
// there is one. The qWarning() calls in show also pass through here, so a QML load error both
// makes show return null and fails cleanup.
void collect(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtWarningMsg || type == QtCriticalMsg || type == QtFatalMsg) {
        g_warnings.append(message);
    }
    if (g_previous != nullptr) {
        g_previous(type, context, message);
    }
}

} // namespace

// The update check's view of the updater: a version once one is offered, and the download request.
class StandInUpdater : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString availableVersion MEMBER availableVersion NOTIFY changed)
public:
    // Exposed to QML as availableVersion with changed as its notify signal. It starts empty, and
    // updateBannerAndThemeSwitch expects no update banner while it is empty.
    QString availableVersion;
    // Counts openDownload calls made from QML; updateBannerAndThemeSwitch expects exactly one
    // after a click on the download button.
    int downloads = 0;
    Q_INVOKABLE void openDownload() { ++downloads; }
    // Assigns the field and then emits changed. Writing availableVersion directly would not
    // notify, so QML bindings would not update.
    void offer(const QString& version) {
        availableVersion = version;
        emit changed();
    }
signals:
    void changed();
};

// Every test function builds its own scene through show or showHome. window_ owns the window, and
// the root item is parented to it, so resetting window_ tears down the whole scene.
class HomeViewTest : public QObject {
    Q_OBJECT

    QQmlEngine* engine_ = nullptr;
    // Reset at the start of show and in cleanup. The window must be gone before cleanup checks for
    // warnings.
    std::unique_ptr<QQuickWindow> window_;
    // The wrapper Item created by show. items() and item() search from here when no other item is
    // given.
    QQuickItem* root_ = nullptr;

    // Loads `body` (QML items) into a fresh 1280x860 window.
    QQuickItem* show(const QByteArray& body, const QVariantMap& initial = {}) {
        // Destroys any earlier window, and its root item with it, before loading. This keeps name
        // searches from finding items left over from an earlier scene.
        window_.reset();
        QQmlComponent component(engine_);
        // Every body is wrapped in a plain Item that imports QtQuick and the app module. The fixed
        // URL gives QML errors a location to report.
        component.setData("import QtQuick\nimport Koravent\nItem {\n" + body + "\n}",
                          QUrl("qrc:/home_test.qml"));
        // A syntax or import error leaves the component not ready. The errors are logged as a
        // warning, which collect records, so cleanup fails as well.
        if (!component.isReady()) {
            qWarning() << component.errors();
            return nullptr;
        }
        // Initial properties are set before the root's bindings first run. The unique_ptr owns the
        // object until it is released to the window.
        std::unique_ptr<QObject> object(component.createWithInitialProperties(initial));
        if (!object) {
            qWarning() << component.errors();
            return nullptr;
        }
        window_ = std::make_unique<QQuickWindow>();
        window_->resize(1280, 860);
        // The cast does not fail here, because the wrapper written above is always an Item.
        root_ = qobject_cast<QQuickItem*>(object.release());
        // setParent gives ownership to the window, so window_.reset() deletes the item.
        // setParentItem is what actually puts it into the scene that is drawn.
        root_->setParent(window_.get());
        root_->setParentItem(window_->contentItem());
        root_->setSize(QSizeF(1280, 860));
        window_->show();
        // Clicks and grabWindow need an exposed window. A timeout returns null, which the caller's
        // QVERIFY turns into a failure.
        if (!QTest::qWaitForWindowExposed(window_.get())) {
            return nullptr;
        }
        settle();
        return root_;
    }

    // Lets bindings, layouts and animations (at most 200 ms here) finish.
    void settle() {
        // 260 ms leaves a margin over the longest animation, which is 200 ms.
        QTest::qWait(260);
        // Grabbing forces a frame to render, so pending polish and layout work is done before the
        // test reads any geometry.
        window_->grabWindow();
    }

    // Items of that name below `within` in the visual tree (delegates of a Repeater have no QObject
    // parent, so findChildren would miss them), in tree order.
    static void collectItems(QQuickItem* at, const QString& name, QList<QQuickItem*>& out) {
        // Pre-order depth-first search: a match is appended before its own children, so the result
        // follows tree order. The search continues below a match, so items with the same name
        // nested inside it are found too.
        for (QQuickItem* child : at->childItems()) {
            if (child->objectName() == name) {
                out.append(child);
            }
            collectItems(child, name, out);
        }
    }
    QList<QQuickItem*> items(const QString& name, QQuickItem* within = nullptr) {
        QList<QQuickItem*> out;
        collectItems(within ? within : root_, name, out);
        return out;
    }

    // For QQuickItem this searches the visual tree and returns the first match in tree order, or
    // null. Other types, such as the TextInputModel objects reached with item<QObject>, are not in
    // childItems, so they are found through QObject parents instead.
    template <typename T = QQuickItem> T* item(const QString& name, QQuickItem* within = nullptr) {
        if constexpr (std::is_same_v<T, QQuickItem>) {
            const QList<QQuickItem*> found = items(name, within);
            return found.isEmpty() ? nullptr : found.first();
        } else {
            // The cast gives both arms of the conditional the same type, since root_ is a
            // QQuickItem*.
            return (within ? static_cast<QObject*>(within) : root_)->findChild<T*>(name);
        }
    }

    // The visible item of that name (sections may keep hidden ones around).
    QQuickItem* visibleItem(const QString& name, QQuickItem* within = nullptr) {
        // isVisible already includes the ancestors' visibility. Opacity is checked separately
        // because an item faded to 0 still reports itself as visible.
        for (QQuickItem* i : items(name, within)) {
            if (i->isVisible() && i->opacity() > 0) {
                return i;
            }
        }
        return nullptr;
    }

    // Sends one key click per byte to the window, which delivers it to the item with focus. Only
    // plain ASCII text is typed this way.
    void typeText(const char* text) {
        for (const char* c = text; *c != 0; ++c) {
            QTest::keyClick(window_.get(), *c);
        }
    }

    void click(QQuickItem* target) {
        QVERIFY(target != nullptr);
        // The centre is mapped to scene coordinates. Those are also window coordinates here,
        // because the root fills the window's content item.
        const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QTest::mouseClick(window_.get(), Qt::LeftButton, Qt::NoModifier, centre.toPoint());
        // A short wait after each click, before the test checks what the click caused.
        QTest::qWait(20);
    }

private slots:
    void initTestCase() {
        // Installed once for the whole run. The return value is the handler that collect forwards
        // to.
        g_previous = qInstallMessageHandler(collect);
        // One engine, parented to the test object, serves every scene. The qrc:/ path is where the
        // statically linked module is found.
        engine_ = new QQmlEngine(this);
        engine_->addImportPath(QStringLiteral("qrc:/"));
    }

    void init() { g_warnings.clear(); }

    void cleanup() {
        // The window is destroyed before the check, so warnings emitted while the scene tears down
        // are also counted.
        window_.reset();
        QVERIFY2(g_warnings.isEmpty(), qPrintable(g_warnings.join('\n')));
    }

private:
    // DesktopHome filling the window, with the given values on top of a ready core and an idle session.
    QQuickItem* showHome(const QByteArray& extra = {}) {
        // A DesktopHome with a fixed device ID, fingerprint and core version, and its four input
        // models. The address and server models are named so tests can reach them with
        // item<QObject>. The remoteView component yields remoteViewItem, which the session tests
        // look for. `extra` is appended inside the wrapper Item, after DesktopHome.
        QQuickItem* root = show(R"(
            property alias home: home
            DesktopHome {
                id: home
                objectName: "home"
                anchors.fill: parent
                deviceId: "439 619 7047"
                fingerprint: "21fe31dfa154a261626bf854046fd2271b7bed4b6abe45aa58877ef47f9721b9"
                coreVersion: "1.4.2"
                coreReady: true
                addressInput: TextInputModel { objectName: "addressModel" }
                passwordInput: TextInputModel {}
                codeInput: TextInputModel {}
                serverInput: TextInputModel { objectName: "serverModel" }
                remoteView: Component { Rectangle { objectName: "remoteViewItem"; color: "black" } }
            }
            )" + extra);
        if (root != nullptr) {
            // Found through the visual tree. All later property writes and signal spies go through
            // this pointer.
            home_ = item("home");
        }
        return root;
    }

    // Writes one property and then waits. Tests that change several properties use setProperty for
    // all but the last, so the view settles only once.
    void set(const char* property, const QVariant& value) {
        home_->setProperty(property, value);
        settle();
    }

    QString textOf(const QString& name) {
        QQuickItem* i = visibleItem(name);
        // A placeholder naming the missing item, rather than an empty string, makes a failing
        // QCOMPARE show which item was absent. It also keeps it distinct from an item whose text
        // really is empty.
        return i ? i->property("text").toString() : QStringLiteral("<%1 not shown>").arg(name);
    }

    QQuickItem* home_ = nullptr;

private slots:
    void expandCardStartsOpenAndToggles() {
        QVERIFY(show(R"(
            ExpandCard {
                objectName: "card"
                width: 600
                icon: "shield"
                title: "İki adımlı doğrulama"
                subtitle: "alt"
                badge: "AÇIK"
                initiallyOpen: true
                child: Component { Rectangle { objectName: "cardBody"; implicitHeight: 80; color: "red" } }
            })"));
        auto* card = item("card");
        QVERIFY(card->property("open").toBool());
        auto* chevron = item("expandCardChevron", card);
        auto* body = item("expandCardBody", card);
        QVERIFY(body->isVisible());
        // With the 80 px child the body measures 98. Closing removes exactly that much, so the
        // header's height stays the same.
        QCOMPARE(body->height(), 98.0);
        QCOMPARE(chevron->rotation(), 180.0);
        // The icon font draws the name as one glyph (its ligature), not as letters.
        QVERIFY(chevron->property("contentWidth").toReal() <= 23.0);
        // The body component has been instantiated, because the card starts open.
        QVERIFY(item("cardBody") != nullptr);
        QVERIFY(item("expandCardBadge", card)->isVisible());
        const qreal openHeight = card->height();

        click(item("expandCardHeader", card));
        // Lets the open and close animation finish before height and rotation are read.
        settle();
        QVERIFY(!card->property("open").toBool());
        QCOMPARE(chevron->rotation(), 0.0);
        QVERIFY(!body->isVisible());
        QCOMPARE(card->height(), openHeight - 98.0);

        click(item("expandCardHeader", card));
        settle();
        QVERIFY(card->property("open").toBool());
        QCOMPARE(chevron->rotation(), 180.0);
        QCOMPARE(card->height(), openHeight);
    }

    void expandCardStartsClosedWithoutBody() {
        QVERIFY(show(R"(
            ExpandCard {
                objectName: "card"
                width: 600
                icon: "history"
                title: "Denetim günlüğü"
                accent: "#ff0000"
                child: Component { Item { objectName: "cardBody"; implicitHeight: 40 } }
            })"));
        auto* card = item("card");
        QVERIFY(!card->property("open").toBool());
        // A card that starts closed has not created its body content. It appears only after the
        // first open, as checked below.
        QVERIFY(item("cardBody") == nullptr);
        QVERIFY(!item("expandCardBadge", card)->isVisible());
        // An explicit accent becomes the effective accent unchanged.
        QCOMPARE(card->property("effectiveAccent").value<QColor>(), QColor("#ff0000"));
        click(item("expandCardHeader", card));
        settle();
        QVERIFY(item("cardBody") != nullptr);
    }
    void withoutCoreEverythingThatNeedsItIsOff() {
        QVERIFY(showHome());
        // All three are written before one settle, so the view is checked only in its final state.
        home_->setProperty("coreError", "Çekirdek kitaplığı bulunamadı");
        home_->setProperty("coreReady", false);
        home_->setProperty("coreVersion", "—");
        settle();
        QCOMPARE(item("coreDot")->property("color").value<QColor>(), QColor(0xEF, 0x44, 0x44));
        QCOMPARE(textOf("coreVersionLabel"), QString("core kullanılamıyor"));
        // QVERIFY2 reports the name of the first field still enabled.
        for (const char* name : {"addressField", "passwordField", "codeField", "connectButton"}) {
            QVERIFY2(!visibleItem(name)->isEnabled(), name);
        }
        // Even with text present, connect stays off while the core is down. The save button only
        // depends on there being text.
        item<QObject>("addressModel")->setProperty("text", "123456789");
        settle();
        QVERIFY(!visibleItem("connectButton")->isEnabled());
        QVERIFY(visibleItem("saveButton") != nullptr);

        // The rest still works: sections switch, the share methods stay off, settings show the core.
        click(item("nav_paylas"));
        settle();
        QCOMPARE(textOf("headerTitle"), QString("Bu cihazı paylaş"));
        for (const char* name : {"hostLanButton", "hostRelayButton", "supportCodeButton"}) {
            QVERIFY2(!visibleItem(name)->isEnabled(), name);
        }
        // The unattended password and multi-viewer cards are dimmed to half opacity, and a click
        // on them emits nothing.
        QCOMPARE(visibleItem("unattendedAction")->opacity(), 0.5);
        QCOMPARE(visibleItem("multiViewerCard")->opacity(), 0.5);
        QSignalSpy setPassword(home_, SIGNAL(setUnattendedPasswordRequested()));
        click(visibleItem("unattendedAction"));
        QCOMPARE(setPassword.count(), 0);

        click(item("nav_ayarlar"));
        settle();
        QCOMPARE(item("infoCore")->property("value").toString(), QString("kullanılamıyor"));
        QSignalSpy wake(home_, SIGNAL(wakeOnLanRequested()));
        // Wake-on-LAN does not depend on the core and still emits.
        click(visibleItem("wakeOnLanAction"));
        QCOMPARE(wake.count(), 1);

        home_->setProperty("coreError", "");
        home_->setProperty("coreReady", true);
        settle();
        QCOMPARE(item("coreDot")->property("color").value<QColor>(), QColor(0x10, 0xB9, 0x81));
        // The label is built from coreVersion, which is still "—" from above. This shows the label
        // uses whatever version it is given.
        QCOMPARE(textOf("coreVersionLabel"), QString("koravent-core v—"));
    }

    void savedDevicesBadgeFollowsTheAddressBook() {
        // The temporary directory is declared before the book, so the book is destroyed first when
        // the function returns.
        QTemporaryDir dir;
        AddressBook book(std::make_shared<SecureStore>(dir.path()));
        QVERIFY(showHome());
        set("addressBook", QVariant::fromValue<QObject*>(&book));
        auto badge = [this] {
            return item("navBadge", item("nav_kayitli"))->property("text").toString();
        };
        QVERIFY(item("navBadge", item("nav_kayitli"))->isVisible());
        QCOMPARE(badge(), QString("0"));
        QVERIFY(!item("navBadge", item("nav_paylas"))->isVisible());

        const QStringList names{"MacBook Pro", "Ofis PC", "Windows Sunucu", "Ubuntu", "Raspberry"};
        const QStringList addresses{"192.168.1.5:47810", "123456789", "123 456 7890", "myhost",
                                    "10.0.0.9:47810"};
        for (int i = 0; i < names.size(); ++i) {
            // Only the first device gets a MAC address. waitForFinished makes sure the book holds
            // the device before the next upsert and the settle.
            book.upsert({names[i], addresses[i],
                         i == 0 ? std::optional<QString>("AA:BB:CC:DD:EE:FF") : std::nullopt})
                .waitForFinished();
        }
        settle();
        QCOMPARE(badge(), QString("5"));

        // The connect section lists them in order with their kind badges; the help card is gone.
        QVERIFY(visibleItem("helpCard") == nullptr);
        const auto cards = items("recentCard");
        QCOMPARE(cards.size(), 5);
        // The expected badge for each address, in the same order. host:port addresses and a bare
        // host name give LAN, the nine-digit one gives Kod, and the spaced ten-digit one gives ID.
        const QStringList kinds{"LAN", "Kod", "ID", "LAN", "LAN"};
        for (int i = 0; i < cards.size(); ++i) {
            QCOMPARE(cards[i]->property("name").toString(), names[i]);
            QCOMPARE(cards[i]->property("badge").toString(), kinds[i]);
        }
        QSignalSpy connectTo(home_, SIGNAL(connectToRequested(QString)));
        // The second card is "Ofis PC", so the signal carries its address, "123456789".
        click(cards[1]);
        QCOMPARE(connectTo.count(), 1);
        QCOMPARE(connectTo.takeFirst().at(0).toString(), QString("123456789"));

        // "Tümünü yönet" opens the saved devices; wake, delete and connect act on their row.
        click(visibleItem("manageAllButton"));
        settle();
        QCOMPARE(home_->property("section").toString(), QString("kayitli"));
        QCOMPARE(textOf("headerTitle"), QString("Kayıtlı cihazlar"));
        const auto wakeButtons = items("wakeButton");
        // Only the one device with a MAC address shows a wake button.
        QCOMPARE(std::count_if(wakeButtons.begin(), wakeButtons.end(),
                               [](QQuickItem* b) { return b->isVisible(); }),
                 1);
        QSignalSpy wakeMac(home_, SIGNAL(wakeMacRequested(QString)));
        click(visibleItem("wakeButton"));
        QCOMPARE(wakeMac.count(), 1);
        QCOMPARE(wakeMac.takeFirst().at(0).toString(), QString("AA:BB:CC:DD:EE:FF"));
        // The fourth row is "Ubuntu". This relies on the saved list keeping insertion order, and
        // its address is "myhost".
        click(items("rowConnectButton").at(3));
        // The spy was emptied by takeFirst above, so a count of 1 means exactly one new request.
        QCOMPARE(connectTo.count(), 1);
        QCOMPARE(connectTo.takeFirst().at(0).toString(), QString("myhost"));

        // Deleting the first row each time counts the book and the badge down from 4 to 0.
        for (int left = 4; left >= 0; --left) {
            click(items("deleteButton").at(0));
            settle();
            QCOMPARE(book.devices().size(), left);
            QCOMPARE(badge(), QString::number(left));
        }
        QVERIFY(visibleItem("savedEmpty") != nullptr);
        QVERIFY(visibleItem("savedList") == nullptr);
        click(item("nav_baglan"));
        settle();
        QVERIFY(visibleItem("helpCard") != nullptr);
        QCOMPARE(items("recentCard").size(), 0);
        // Cleared before `book` is destroyed when the function returns.
        home_->setProperty("addressBook", QVariant::fromValue<QObject*>(nullptr));
    }

    void hostingWaitsForItsViewer() {
        QVERIFY(showHome());
        // hosting is set without a settle, so the view changes only once, when sessionState is
        // set.
        home_->setProperty("hosting", true);
        home_->setProperty("peerLabel", "port 47810");
        set("sessionState", 2);
        QCOMPARE(textOf("headerTitle"), QString("Bu cihaz paylaşılıyor"));
        QCOMPARE(textOf("headerSubtitle"), QString("port 47810 üzerinde dinleniyor"));
        QVERIFY(visibleItem("waitingCard") != nullptr);
        QCOMPARE(textOf("waitingId"), QString("ID 439 619 7047"));
        // While hosting in this state, the view shows the waiting card with the device ID instead
        // of a spinner, and the section area is hidden.
        QVERIFY(visibleItem("sessionSpinner") == nullptr);
        QVERIFY(visibleItem("sectionArea") == nullptr);
        QVERIFY(visibleItem("endSessionButton") != nullptr);
        QVERIFY(!item("navBadge", item("nav_paylas"))->property("text").toString().isEmpty());
        QCOMPARE(item("navBadge", item("nav_paylas"))->property("text").toString(), QString("Açık"));
        QVERIFY(item("statusPill") != nullptr);
        // The status pill receives the raw session state and the hosting flag.
        QCOMPARE(item("statusPill")->property("sessionState").toInt(), 2);
        QCOMPARE(item("statusPill")->property("hosting").toBool(), true);

        QSignalSpy end(home_, SIGNAL(endSessionRequested()));
        click(visibleItem("endSessionButton"));
        QCOMPARE(end.count(), 1);
    }

    void viewerReconnectingShowsSpinnerAndError() {
        QVERIFY(showHome());
        home_->setProperty("peerLabel", "192.168.1.5:47810");
        // The attempt number is passed through to the status pill. The header text does not show
        // it.
        home_->setProperty("reconnectAttempt", 2);
        set("sessionState", 6);
        QCOMPARE(textOf("headerTitle"), QString("Yeniden bağlanıyor"));
        QCOMPARE(textOf("headerSubtitle"), QString("192.168.1.5:47810 adresine bağlı"));
        QVERIFY(visibleItem("sessionSpinner") != nullptr);
        QCOMPARE(textOf("sessionStateLabel"), QString("Yeniden bağlanıyor"));
        // The error line stays hidden until lastError is set.
        QVERIFY(visibleItem("sessionError") == nullptr);
        QVERIFY(visibleItem("waitingCard") == nullptr);
        set("lastError", "Bağlantı koptu");
        QCOMPARE(textOf("sessionError"), QString("Bağlantı koptu"));
        QCOMPARE(item("statusPill")->property("reconnectAttempt").toInt(), 2);
    }

    void activeShowsTheRemoteViewAndIdleTheSectionAgain() {
        QVERIFY(showHome());
        // The settings section is chosen before the session starts, so the header checks below
        // show the session title, not the section's.
        click(item("nav_ayarlar"));
        home_->setProperty("peerLabel", "10.0.0.2:47810");
        set("sessionState", 1);
        QCOMPARE(textOf("headerTitle"), QString("Signaling"));
        set("sessionState", 5);
        QCOMPARE(textOf("headerTitle"), QString("Bağlı"));
        QVERIFY(visibleItem("remoteViewItem") != nullptr);
        // The remote view fills the session panel's width.
        QCOMPARE(visibleItem("remoteViewItem")->width(), item("sessionPanel")->width());
        QVERIFY(visibleItem("sessionSpinner") == nullptr);
        // The sidebar still moves the highlight during a session.
        click(item("nav_paylas"));
        settle();
        // Changing sections during a session leaves the session header in place.
        QCOMPARE(textOf("headerTitle"), QString("Bağlı"));

        set("sessionState", 0);
        QVERIFY(item("remoteViewItem") == nullptr);
        QVERIFY(visibleItem("endSessionButton") == nullptr);
        // Once the session ends, the view shows the section picked during the session (share), not
        // settings.
        QVERIFY(visibleItem("shareSection") != nullptr);
        QCOMPARE(textOf("headerTitle"), QString("Bu cihazı paylaş"));
        QCOMPARE(textOf("headerSubtitle"), QString("Bu bilgisayarı uzaktan denetlenebilir yapın"));
        set("sessionState", 7);
        // sessionState 7 also brings back the section view.
        QVERIFY(visibleItem("shareSection") != nullptr);
    }

    void helpCardGoesWhenALanHostIsFound() {
        QVERIFY(showHome());
        QVERIFY(visibleItem("helpCard") != nullptr);
        QVERIFY(visibleItem("discoveredCard") == nullptr);
        QVariantMap host{{"name", "ofis-pc"}, {"host", "192.168.1.24"}, {"port", 47810}};
        set("discoveredHosts", QVariantList{host});
        QVERIFY(visibleItem("helpCard") == nullptr);
        QCOMPARE(visibleItem("discoveredCard")->property("detail").toString(), QString("192.168.1.24:47810"));
        QCOMPARE(visibleItem("discoveredCard")->property("badge").toString(), QString("LAN"));
        QSignalSpy connectTo(home_, SIGNAL(connectToRequested(QString)));
        click(visibleItem("discoveredCard"));
        QCOMPARE(connectTo.count(), 1);
        QCOMPARE(connectTo.takeFirst().at(0).toString(), QString("192.168.1.24:47810"));
        set("coreReady", false);
        click(visibleItem("discoveredCard"));
        QCOMPARE(connectTo.count(), 0);
    }

    void quickConnectFollowsTheTypedText() {
        QVERIFY(showHome());
        QVERIFY(!visibleItem("connectButton")->isEnabled());
        QVERIFY(visibleItem("saveButton") == nullptr);
        // The click gives the field focus, so the typed keys go into it.
        click(visibleItem("addressField"));
        typeText("4");
        settle();
        // The field writes what is typed back into its model.
        QCOMPARE(item<QObject>("addressModel")->property("text").toString(), QString("4"));
        QVERIFY(visibleItem("connectButton")->isEnabled());
        QVERIFY(visibleItem("saveButton") != nullptr);

        QSignalSpy connect(home_, SIGNAL(connectRequested()));
        QSignalSpy save(home_, SIGNAL(saveDeviceRequested()));
        // Return in the address field requests a connection, the same as the button.
        QTest::keyClick(window_.get(), Qt::Key_Return);
        QCOMPARE(connect.count(), 1);
        click(visibleItem("connectButton"));
        QCOMPARE(connect.count(), 2);
        click(visibleItem("saveButton"));
        QCOMPARE(save.count(), 1);

        // The owner clearing the model clears the field.
        item<QObject>("addressModel")->setProperty("text", "");
        settle();
        QCOMPARE(visibleItem("addressField")->property("text").toString(), QString());
        QVERIFY(!visibleItem("connectButton")->isEnabled());
        QCOMPARE(visibleItem("codeField")->property("maximumLength").toInt(), 12);
        // 2 is TextInput.Password, so the password field hides what is typed.
        QCOMPARE(visibleItem("passwordField")->property("echoMode").toInt(), 2);
    }

    void shareSectionMethodsAndToggles() {
        QVERIFY(showHome());
        click(item("nav_paylas"));
        settle();
        QCOMPARE(textOf("shareDeviceId"), QString("ID 439 619 7047"));
        QCOMPARE(textOf("hostLanButton"), QString("Başlat"));
        QCOMPARE(textOf("hostLanButtonText"), QString("Aynı yerel ağdaki cihazlar için (en hızlısı)."));
        set("lanAddress", "192.168.1.20");
        QCOMPARE(textOf("hostLanButton"), QString("192.168.1.20"));
        QCOMPARE(textOf("hostLanButtonText"),
                 QString("Aynı ağdaki cihazlar 192.168.1.20:47810 ile bağlanır — en hızlısı."));
        // The support code box appears only once supportCode is set.
        QVERIFY(visibleItem("supportCodeBox") == nullptr);
        set("supportCode", "482913657");
        QCOMPARE(textOf("supportCodeText"), QString("482913657"));
        QCOMPARE(item("unattendedAction")->property("subtitle").toString(),
                 QString("Kapalı — her bağlantı elle onay ister"));
        set("unattendedSet", true);
        QCOMPARE(item("unattendedAction")->property("subtitle").toString(),
                 QString("Ayarlı — parolayı bilen onaysız bağlanır"));

        QSignalSpy lan(home_, SIGNAL(hostLanRequested()));
        QSignalSpy relay(home_, SIGNAL(hostRelayRequested()));
        QSignalSpy code(home_, SIGNAL(supportCodeRequested()));
        QSignalSpy password(home_, SIGNAL(setUnattendedPasswordRequested()));
        QSignalSpy multi(home_, SIGNAL(multiViewerToggled(bool)));
        click(visibleItem("hostLanButton"));
        click(visibleItem("hostRelayButton"));
        click(visibleItem("supportCodeButton"));
        click(visibleItem("unattendedAction"));
        QCOMPARE(lan.count(), 1);
        QCOMPARE(relay.count(), 1);
        QCOMPARE(code.count(), 1);
        QCOMPARE(password.count(), 1);
        // Searched inside the multi-viewer card, because other cards may also contain a
        // toggleSwitch.
        auto* toggle = item("toggleSwitch", item("multiViewerCard"));
        click(toggle);
        QCOMPARE(multi.count(), 1);
        // The signal carries the requested value, which is the opposite of the current one.
        QCOMPARE(multi.takeFirst().at(0).toBool(), true);
        // The switch shows the owner's value, not its own.
        settle();
        // The switch does not flip by itself. It follows multiViewer, so it stays unchecked until
        // the owner sets the property.
        QCOMPARE(toggle->property("checked").toBool(), false);
        set("multiViewer", true);
        QCOMPARE(toggle->property("checked").toBool(), true);
        click(toggle);
        // With multiViewer true, a click requests false.
        QCOMPARE(multi.takeFirst().at(0).toBool(), false);
    }

    void settingsServerEditAndDeviceInfo() {
        QVERIFY(showHome());
        click(item("nav_ayarlar"));
        settle();
        QCOMPARE(textOf("headerTitle"), QString("Ayarlar"));
        QCOMPARE(textOf("serverValue"), QString("—"));
        QVERIFY(visibleItem("serverField") == nullptr);
        click(visibleItem("editServerButton"));
        settle();
        QVERIFY(home_->property("editingServer").toBool());
        QCOMPARE(
            textOf("serverHelpText"),
            QString(
                "Kendi sunucunuzu barındırıyorsanız adresini girin. Emin değilseniz varsayılanı kullanın."));
        click(visibleItem("serverField"));
        // The leading and trailing spaces check that the model keeps the raw text while the
        // displayed value is trimmed.
        typeText(" 10.0.0.1:47900 ");
        click(visibleItem("doneServerButton"));
        settle();
        QVERIFY(!home_->property("editingServer").toBool());
        QCOMPARE(item<QObject>("serverModel")->property("text").toString(), QString(" 10.0.0.1:47900 "));
        QCOMPARE(textOf("serverValue"), QString("10.0.0.1:47900"));

        QCOMPARE(item("infoDeviceId")->property("value").toString(), QString("439 619 7047"));
        // The fingerprint row shows the first 16 characters as two groups of 8.
        QCOMPARE(item("infoFingerprint")->property("value").toString(), QString("21fe31df a154a261"));
        QVERIFY(item("infoFingerprint")->isVisible());
        QCOMPARE(item("infoCore")->property("value").toString(), QString("koravent-core v1.4.2"));
        set("fingerprint", "21fe31dfa154a26");
        QVERIFY(!item("infoFingerprint")->isVisible());
    }

    void updateBannerAndThemeSwitch() {
        StandInUpdater updater;
        QVERIFY(showHome());
        set("updater", QVariant::fromValue<QObject*>(&updater));
        QVERIFY(visibleItem("updateBanner") == nullptr);
        // offer emits changed, which is what makes the banner appear.
        updater.offer("1.2.0");
        settle();
        QVERIFY(textOf("updateText").contains("1.2.0"));
        click(visibleItem("downloadButton"));
        QCOMPARE(updater.downloads, 1);

        // The theme mode is one instance shared by the whole run. This test expects it to start
        // dark.
        QVERIFY(KoraventThemeMode::instance()->mode() == KoraventThemeMode::Mode::Dark);
        auto* themeSwitch = item("themeSwitch");
        QCOMPARE(themeSwitch->property("tip").toString(), QString("Açık tema"));
        click(themeSwitch);
        settle();
        QVERIFY(KoraventThemeMode::instance()->mode() == KoraventThemeMode::Mode::Light);
        QCOMPARE(themeSwitch->property("tip").toString(), QString("Koyu tema"));
        // Switching back leaves the shared theme dark again for any later test.
        click(themeSwitch);
        settle();
        QVERIFY(KoraventThemeMode::instance()->mode() == KoraventThemeMode::Mode::Dark);
        // Cleared before `updater`, a local, is destroyed when the function returns.
        home_->setProperty("updater", QVariant::fromValue<QObject*>(nullptr));
    }
};

int main(int argc, char** argv) {
    // Points HOME and the XDG data and config directories at a temporary directory for the whole
    // run. Anything the app saves therefore lands there, and is removed when main returns.
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + "/data").toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8());
    // A session bus address on a path that does not exist, so nothing in the run can reach a real
    // session bus.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/koravent-test-bus");
    // The style is chosen before the application and any QML engine exist.
    QQuickStyle::setStyle(QStringLiteral("Material"));
    QGuiApplication app(argc, argv);
    installFontSubstitutes();
    HomeViewTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "home_view_test.moc"
