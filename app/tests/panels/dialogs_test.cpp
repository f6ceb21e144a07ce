// The four session dialogs: their texts, and the one answer each opening gives for every way of closing.
#include "qml_harness.h"

#include <QTest>

using namespace panels_test;

namespace {

// Each dialog records its answers as JSON text on the window, so null stays distinguishable.
QByteArray dialogBody(const QByteArray& type, const QByteArray& props) {
    // JSON.stringify turns true into "true", null into "null", the string trust into "\"trust\""
    // and a tunnel object into its JSON text. The window's answers list therefore holds one string
    // per answer. The props are inserted verbatim into the dialog body.
    return "property var answers: []\n" + type + " { id: dialog; objectName: \"dlg\"; " + props +
           "\n  onAnswered: (result) => answers = answers.concat([JSON.stringify(result)]) }\n";
}

// The list stays empty until the dialog has answered at least once.
QStringList answers(QmlHarness& h) {
    return h.window()->property("answers").toStringList();
}

// Calls the QML open method and waits until the dialog reports itself opened. It returns false if
// that never happens within waitUntil's limit.
bool openDialog(QmlHarness& h) {
    QObject* dialog = h.find("dlg");
    QMetaObject::invokeMethod(dialog, "open");
    return waitUntil([dialog] { return dialog->property("opened").toBool(); });
}

// Waits for the dialog to stop being visible, so the answer count is checked only after closing
// has run.
bool waitClosed(QmlHarness& h) {
    QObject* dialog = h.find("dlg");
    return waitUntil([dialog] { return !dialog->property("visible").toBool(); });
}

} // namespace

// Each test function loads its own harness and finds the dialog by its objectName. init and
// cleanup fail a test on any QML warning.
class DialogsTest : public QObject {
    Q_OBJECT

private slots:
    void init() {
        const QStringList earlier = takeWarnings();
        QVERIFY2(earlier.isEmpty(), qPrintable(earlier.join('\n')));
    }
    void cleanup() {
        QTest::qWait(20); // image and binding warnings may come a frame late
        const QStringList warnings = takeWarnings();
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join('\n')));
    }

    // Command codes 0 to 4 each map to one verb. The title and the confirm button are both built
    // from that verb.
    void commandVerbs_data() {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("verb");
        QTest::newRow("lock") << 0 << "kilitle";
        QTest::newRow("log off") << 1 << "oturumu kapat";
        QTest::newRow("restart") << 2 << "yeniden başlat";
        QTest::newRow("shut down") << 3 << "kapat";
        QTest::newRow("sleep") << 4 << "uyut";
    }
    void commandVerbs() {
        QFETCH(int, code);
        QFETCH(QString, verb);
        QmlHarness h;
        QVERIFY(h.load(dialogBody("CommandConfirmDialog", "command: " + QByteArray::number(code))));
        QVERIFY(openDialog(h));
        QCOMPARE(h.find("dlg")->property("title").toString(), "Uzak makineyi " + verb + "?");
        QCOMPARE(h.item("confirmButton")->property("text").toString(), verb);
        QCOMPARE(h.item("cancelButton")->property("text").toString(), QString("Vazgeç"));
        // The search starts at the parent of the window's content item, which reaches past the
        // content item to where the open dialog's texts are found.
        QVERIFY(
            h.visibleTexts(h.window()->contentItem()->parentItem())
                .contains("Bu işlem karşı bilgisayarda uygulanacak. Kaydedilmemiş veriler kaybolabilir."));
    }

    // Confirm answers true and cancel answers false. Escape and a press outside both dismiss
    // without a choice and answer null.
    void commandAnswers_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("answer");
        QTest::newRow("confirm") << "confirmButton"
                                 << "true";
        QTest::newRow("cancel") << "cancelButton"
                                << "false";
        QTest::newRow("escape") << "escape"
                                << "null";
        QTest::newRow("press outside") << "outside"
                                       << "null";
    }
    void commandAnswers() {
        QFETCH(QString, how);
        QFETCH(QString, answer);
        QmlHarness h;
        QVERIFY(h.load(dialogBody("CommandConfirmDialog", "command: 2")));
        // Two openings: each gives exactly one answer.
        for (int round = 1; round <= 2; ++round) {
            QVERIFY(openDialog(h));
            if (how == "escape") {
                h.pressKey(Qt::Key_Escape);
            } else if (how == "outside") {
                // Clicks near the window's corner, outside the dialog.
                QTest::mouseClick(h.window(), Qt::LeftButton, Qt::NoModifier, QPoint(4, 4));
            } else {
                QVERIFY(h.click(how));
            }
            QVERIFY(waitClosed(h));
            QTRY_COMPARE(answers(h).size(), round);
            QCOMPARE(answers(h).last(), answer);
        }
        // The 50 ms pause would catch a late second answer from the same close.
        QTest::qWait(50);
        QCOMPARE(answers(h).size(), 2);
    }

    void tunnelDefaultsOpen() {
        QmlHarness h;
        QVERIFY(h.load(dialogBody("TunnelDialog", "")));
        QVERIFY(openDialog(h));
        QCOMPARE(h.find("dlg")->property("title").toString(), QString("TCP tüneli aç"));
        const QStringList texts = h.visibleTexts(h.window()->contentItem()->parentItem());
        for (const char* label :
             {"Yerel port (bu makinede)", "Hedef host (karşı bilgisayardan erişilebilir)", "Hedef port"}) {
            QVERIFY2(texts.contains(QString::fromUtf8(label)), label);
        }
        QVERIFY(h.click("openButton"));
        QTRY_COMPARE(answers(h),
                     QStringList{R"({"localPort":13389,"targetHost":"127.0.0.1","targetPort":3389})"});
    }

    // Fields are trimmed before checking. A port must be all digits and fit an int, and the host
    // must not be blank. Refused input keeps the dialog open with no answer.
    void tunnelInput_data() {
        QTest::addColumn<QString>("localPort");
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("targetPort");
        QTest::addColumn<QString>("answer"); // empty: the dialog stays open
        QTest::newRow("trimmed") << " 2222 "
                                 << " 10.0.0.5 "
                                 << "22 "
                                 << R"({"localPort":2222,"targetHost":"10.0.0.5","targetPort":22})";
        QTest::newRow("letters in local port") << "abc"
                                               << "127.0.0.1"
                                               << "3389"
                                               << "";
        QTest::newRow("letters in target port") << "13389"
                                                << "127.0.0.1"
                                                << "33a"
                                                << "";
        QTest::newRow("empty local port") << ""
                                          << "127.0.0.1"
                                          << "3389"
                                          << "";
        QTest::newRow("empty host") << "13389"
                                    << ""
                                    << "3389"
                                    << "";
        QTest::newRow("blank host") << "13389"
                                    << "   "
                                    << "3389"
                                    << "";
        QTest::newRow("fraction") << "13389.5"
                                  << "127.0.0.1"
                                  << "3389"
                                  << "";
        // 4294980685 is above 4294967295, the largest 32-bit value, so it must be refused rather
        // than wrapped into a small port.
        QTest::newRow("beyond an int") << "4294980685"
                                       << "127.0.0.1"
                                       << "3389"
                                       << "";
        // Ranges are the controller's to refuse ("port dinlenemedi: …").
        QTest::newRow("out of range passes") << "70000"
                                             << "h"
                                             << "0"
                                             << R"({"localPort":70000,"targetHost":"h","targetPort":0})";
    }
    void tunnelInput() {
        QFETCH(QString, localPort);
        QFETCH(QString, host);
        QFETCH(QString, targetPort);
        QFETCH(QString, answer);
        QmlHarness h;
        QVERIFY(h.load(dialogBody("TunnelDialog", "")));
        QVERIFY(openDialog(h));
        h.type(h.item("localPortField"), localPort);
        h.type(h.item("hostField"), host);
        h.type(h.item("targetPortField"), targetPort);
        QVERIFY(h.click("openButton"));
        // After refused input the dialog stays visible with no answer for 100 ms. Cancel then
        // still yields exactly one null.
        if (answer.isEmpty()) {
            QTest::qWait(100);
            QVERIFY(h.find("dlg")->property("visible").toBool());
            QVERIFY(answers(h).isEmpty());
            // Still answerable: cancelling gives null.
            QVERIFY(h.click("cancelButton"));
            QTRY_COMPARE(answers(h), QStringList{"null"});
        } else {
            QTRY_COMPARE(answers(h), QStringList{answer});
        }
    }

    // Enter in a field submits like the open button, and the untouched host and target keep their
    // defaults. Reopening resets the local port to 13389 instead of keeping 2000.
    void tunnelEnterSubmitsAndReopenRestoresDefaults() {
        QmlHarness h;
        QVERIFY(h.load(dialogBody("TunnelDialog", "")));
        QVERIFY(openDialog(h));
        h.type(h.item("localPortField"), "2000");
        h.pressKey(Qt::Key_Return);
        QTRY_COMPARE(answers(h).size(), 1);
        QCOMPARE(answers(h).last(),
                 QString(R"({"localPort":2000,"targetHost":"127.0.0.1","targetPort":3389})"));
        QVERIFY(openDialog(h));
        QCOMPARE(h.item("localPortField")->property("text").toString(), QString("13389"));
        h.pressKey(Qt::Key_Escape);
        QTRY_COMPARE(answers(h).size(), 2);
        QCOMPARE(answers(h).last(), QString("null"));
    }

    // With status 3 the dialog shows the changed-identity texts with the peerId inserted and
    // offers both buttons. The answers are the strings trust and disconnect, and Escape gives
    // null.
    void identityChanged() {
        QmlHarness h;
        QVERIFY(h.load(dialogBody("IdentityWarningDialog", "status: 3; peerId: \"4396197047\"")));
        QVERIFY(openDialog(h));
        const QStringList texts = h.visibleTexts(h.window()->contentItem()->parentItem());
        QVERIFY(texts.contains("Cihaz kimliği değişti"));
        QVERIFY(texts.contains(
            "Cihaz 4396197047 için daha önce pinlenen kimlik ile şu anki kimlik FARKLI. Bu, meşru bir "
            "anahtar "
            "değişimi (cihaz sıfırlama) olabileceği gibi araya-giren (MITM) saldırısı da olabilir. Emin "
            "değilseniz bağlantıyı kesin."));
        QCOMPARE(h.item("disconnectButton")->property("text").toString(), QString("Bağlantıyı kes"));
        QCOMPARE(h.item("trustButton")->property("text").toString(), QString("Yine de güven"));
        QVERIFY(h.click("trustButton"));
        QTRY_COMPARE(answers(h), QStringList{"\"trust\""});
        QVERIFY(openDialog(h));
        QVERIFY(h.click("disconnectButton"));
        QTRY_COMPARE(answers(h), (QStringList{"\"trust\"", "\"disconnect\""}));
        QVERIFY(openDialog(h));
        h.pressKey(Qt::Key_Escape);
        QTRY_COMPARE(answers(h).size(), 3);
        QCOMPARE(answers(h).last(), QString("null"));
    }

    // With status 4 the trust button is not shown, and clicking it fails, so disconnect is the
    // only answer a button can give.
    void identityFailedProofOffersOnlyDisconnect() {
        QmlHarness h;
        QVERIFY(h.load(dialogBody("IdentityWarningDialog", "status: 4; peerId: \"\"")));
        QVERIFY(openDialog(h));
        const QStringList texts = h.visibleTexts(h.window()->contentItem()->parentItem());
        QVERIFY(texts.contains("Kimlik doğrulanamadı"));
        QVERIFY(texts.contains("Uzak cihazın kimlik kanıtı bu bağlantının kanalına UYMUYOR. Bu güçlü bir "
                               "araya-giren (MITM) sinyalidir. Bağlantıyı kesmeniz önerilir."));
        QVERIFY(h.visibleItems("trustButton").isEmpty());
        QVERIFY(!h.click("trustButton"));
        QVERIFY(h.click("disconnectButton"));
        QTRY_COMPARE(answers(h), QStringList{"\"disconnect\""});
    }

    // An empty code shows seven em dashes, the same character count as "123 456".
    void sasCode_data() {
        QTest::addColumn<QString>("sas");
        QTest::addColumn<QString>("shown");
        QTest::newRow("code") << "123 456"
                              << "123 456";
        QTest::newRow("none yet") << "" << QString(7, QChar(0x2014));
    }
    void sasCode() {
        QFETCH(QString, sas);
        QFETCH(QString, shown);
        QmlHarness h;
        // sas is set after loading but before opening, so the code field must follow the property.
        QVERIFY(h.load(dialogBody("SasConfirmDialog", "peerId: \"4396197047\""), {}));
        h.find("dlg")->setProperty("sas", sas);
        QVERIFY(openDialog(h));
        QCOMPARE(h.find("dlg")->property("title").toString(), QString("Güvenlik kodunu doğrula"));
        QCOMPARE(h.item("sasCode")->property("text").toString(), shown);
        QCOMPARE(h.item("sasIntro")->property("text").toString(),
                 QString("Cihaz 4396197047 ile ilk kez bağlanıyorsunuz. Aşağıdaki güvenlik kodunun karşı "
                         "taraftaki kodla AYNI olduğunu (telefon/görsel) doğrulayın:"));
        QCOMPARE(h.item("sasNote")->property("text").toString(),
                 QString("Kodlar farklıysa araya-giren (MITM) olabilir — güvenmeyin."));
    }

    // Same gives true, different gives false and Escape gives null, each opening adding one
    // answer.
    void sasAnswers() {
        QmlHarness h;
        QVERIFY(h.load(dialogBody("SasConfirmDialog", "sas: \"111 222\"")));
        QVERIFY(openDialog(h));
        QCOMPARE(h.item("sameButton")->property("text").toString(), QString("Aynı — güven"));
        QVERIFY(h.click("sameButton"));
        QTRY_COMPARE(answers(h), QStringList{"true"});
        QVERIFY(openDialog(h));
        QCOMPARE(h.item("differentButton")->property("text").toString(), QString("Farklı — kes"));
        QVERIFY(h.click("differentButton"));
        QTRY_COMPARE(answers(h), (QStringList{"true", "false"}));
        QVERIFY(openDialog(h));
        h.pressKey(Qt::Key_Escape);
        QTRY_COMPARE(answers(h), (QStringList{"true", "false", "null"}));
    }
};

QObject* makeDialogsTest() {
    return new DialogsTest;
}

#include "dialogs_test.moc"
