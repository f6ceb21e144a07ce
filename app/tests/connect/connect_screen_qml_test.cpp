// ConnectScreen.qml offscreen with the home window and the real controller: loads without QML warnings,
// hands the controller's values to the home window, and its dialogs and snack bar answer through the
// controller into the store.
#include "connect_test_support.h"

#include "session/file_transfer.h"

#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(KoraventPlugin)
Q_IMPORT_QML_PLUGIN(KoraventMediaQmlPlugin)

using namespace connect_test;

namespace {

// Finds an object by name among QObject children and visual children (dialogs keep their content in
// their own item tree).
QObject* findNamed(QObject* root, const QString& name) {
    // A null root yields null, which also ends the search when a contentItem, footer or header
    // property holds no object.
    if (root == nullptr) {
        return nullptr;
    }
    // The search is depth first: the root is matched before its QObject children, then its visual
    // children, so the first match in that order is the one returned.
    if (root->objectName() == name) {
        return root;
    }
    for (QObject* child : root->children()) {
        if (QObject* found = findNamed(child, name)) {
            return found;
        }
    }
    // An item's visual children are not always among its QObject children, so the item tree is
    // walked as well.
    if (auto* item = qobject_cast<QQuickItem*>(root)) {
        for (QQuickItem* child : item->childItems()) {
            if (QObject* found = findNamed(child, name)) {
                return found;
            }
        }
    }
    // Objects that are not items, such as dialogs, hold their content in these properties, so the
    // objects in contentItem, footer and header are searched too. Items skip this step because
    // their content is already reached through childItems.
    for (const char* property : {"contentItem", "footer", "header"}) {
        const int index = root->metaObject()->indexOfProperty(property);
        if (index >= 0 && !qobject_cast<QQuickItem*>(root)) {
            if (QObject* found = findNamed(root->property(property).value<QObject*>(), name)) {
                return found;
            }
        }
    }
    return nullptr;
}

// Emits the object's clicked signal through the meta-object instead of sending mouse events. A
// test failure is recorded if the object has no invokable clicked.
void click(QObject* button) {
    QVERIFY(QMetaObject::invokeMethod(button, "clicked"));
}

} // namespace

// Every slot shares one engine and one loaded window, and QTest runs the slots in declaration
// order, so later tests see state left by earlier ones. For example, the unattended password saved
// in one test is still set when the next test runs.
class ConnectScreenQmlTest : public QObject {
    Q_OBJECT

    QQmlApplicationEngine* engine_ = nullptr;
    // Collects every QML warning the engine reports across all tests, so noQmlWarnings can check
    // the whole run at once.
    QStringList warnings_;
    QObject* window_ = nullptr;
    // Found inside the loaded QML tree, not created here.
    ConnectScreenController* controller_ = nullptr;
    QObject* home_ = nullptr;

    // Searches the whole window, including dialog content, by object name.
    QObject* named(const QString& name) { return findNamed(window_, name); }

private slots:
    void initTestCase() {
        engine_ = new QQmlApplicationEngine(this);
        // Modules are also searched under the resource root, so the Koravent import in the inline
        // document can resolve.
        engine_->addImportPath(QStringLiteral("qrc:/"));
        // Connected before loading, so warnings raised while the document first loads are captured
        // too.
        connect(engine_, &QQmlEngine::warnings, this, [this](const QList<QQmlError>& errors) {
            for (const QQmlError& e : errors) {
                warnings_.append(e.toString());
            }
        });
        // The inline document wraps ConnectScreen in a 1200×800 window. The qrc URL is the
        // document's base for resolving relative paths.
        engine_->loadData(R"(
            import QtQuick
            import QtQuick.Controls
            import Koravent
            ApplicationWindow {
                width: 1200; height: 800; visible: true
                ConnectScreen { objectName: "screenUnderTest"; anchors.fill: parent }
            })",
                          QUrl(QStringLiteral("qrc:/connect_screen_test.qml")));
        QVERIFY(!engine_->rootObjects().isEmpty());
        window_ = engine_->rootObjects().first();
        // The controller is looked up by its object name among QObject descendants, not through
        // findNamed.
        controller_ = window_->findChild<ConnectScreenController*>("connectController");
        QVERIFY(controller_ != nullptr);
        home_ = named("desktopHome");
        QVERIFY(home_ != nullptr);
        // The core loads asynchronously. This waits up to 15 s so that every later test can rely
        // on the core's values.
        QTRY_VERIFY_WITH_TIMEOUT(controller_->coreLoaded(), 15000);
    }

    void homeShowsTheControllersValues() {
        QCOMPARE(home_->property("deviceId").toString(), controller_->formattedDeviceId());
        // Twelve characters are the ten ID digits plus two spaces from the 3-3-4 grouping, for
        // example "123 456 7890".
        QVERIFY(home_->property("deviceId").toString().size() == 12);
        QCOMPARE(home_->property("coreReady").toBool(), true);
        QCOMPARE(home_->property("coreVersion").toString(), controller_->coreVersion());
        QCOMPARE(home_->property("fingerprint").toString(), controller_->fingerprint());
        // 0 is the state the controller reports right after loading, before any session starts.
        QCOMPARE(home_->property("sessionState").toInt(), 0);
        QCOMPARE(home_->property("hosting").toBool(), false);
        // These are pointer comparisons: the home window is handed the controller's own objects.
        QCOMPARE(home_->property("serverInput").value<QObject*>(), controller_->serverInput());
        QCOMPARE(home_->property("addressInput").value<QObject*>(), controller_->addressInput());
        QCOMPARE(home_->property("addressBook").value<QObject*>(), controller_->addressBook());
        QCOMPARE(home_->property("updater").value<QObject*>(), controller_->updater());
        auto* remoteView = home_->property("remoteView").value<QQmlComponent*>();
        QVERIFY(remoteView != nullptr);
        // The session is reachable from QML with its enums and its file transfer.
        QVERIFY(controller_->session() != nullptr);
        QCOMPARE(controller_->session()->fileTransfer()->parent(), controller_->session());
        // The multi-viewer switch is stored on the controller.
        QVERIFY(QMetaObject::invokeMethod(home_, "multiViewerToggled", Q_ARG(bool, true)));
        QCOMPARE(controller_->multiViewer(), true);
        QCOMPARE(home_->property("multiViewer").toBool(), true);
        // Switched back off so the following tests start without multi-viewer.
        QVERIFY(QMetaObject::invokeMethod(home_, "multiViewerToggled", Q_ARG(bool, false)));
    }

    void connectWithoutServerShowsTheSnackBar() {
        // An empty server together with a ten-digit ID makes the screen show the snack bar instead
        // of dialling.
        controller_->serverInput()->setText("");
        controller_->addressInput()->setText("123 456 7890");
        QVERIFY(QMetaObject::invokeMethod(home_, "connectRequested"));
        QObject* snack = named("snackBar");
        QVERIFY(snack != nullptr);
        // The snack bar opens through the event loop, hence the retrying check.
        QTRY_VERIFY(snack->property("visible").toBool());
        QCOMPARE(snack->property("text").toString(),
                 QStringLiteral("Önce Gelişmiş → Sinyal (rendezvous) sunucusunu ayarlayın."));
        // The default server is restored so later tests that dial have a server again.
        controller_->serverInput()->setText(controller_->defaultServer());
    }

    void unattendedPasswordDialogSaves() {
        QVERIFY(QMetaObject::invokeMethod(home_, "setUnattendedPasswordRequested"));
        QObject* dialog = named("unattendedPasswordDialog");
        QVERIFY(dialog != nullptr);
        QTRY_VERIFY(dialog->property("visible").toBool());
        QObject* field = findNamed(dialog, "unattendedPasswordField");
        QVERIFY(field != nullptr);
        QCOMPARE(field->property("passwordCharacter").toString(), QStringLiteral("•"));
        // The surrounding blanks check trimming: "  kapı  " is stored as "kapı".
        field->setProperty("text", "  kapı  ");
        click(findNamed(dialog, "saveButton"));
        // Saving goes through the asynchronous store, so this waits until the controller reports
        // the password as set.
        QTRY_VERIFY(controller_->unattendedSet());
        QCOMPARE(controller_->session()->unattendedPassword(), QStringLiteral("kapı"));
        QTRY_VERIFY(!dialog->property("visible").toBool());
        QCOMPARE(home_->property("unattendedSet").toBool(), true);

        // Reopened with the current value; "Vazgeç" keeps it.
        controller_->setUnattendedPassword();
        QTRY_VERIFY(dialog->property("visible").toBool());
        QCOMPARE(field->property("text").toString(), QStringLiteral("kapı"));
        // The field is cleared before cancelling. If cancel acted like save, the empty text would
        // remove the password.
        field->setProperty("text", "");
        click(findNamed(dialog, "cancelButton"));
        QTRY_VERIFY(!dialog->property("visible").toBool());
        // Gives any late asynchronous write 200 ms to land before checking that the password is
        // unchanged.
        connect_test::pump(200);
        QCOMPARE(controller_->session()->unattendedPassword(), QStringLiteral("kapı"));
    }

    void saveDeviceDialogStoresTheAddressAsName() {
        controller_->addressInput()->setText("10.1.2.3:47810");
        QVERIFY(QMetaObject::invokeMethod(home_, "saveDeviceRequested"));
        QObject* dialog = named("saveDeviceDialog");
        QVERIFY(dialog != nullptr);
        QTRY_VERIFY(dialog->property("visible").toBool());
        QObject* nameField = findNamed(dialog, "deviceNameField");
        QCOMPARE(nameField->property("text").toString(), QStringLiteral("10.1.2.3"));
        // A blank name makes the save fall back to the full address, as the next checks show.
        nameField->setProperty("text", " ");
        click(findNamed(dialog, "saveButton"));
        QTRY_COMPARE(controller_->addressBook()->devices().size(), 1);
        QCOMPARE(controller_->addressBook()->devices().first().name, QStringLiteral("10.1.2.3:47810"));
        // No MAC was typed, so the entry stores none.
        QCOMPARE(controller_->addressBook()->devices().first().mac, std::nullopt);
    }

    void wakeOnLanDialogReportsAnInvalidMac() {
        QVERIFY(QMetaObject::invokeMethod(home_, "wakeOnLanRequested"));
        QObject* dialog = named("wakeOnLanDialog");
        QVERIFY(dialog != nullptr);
        QTRY_VERIFY(dialog->property("visible").toBool());
        // "AA:BB" has only two octets.
        findNamed(dialog, "wakeMacField")->setProperty("text", "AA:BB");
        click(findNamed(dialog, "wakeButton"));
        // The dialog closes first; the failure then appears in the snack bar.
        QTRY_VERIFY(!dialog->property("visible").toBool());
        QObject* snack = named("snackBar");
        QTRY_COMPARE(snack->property("text").toString(), QStringLiteral("Geçersiz MAC ya da gönderilemedi"));
    }

    void authPromptChipsAndAnswer() {
        // Emitting the controller's signal directly opens the dialog without a real peer
        // connecting.
        emit controller_->authPromptRequested(QVariantMap{{"peerId", "1234567890"},
                                                          {"statusText", "yeni cihaz (ilk kez)"},
                                                          {"warning", false},
                                                          {"offerAlwaysAllow", false}});
        QObject* dialog = named("authPromptDialog");
        QVERIFY(dialog != nullptr);
        QTRY_VERIFY(dialog->property("visible").toBool());
        // 127 is 1+2+4+8+16+32+64, so every permission bit is set when the dialog opens.
        QCOMPARE(dialog->property("perms").toInt(), 127);
        QCOMPARE(findNamed(dialog, "authPromptPeer")->property("text").toString(),
                 QStringLiteral("Cihaz 1234567890 — yeni cihaz (ilk kez)"));
        // offerAlwaysAllow false keeps the always-allow row hidden.
        QCOMPARE(findNamed(dialog, "alwaysAllowRow")->property("visible").toBool(), false);
        // Deselecting every chip leaves no bit but viewing (added when granting).
        for (int bit : {2, 8, 4, 16, 32, 64}) {
            // Chip names carry the bit value, for example permissionChip8 for bit 8.
            QObject* chip = findNamed(dialog, "permissionChip" + QString::number(bit));
            QVERIFY(chip != nullptr);
            QVERIFY(chip->property("checked").toBool());
            click(chip);
            QVERIFY(!chip->property("checked").toBool());
        }
        // Bit 1 remains because it has no chip in the loop above.
        QCOMPARE(dialog->property("perms").toInt(), 1);
        click(findNamed(dialog, "permissionChip8"));
        // Turning chip 8 back on gives 1 + 8 = 9.
        QCOMPARE(dialog->property("perms").toInt(), 9);
        click(findNamed(dialog, "denyButton"));
        QTRY_VERIFY(!dialog->property("visible").toBool());
    }

    void fullscreenViewOpensAndCloses() {
        QObject* loader = named("fullscreenLoader");
        QVERIFY(loader != nullptr);
        // The handle address is passed as a qint64 inside a QVariant and reaches the view as its
        // handleAddress property.
        emit controller_->fullscreenRequested(QVariant(qint64(4242)));
        QTRY_VERIFY(loader->property("active").toBool());
        QObject* view = loader->property("item").value<QObject*>();
        QVERIFY(view != nullptr);
        QCOMPARE(view->property("handleAddress").toLongLong(), 4242);
        // Emitting the view's closed signal makes the screen deactivate the loader.
        QVERIFY(QMetaObject::invokeMethod(view, "closed"));
        QTRY_VERIFY(!loader->property("active").toBool());
    }

    // Runs after the other test slots, so it covers warnings from all of them.
    void noQmlWarnings() { QVERIFY2(warnings_.isEmpty(), qPrintable(warnings_.join('\n'))); }

    void cleanupTestCase() {
        // Deleting the engine also destroys its root window and the objects inside it, before the
        // application object goes away.
        delete engine_;
        engine_ = nullptr;
    }
};

// Called by the shared test runner, which owns the returned object.
QObject* makeConnectScreenQmlTest() {
    return new ConnectScreenQmlTest;
}

#include "connect_screen_qml_test.moc"
