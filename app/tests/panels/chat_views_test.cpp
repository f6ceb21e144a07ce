// The hosting stage and the chat panel over a real host/viewer pair on the real core (loopback in a
// private network namespace): sending trims and appends as own, blank text sends nothing, messages from
// the peer appear, the panel follows the newest message, and the file line follows the transfer.
#include "qml_harness.h"
#include "session/file_transfer.h"
#include "session/session_test_support.h"

#include <QFile>
#include <QTest>

using namespace panels_test;
using session_test::Side;

namespace {

// Collects the "bubbleText" child's text from every visible item of the given kind, in the order
// visibleItems returns them. A bubble without such a child adds nothing.
QStringList bubbleTexts(QmlHarness& h, const QString& kind) {
    QStringList out;
    for (QQuickItem* bubble : h.visibleItems(kind)) {
        for (QQuickItem* child : bubble->childItems()) {
            if (child->objectName() == "bubbleText") {
                out.append(child->property("text").toString());
            }
        }
    }
    return out;
}

// Builds the map shape of a chatModel entry, so a whole entry can be compared in one QCOMPARE.
QVariantMap chatEntry(bool mine, const QString& text) {
    return QVariantMap{{"mine", mine}, {"text", text}};
}

} // namespace

// All test functions share one admitted host/viewer session made in initTestCase. Each function
// builds its own harness and binds it to one side's controller.
class ChatViewsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<Side> host_;
    // The sides are held by pointer, so cleanupTestCase can end the session first and then destroy
    // host and viewer in that order.
    std::unique_ptr<Side> viewer_;

private slots:
    // The host accepts the password "pw" and the viewer connects with it. If admission fails, the
    // whole class stops. Setup warnings are drained so the first init does not fail on them.
    void initTestCase() {
        host_ = session_test::makeSide("chat-host");
        viewer_ = session_test::makeSide("chat-viewer");
        (*host_)->setUnattendedPassword("pw");
        (*host_)->startHost(false);
        (*viewer_)->connect(session_test::lanAddress(), "pw", "");
        QVERIFY(session_test::waitAdmitted(*host_, *viewer_));
        takeWarnings();
    }
    // The session is ended while both sides still exist; only then are they destroyed.
    void cleanupTestCase() {
        session_test::endSession(*host_, *viewer_);
        host_.reset();
        viewer_.reset();
    }
    // Fails a test if warnings were left before it began. cleanup waits 20 ms for late warnings
    // and then fails on any.
    void init() {
        const QStringList earlier = takeWarnings();
        QVERIFY2(earlier.isEmpty(), qPrintable(earlier.join('\n')));
    }
    void cleanup() {
        QTest::qWait(20);
        const QStringList warnings = takeWarnings();
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join('\n')));
    }

    void idleStage() {
        // This side never hosts or connects, so its controller has no transport to send over.
        auto idle = session_test::makeSide("chat-idle", false);
        QmlHarness h;
        QVERIFY(h.load("HostingStage { objectName: 'stage'; anchors.fill: parent }"));
        h.find("stage")->setProperty("controller", QVariant::fromValue<QObject*>(idle->controller.get()));
        const QStringList texts = h.visibleTexts();
        QVERIFY(texts.contains("Ekranınız paylaşılıyor"));
        QVERIFY(texts.contains("Sohbet mesajları burada görünür"));
        // While idle, the file line shows its default text and the send button is visible, but no
        // progress ring is.
        QCOMPARE(h.item("fileLine")->property("text").toString(), QString("Dosya al/gönder"));
        QVERIFY(!h.visibleItems("sendFileButton").isEmpty());
        QVERIFY(h.visibleItems("fileProgress").isEmpty());
        // Without a transport nothing is sent or shown.
        h.type(h.item("messageField"), "hallo");
        h.pressKey(Qt::Key_Return);
        // Enter with text in the field adds nothing to the chat when there is no transport.
        QVERIFY(idle->controller->chat().isEmpty());
    }

    void extraViewersChip_data() {
        QTest::addColumn<int>("extra");
        QTest::addColumn<QString>("chip");
        QTest::newRow("none") << 0 << "";
        QTest::newRow("two") << 2 << "+2 ek izleyici";
    }
    // With zero extra viewers the chip is absent, not shown with empty text.
    void extraViewersChip() {
        QFETCH(int, extra);
        QFETCH(QString, chip);
        QmlHarness h;
        QVERIFY(h.load("HostingStage { objectName: 'stage'; anchors.fill: parent; extraViewers: " +
                       QByteArray::number(extra) + " }"));
        if (chip.isEmpty()) {
            QVERIFY(h.visibleItems("extraViewersChip").isEmpty());
        } else {
            QCOMPARE(h.visibleItems("extraViewersChip").size(), 1);
            QCOMPARE(h.item("extraViewersText")->property("text").toString(), chip);
        }
    }

    // The host's controller drives the stage and the viewer's drives the panel, so each message
    // crosses the real session from one view to the other.
    void chatBothWays() {
        Side& host = *host_;
        Side& viewer = *viewer_;
        QmlHarness stage;
        QVERIFY(stage.load("HostingStage { objectName: 'stage'; anchors.fill: parent }"));
        stage.find("stage")->setProperty("controller", QVariant::fromValue<QObject*>(host.controller.get()));
        QmlHarness chat;
        QVERIFY(chat.load("property int closes: 0\n"
                          "ChatPanel { objectName: 'panel'; height: 500; onCloseRequested: closes += 1 }"));
        chat.find("panel")->setProperty("controller", QVariant::fromValue<QObject*>(viewer.controller.get()));
        QVERIFY(chat.visibleItems("peerBubble").isEmpty());
        // The unread count is kept as a baseline, and later checks compare differences from it
        // rather than absolute values.
        const int unreadBefore = viewer->unreadChat();

        // Host: blanks around a word are trimmed, Enter sends, the field is cleared.
        stage.type(stage.item("messageField"), "  merhaba  ");
        // Typing leaves the blanks in the field; trimming happens only when the message is sent.
        QCOMPARE(stage.item("messageField")->property("text").toString(), QString("  merhaba  "));
        stage.pressKey(Qt::Key_Return);
        QCOMPARE(host->chat().size(), 1);
        QCOMPARE(host->chatModel().last().toMap(), chatEntry(true, "merhaba"));
        QCOMPARE(stage.item("messageField")->property("text").toString(), QString());
        QVERIFY(waitUntil([&] { return bubbleTexts(stage, "mineBubble").contains("merhaba"); }));
        QVERIFY(stage.visibleItems("chatEmpty").isEmpty());

        // Viewer: the message arrives as the peer's; the panel does not mark it read.
        QVERIFY(waitUntil([&] { return bubbleTexts(chat, "peerBubble") == QStringList{"merhaba"}; }));
        // Unread rose by one even though the panel shows the message, so showing it does not mark
        // it read.
        QCOMPARE(viewer->unreadChat(), unreadBefore + 1);

        // Blanks only: nothing is sent and the input keeps them.
        const qsizetype viewerCount = viewer->chat().size();
        chat.type(chat.item("messageField"), "   ");
        QVERIFY(chat.click("sendButton"));
        // With only blanks, the chat size is unchanged and the field keeps its text, unlike a real
        // send, which clears it.
        QCOMPARE(viewer->chat().size(), viewerCount);
        QCOMPARE(chat.item("messageField")->property("text").toString(), QString("   "));

        // The send button sends the trimmed text; it shows as the viewer's own and reaches the host.
        chat.type(chat.item("messageField"), " selam ");
        QVERIFY(chat.click("sendButton"));
        QCOMPARE(viewer->chat().size(), viewerCount + 1);
        QCOMPARE(viewer->chatModel().last().toMap(), chatEntry(true, "selam"));
        QCOMPARE(chat.item("messageField")->property("text").toString(), QString());
        QVERIFY(waitUntil([&] { return bubbleTexts(chat, "mineBubble").contains("selam"); }));
        QVERIFY(waitUntil([&] { return bubbleTexts(stage, "peerBubble").contains("selam"); }));

        // Many messages: the panel follows the newest one.
        for (int i = 1; i <= 30; ++i) {
            // These messages go straight through the host's controller, not through a view.
            host->sendChat(QStringLiteral("satır %1").arg(i));
        }
        auto* list = chat.item("chatList");
        QVERIFY(
            waitUntil([&] { return !viewer->chat().isEmpty() && viewer->chat().last().text == "satır 30"; }));
        // atYEnd together with contentHeight above height shows the list really scrolled to the
        // newest line rather than simply fitting.
        QVERIFY(waitUntil([&] { return list->property("atYEnd").toBool(); }));
        QVERIFY(list->property("contentHeight").toDouble() > list->height());
        // 31 is "merhaba" plus the thirty lines; the viewer's own "selam" does not count as
        // unread.
        QCOMPARE(viewer->unreadChat(), unreadBefore + 31);

        QVERIFY(chat.click("closeChatButton"));
        // The close button raises closeRequested once, counted by the window property, and leaves
        // the unread count alone.
        QCOMPARE(chat.window()->property("closes").toInt(), 1);
        QCOMPARE(viewer->unreadChat(), unreadBefore + 31);
    }

    // A 2 MiB file makes the transfer report many changes, and more than ten must be seen while
    // sending.
    void fileLineFollowsTheTransfer() {
        Side& host = *host_;
        QmlHarness stage;
        QVERIFY(stage.load("HostingStage { objectName: 'stage'; anchors.fill: parent }"));
        stage.find("stage")->setProperty("controller", QVariant::fromValue<QObject*>(host.controller.get()));

        QFile file(QDir(session_test::tempRoot()).filePath("bericht.bin"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(2 * 1024 * 1024, 'k'));
        file.close();

        // Sampled on each change of the transfer, after the view's bindings have followed it.
        int samples = 0;
        bool ringWhileSending = true;
        bool buttonHiddenWhileSending = true;
        // context is declared after stage, so it is destroyed first, and the lambda that captures
        // stage by reference cannot run after stage is gone.
        QObject context;
        QObject::connect(host->fileTransfer(), &FileTransferController::changed, &context, [&] {
            // Changes reported while not sending, such as the final one, are skipped.
            if (!host->fileTransfer()->sending()) {
                return;
            }
            ++samples;
            // Each flag stays true only if every sample saw the ring shown and the button hidden.
            ringWhileSending = ringWhileSending && !stage.visibleItems("fileProgress").isEmpty();
            buttonHiddenWhileSending =
                buttonHiddenWhileSending && stage.visibleItems("sendFileButton").isEmpty();
        });
        const QFuture<void> sent = host->sendFile(file.fileName());
        // The transfer gets up to 30000 ms to finish its future.
        QVERIFY(waitUntil([&] { return sent.isFinished(); }, 30000));
        QVERIFY(samples > 10);
        QVERIFY(ringWhileSending);
        QVERIFY(buttonHiddenWhileSending);
        // Once finished, the line names the sent file and the view is back to idle: the button
        // returns and the ring is gone.
        QCOMPARE(stage.item("fileLine")->property("text").toString(), QString("Gönderildi: bericht.bin"));
        QVERIFY(!stage.visibleItems("sendFileButton").isEmpty());
        QVERIFY(stage.visibleItems("fileProgress").isEmpty());
    }
};

QObject* makeChatViewsTest() {
    return new ChatViewsTest;
}

#include "chat_views_test.moc"
