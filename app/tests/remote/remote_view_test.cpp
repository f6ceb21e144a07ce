// The remote screen views offscreen over a real host/viewer session on loopback: synthesized key, mouse,
// wheel and input-method events on the fullscreen screen arrive at the host's core as key codes, text,
// fractions of the letterboxed picture, buttons and scroll amounts; the toolbar's items call the right
// session operations; the status chip's texts; no QML warnings.
#include "remote_surface_calls.h"
#include "../private_home.h"
#include "session_test_support.h"

#include <QDir>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QMutex>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QtQml/qqmlextensionplugin.h>

#include <koravent_ffi.h>

// Drives a fullscreen remote screen over a live host/viewer session on loopback and checks what
// the host receives. The flow is: a synthetic event is sent to the window, the QML view forwards
// it through the viewer's controller, the host queues it, and HostInput polls that queue into
// readable lines. Every case shares one host, one viewer, one window and one screen, all built in
// initTestCase. The cases run in declaration order and some rely on earlier ones:
// sessionEndClosesTheScreen ends the shared session, so it must stay last. The message handler
// gathers warnings for the whole run, and QML warnings are checked at the start and at the end.
Q_IMPORT_QML_PLUGIN(KoraventPlugin)
Q_IMPORT_QML_PLUGIN(KoraventMediaQmlPlugin)

using namespace session_test;
using SC = SessionController;

namespace {

// Guards g_warnings, because Qt may call the message handler from any thread.
QMutex g_mutex;
QStringList g_warnings;
// The handler that was in place before collect, so normal log output still appears.
QtMessageHandler g_previous = nullptr;

// Keeps every warning and critical message for later filtering, then passes each message of any
// type on to the previous handler.
void collect(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtWarningMsg || type == QtCriticalMsg) {
        QMutexLocker lock(&g_mutex);
        g_warnings.append(message);
    }
    if (g_previous != nullptr) {
        g_previous(type, context, message);
    }
}

// Returns only the messages that mention ".qml" or "QML", but clears the whole list, so other
// warnings are dropped too. Each call reports only what was logged since the previous call.
QStringList takeQmlWarnings() {
    QMutexLocker lock(&g_mutex);
    QStringList qml;
    for (const QString& w : g_warnings) {
        if (w.contains(QLatin1String(".qml")) || w.contains(QLatin1String("QML"))) {
            qml << w;
        }
    }
    g_warnings.clear();
    return qml;
}

// The plugin's surface calls: a texture at once and a 1920x1080 picture.
class StandInSurfaces final : public RemoteSurfaceCalls {
public:
    // Texture id 7 is ready at once; initTestCase expects the viewer to report exactly this id.
    QFuture<qint64> createRemoteSurface(qint64) override { return QtFuture::makeReadyFuture<qint64>(7); }
    // 1920x1080 is the picture size the letterbox expectations in
    // pointerMapsIntoTheLetterboxedPicture are computed from.
    QFuture<std::optional<QSizeF>> getRemoteSurfaceSize(qint64) override {
        return QtFuture::makeReadyFuture(std::optional<QSizeF>(QSizeF(1920, 1080)));
    }
    QFuture<void> disposeRemoteSurface(qint64) override { return QtFuture::makeReadyFuture(); }
};

// What the host plugin would read: one line per input event ("key 59 1", "text a", "move 0.5 0",
// "button 0 1", "wheel 0 -3").
struct HostInput {
    using PollFn = int32_t (*)(void*, InputEvent*);
    using TakeTextFn = char* (*)(void*);
    using FreeFn = void (*)(char*);

    // One line per event read so far, in arrival order; callers slice it from a remembered start
    // index.
    QStringList events;

    // Polls the host's input queue until it reports no more events. The function pointers are
    // looked up once and reused on every call.
    void drain(void* handle) {
        static const auto poll = hostFn<PollFn>("koravent_transport_poll_input");
        static const auto take = hostFn<TakeTextFn>("koravent_transport_take_input_text");
        static const auto release = hostFn<FreeFn>("koravent_string_free");
        // Zeroed before the first poll and again after each event, so fields left over from one
        // event kind never appear in the next line.
        InputEvent e{};
        while (poll(handle, &e) != 0) {
            switch (e.kind) {
            case KORAVENT_INPUT_MOVE:
                events << QStringLiteral("move %1 %2").arg(e.x).arg(e.y);
                break;
            case KORAVENT_INPUT_BUTTON:
                events << QStringLiteral("button %1 %2").arg(e.code).arg(e.down);
                break;
            case KORAVENT_INPUT_WHEEL:
                events << QStringLiteral("wheel %1 %2").arg(e.x).arg(e.y);
                break;
            case KORAVENT_INPUT_KEY:
                events << QStringLiteral("key %1 %2").arg(e.code).arg(e.down);
                break;
            case KORAVENT_INPUT_TEXT:
                // Text is not stored in the event itself; it is taken from the handle separately
                // and must be released with the library's own free function.
                if (char* text = take(handle)) {
                    events << QStringLiteral("text ") + QString::fromUtf8(text);
                    release(text);
                }
                break;
            // Unexpected kinds are still recorded, so exact list comparisons fail visibly instead
            // of skipping them.
            default:
                events << QStringLiteral("kind %1").arg(e.kind);
            }
            e = InputEvent{};
        }
    }
};

// Depth-first search, parent before children, that returns the first object whose objectName
// matches, or null for a null root or no match.
QObject* findNamed(QObject* root, const QString& name) {
    if (root == nullptr) {
        return nullptr;
    }
    if (root->objectName() == name) {
        return root;
    }
    // An item's visual children are not always among its QObject children, so both lists are
    // searched. Items present in both are added once.
    QList<QObject*> next = root->children();
    if (auto* item = qobject_cast<QQuickItem*>(root)) {
        for (QQuickItem* child : item->childItems()) {
            if (!next.contains(child)) {
                next.append(child);
            }
        }
    }
    for (QObject* child : next) {
        if (QObject* found = findNamed(child, name)) {
            return found;
        }
    }
    return nullptr;
}

} // namespace

// Test cases share the members below. Qt Test runs the private slots in declaration order, with
// init before each case.
class RemoteViewTest : public QObject {
    Q_OBJECT

    std::unique_ptr<Side> host_;
    // The two ends of the shared session; the host is dereferenced for its transport handle, and
    // the viewer also supplies the controller object the QML views bind to.
    std::unique_ptr<Side> viewer_;
    QQmlEngine engine_;
    std::unique_ptr<QQuickWindow> window_;
    QQuickItem* screen_ = nullptr;
    // Accumulates the host's input across a case; init and initTestCase empty it so each case sees
    // only its own events.
    HostInput input_;

    // The raw host transport handle passed to every FFI function this file calls.
    void* hostHandle() const { return (*host_)->transportHandle(); }

    QObject* find(const QString& name) { return findNamed(window_->contentItem(), name); }
    QQuickItem* item(const QString& name) { return qobject_cast<QQuickItem*>(find(name)); }

    // Compiles the QML text with the QtQuick and Koravent imports prepended, under a synthetic qrc
    // URL. On a compile error it logs a warning, which the handler collects, and returns null.
    // Created items are parented to the window's content item so they render and find() can reach
    // them.
    QQuickItem* create(const QByteArray& qml, const QVariantMap& properties) {
        QQmlComponent component(&engine_);
        component.setData("import QtQuick\nimport Koravent\n" + qml, QUrl("qrc:/test/View.qml"));
        if (!component.isReady()) {
            qWarning("%s", qPrintable(component.errorString()));
            return nullptr;
        }
        QObject* object = component.createWithInitialProperties(properties);
        auto* created = qobject_cast<QQuickItem*>(object);
        if (created != nullptr) {
            created->setParentItem(window_->contentItem());
        }
        return created;
    }

    // Waits until the host has read `count` more input events; returns them.
    QStringList hostEvents(int count) {
        // Counts from the current length so events already read in this case are excluded from the
        // result.
        const int start = static_cast<int>(input_.events.size());
        // A timeout is not checked here; fewer events simply come back and the caller's comparison
        // fails.
        waitUntil(
            [&] {
                input_.drain(hostHandle());
                return input_.events.size() >= start + count;
            },
            5000);
        // Waits a little longer and drains once more, so surplus events also show up in the result
        // and exact comparisons catch them.
        pump(150);
        input_.drain(hostHandle());
        return input_.events.mid(start);
    }

    void key(QEvent::Type type, int qtKey, Qt::KeyboardModifiers modifiers, quint32 scan, const QString& text,
             bool autoRepeat = false) {
        // The scan code goes in as the native scan code. The native virtual key and native
        // modifiers are left at 0, so only the scan code and the text carry platform detail.
        QKeyEvent event(type, qtKey, modifiers, scan, 0, 0, text, autoRepeat);
        QCoreApplication::sendEvent(window_.get(), &event);
    }

    void mouse(QEvent::Type type, QPointF position, Qt::MouseButton button, Qt::MouseButtons buttons) {
        // The global position is derived from the window, so the event looks like one delivered by
        // the platform.
        QMouseEvent event(type, position, window_->mapToGlobal(position), button, buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(window_.get(), &event);
    }

    // A real click in the middle of an item (popups included).
    void click(QQuickItem* target) {
        // A failed QVERIFY returns only from this helper. The case continues, but Qt Test has
        // already marked it failed.
        QVERIFY(target != nullptr);
        QVERIFY(target->isVisible());
        const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QTest::mouseClick(window_.get(), Qt::LeftButton, Qt::NoModifier, centre.toPoint());
        pump(50);
    }
    void click(const QString& name) { click(item(name)); }
    // Opens the menu of a toolbar item and chooses one of its entries.
    void choose(const QString& button, const QString& entry) {
        click(button);
        // Menu entries exist only once the menu opens, so the wait covers both creation and
        // visibility.
        QVERIFY(waitUntil([&] { return item(entry) != nullptr && item(entry)->isVisible(); }, 3000));
        // Also waits for the fade-in to finish, so the click is not sent during the transition; a
        // timeout here is tolerated.
        waitUntil([&] { return item(entry)->opacity() == 1.0; }, 1000);
        click(entry);
    }

private slots:
    void initTestCase() {
        // Installed first, so warnings from loading the QML module are caught too.
        g_previous = qInstallMessageHandler(collect);
        // The module's files live under qrc:/Koravent.
        engine_.addImportPath(QStringLiteral("qrc:/"));
        RemoteSurfaceCalls::install(std::make_shared<StandInSurfaces>());
        host_ = makeSide("remote-host");
        viewer_ = makeSide("remote-viewer");
        (*host_)->setUnattendedPassword("pw");
        (*host_)->startHost(false);
        (*viewer_)->connect(lanAddress(), "pw", "");
        // The host is started with an unattended password and the viewer connects with the same
        // one; every later case needs an admitted session.
        QVERIFY(waitAdmitted(*host_, *viewer_));

        window_ = std::make_unique<QQuickWindow>();
        // 1000x1000 matches the screen's own size, which the pointer mapping expectations depend
        // on.
        window_->resize(1000, 1000);
        window_->show();
        window_->requestActivate();
        QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
        screen_ = create("FullscreenRemote { width: 1000; height: 1000 }",
                         {{"controller", QVariant::fromValue<QObject*>(viewer_->controller.get())},
                          {"handleAddress", (*viewer_)->handleAddress()}});
        QVERIFY(screen_ != nullptr);
        // Key events only reach the QML view once the window is active.
        QVERIFY(QTest::qWaitForWindowActive(window_.get()));
        // The surface stand-in's picture size reaches the session through the view.
        QVERIFY(waitUntil([&] { return (*viewer_)->remoteVideoSize() == QSizeF(1920, 1080); }, 5000));
        // The 7 is the id returned by StandInSurfaces::createRemoteSurface.
        QCOMPARE((*viewer_)->remoteTextureId(), 7);
        // Keyboard input goes to the host only while the item named remoteControl has active
        // focus.
        QVERIFY(item("remoteControl")->hasActiveFocus());
        // Drops whatever input the host received while the screen was being set up.
        input_.drain(hostHandle());
        input_.events.clear();
        QCOMPARE(takeQmlWarnings(), QStringList());
    }

    // Each case starts with nothing left over from the one before.
    void init() {
        // Gives late events from the previous case time to arrive before they are discarded.
        pump(100);
        input_.drain(hostHandle());
        input_.events.clear();
    }

    // The press carries text and goes as "text a"; its release goes as a key code with code 0, as
    // the expected list shows.
    void typedLetterGoesAsTextThenItsReleaseCode() {
        key(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, 38, "a");
        key(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, 38, "a");
        const QStringList got = hostEvents(2);
        QVERIFY2(got == (QStringList{"text a", "key 0 0"}), qPrintable(got.join(", ")));
    }

    // With Control held, the press of V goes as key codes rather than its control-character text.
    void controlShortcutGoesAsCodes() {
        key(QEvent::KeyPress, Qt::Key_Control, Qt::ControlModifier, 37, "");
        key(QEvent::KeyPress, Qt::Key_V, Qt::ControlModifier, 55, "\x16");
        key(QEvent::KeyRelease, Qt::Key_V, Qt::ControlModifier, 55, "\x16");
        key(QEvent::KeyRelease, Qt::Key_Control, Qt::NoModifier, 37, "");
        QCOMPARE(hostEvents(4), (QStringList{"key 59 1", "key 9 1", "key 9 0", "key 59 0"}));
    }

    // Shift goes as a code, but the shifted letter still goes as text. F5, keypad Enter and Delete
    // go as codes.
    void rightModifiersFunctionKeysAndEnter() {
        key(QEvent::KeyPress, Qt::Key_Shift, Qt::ShiftModifier, 62, "");
        key(QEvent::KeyPress, Qt::Key_A, Qt::ShiftModifier, 38, "A");
        key(QEvent::KeyRelease, Qt::Key_A, Qt::ShiftModifier, 38, "A");
        key(QEvent::KeyRelease, Qt::Key_Shift, Qt::NoModifier, 62, "");
        key(QEvent::KeyPress, Qt::Key_F5, Qt::NoModifier, 71, "");
        key(QEvent::KeyRelease, Qt::Key_F5, Qt::NoModifier, 71, "");
        key(QEvent::KeyPress, Qt::Key_Enter, Qt::KeypadModifier, 104, "\r");
        key(QEvent::KeyRelease, Qt::Key_Enter, Qt::KeypadModifier, 104, "\r");
        key(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier, 119, QString(QChar(0x7f)));
        QCOMPARE(hostEvents(9), (QStringList{"key 60 1", "text A", "key 0 0", "key 60 0", "key 96 1",
                                             "key 96 0", "key 36 1", "key 36 0", "key 117 1"}));
        // Releases Delete and reads its event, so the host is not left with the key down.
        key(QEvent::KeyRelease, Qt::Key_Delete, Qt::NoModifier, 119, QString(QChar(0x7f)));
        hostEvents(1);
    }

    // Characters outside the basic key set, and characters produced with the group-switch
    // modifier, are sent as text. These presses need no release for the check.
    void turkishCharactersAndInputMethodCommitsGoAsText() {
        key(QEvent::KeyPress, 0x11e, Qt::NoModifier, 34, "ğ");
        key(QEvent::KeyRelease, 0x11e, Qt::NoModifier, 34, "ğ");
        key(QEvent::KeyPress, Qt::Key_I, Qt::ShiftModifier, 31, "İ");
        key(QEvent::KeyPress, Qt::Key_Q, Qt::GroupSwitchModifier, 24, "@");
        // A dead key followed by e: the input method commits the composed character.
        QInputMethodEvent compose(QString(), {});
        compose.setCommitString("é");
        // A commit string from the input method is forwarded as text, just like typed characters.
        QCoreApplication::sendEvent(window_.get(), &compose);
        QCOMPARE(hostEvents(4), (QStringList{"text ğ", "text İ", "text @", "text é"}));
    }

    // The auto-repeat release is dropped and the auto-repeat press sends its text again. Only the
    // final real release produces a key code.
    void repeatResendsTextAndUnknownKeysAreLeftAlone() {
        key(QEvent::KeyPress, Qt::Key_B, Qt::NoModifier, 56, "b");
        key(QEvent::KeyRelease, Qt::Key_B, Qt::NoModifier, 56, "b", true);
        key(QEvent::KeyPress, Qt::Key_B, Qt::NoModifier, 56, "b", true);
        key(QEvent::KeyRelease, Qt::Key_B, Qt::NoModifier, 56, "b");
        // No code, no text: not consumed, nothing sent.
        QKeyEvent f13(QEvent::KeyPress, Qt::Key_F13, Qt::NoModifier, 191, 0, 0, QString());
        QCoreApplication::sendEvent(window_.get(), &f13);
        // The view leaves an event it cannot translate unaccepted, so it can still propagate.
        QVERIFY(!f13.isAccepted());
        QCOMPARE(hostEvents(3), (QStringList{"text b", "text b", "key 11 0"}));
    }

    // Worked letterbox example: 1920x1080 scaled into 1000x1000 gives a 1000 by 562.5 picture
    // starting at y 218.75. (750, 500) maps to x = 0.75 and y = (500 - 218.75) / 562.5 = 0.5.
    // (250, 781.25) maps to y = 562.5 / 562.5 = 1. (500, 10) lies above the picture and comes out
    // as y 0.
    void pointerMapsIntoTheLetterboxedPicture() {
        mouse(QEvent::MouseMove, QPointF(500, 10), Qt::NoButton, Qt::NoButton);
        QCOMPARE(hostEvents(1), QStringList{"move 0.5 0"});
        // 1920x1080 in 1000x1000: shown 1000 x 562.5 from y 218.75.
        mouse(QEvent::MouseButtonPress, QPointF(750, 500), Qt::LeftButton, Qt::LeftButton);
        // A press is preceded by a move to its own position.
        QCOMPARE(hostEvents(2), (QStringList{"move 0.75 0.5", "button 0 1"}));
        mouse(QEvent::MouseMove, QPointF(250, 781.25), Qt::NoButton, Qt::LeftButton);
        QCOMPARE(hostEvents(1), QStringList{"move 0.25 1"});
        // The right button while the left is held: only button 1 goes down.
        mouse(QEvent::MouseButtonPress, QPointF(250, 781.25), Qt::RightButton,
              Qt::LeftButton | Qt::RightButton);
        mouse(QEvent::MouseButtonRelease, QPointF(250, 781.25), Qt::RightButton, Qt::LeftButton);
        mouse(QEvent::MouseButtonRelease, QPointF(250, 781.25), Qt::LeftButton, Qt::NoButton);
        const QStringList got = hostEvents(3);
        // Only the button lines are compared, since the moves sent with the presses may vary.
        QCOMPARE(got.filter("button"), (QStringList{"button 1 1", "button 1 0", "button 0 0"}));
        // The view's button state is back to 0 once both buttons are up.
        QCOMPARE(item("remoteControl")->property("buttons").toInt(), 0);
    }

    // One wheel step of 120 angle units downward goes as a vertical scroll of -3, keeping the
    // sign. The x amount is 0.
    void wheelStepScrollsThree() {
        QWheelEvent wheel(QPointF(500, 500), window_->mapToGlobal(QPointF(500, 500)), QPoint(),
                          QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(window_.get(), &wheel);
        // Filtered because a move may come before the wheel line.
        QCOMPARE(hostEvents(1).filter("wheel"), QStringList{"wheel 0 -3"});
    }

    void qualityMenuSetsTheProfile() {
        QCOMPARE(item("qualityButton")->property("tip").toString(), QString("Video kalitesi (Otomatik)"));
        // Entry 2 of the quality menu maps to the balanced profile. The button's tip is expected
        // to change from the automatic name to the balanced one.
        choose("qualityButton", "qualityItem2");
        QVERIFY(
            waitUntil([&] { return (*viewer_)->qualityProfile() == SC::QualityProfile::balanced; }, 3000));
        QCOMPARE(item("qualityButton")->property("tip").toString(), QString("Video kalitesi (Dengeli)"));
    }

    void monitorItemFollowsTheHostsMonitors() {
        // The monitor button stays hidden until the host announces its monitors.
        QVERIFY(!item("monitorButton")->isVisible());
        using SendMonitorsFn = int32_t (*)(void*, uint32_t);
        // The host announces three monitors; the call is expected to return 1.
        QCOMPARE(hostFn<SendMonitorsFn>("koravent_transport_send_monitor_list")(hostHandle(), 3), 1);
        QVERIFY(waitUntil([&] { return item("monitorButton")->isVisible(); }));
        QCOMPARE(item("monitorButton")->property("tip").toString(), QString("Ekran seç (1/3)"));
        choose("monitorButton", "monitorItem1");
        QVERIFY(waitUntil([&] { return (*viewer_)->selectedMonitor() == 1; }, 3000));
        // The tip counts from 1, while the selected monitor is 0-based: index 1 shows as 2/3.
        QCOMPARE(item("monitorButton")->property("tip").toString(), QString("Ekran seç (2/3)"));
    }

    void commandsWithAndWithoutConfirmation() {
        using PollCommandFn = int32_t (*)(void*);
        // Returns a command code, or a negative value when the host's queue is empty.
        const auto poll = hostFn<PollCommandFn>("koravent_transport_poll_remote_command");
        QVERIFY((*viewer_)->authGranted());
        QCOMPARE(item("commandButton")->property("tip").toString(), QString("Uzak sistem komutu"));
        QList<int> got;
        // Adds every queued command to got and succeeds once at least count codes have been seen
        // overall.
        const auto collectCommands = [&](int count) {
            return waitUntil(
                [&] {
                    for (int c = poll(hostHandle()); c >= 0; c = poll(hostHandle())) {
                        got << c;
                    }
                    return got.size() >= count;
                },
                5000);
        };
        // Entry 0 is sent at once, with no confirmation.
        choose("commandButton", "command0");
        QVERIFY(collectCommands(1));
        QCOMPARE(got, QList<int>{0});

        // Restart asks first; cancelling sends nothing.
        choose("commandButton", "command2");
        QVERIFY(waitUntil(
            [&] { return item("cancelButton") != nullptr && item("cancelButton")->isVisible(); }, 3000));
        QObject* dialog = find("commandConfirmDialog");
        QVERIFY(dialog != nullptr);
        QCOMPARE(dialog->property("title").toString(), QString("Uzak makineyi yeniden başlat?"));
        click("cancelButton");
        // Gives a wrongly sent command time to reach the host before the queue is read again.
        pump(600);
        for (int c = poll(hostHandle()); c >= 0; c = poll(hostHandle())) {
            got << c;
        }
        QCOMPARE(got, QList<int>{0});
        // The dialog is expected to be destroyed after it closes, not just hidden, so the next
        // check sees a fresh one.
        QVERIFY(waitUntil([&] { return find("commandConfirmDialog") == nullptr; }, 3000));

        // Confirmed, it goes.
        choose("commandButton", "command2");
        QVERIFY(waitUntil(
            [&] { return item("confirmButton") != nullptr && item("confirmButton")->isVisible(); }, 3000));
        click("confirmButton");
        QVERIFY(collectCommands(2));
        // Only the confirmed code 2 is added; the cancelled attempt left no trace.
        QCOMPARE(got, (QList<int>{0, 2}));
        QVERIFY(waitUntil([&] { return find("commandConfirmDialog") == nullptr; }, 3000));
    }

    // Entry 100 toggles privacy each time it is chosen, so two choices restore the starting state.
    void privacyEntryToggles() {
        QVERIFY(!(*viewer_)->privacy());
        choose("commandButton", "command100");
        QVERIFY(waitUntil([&] { return (*viewer_)->privacy(); }, 3000));
        choose("commandButton", "command100");
        QVERIFY(waitUntil([&] { return !(*viewer_)->privacy(); }, 3000));
    }

    // With no tunnel, entry 101 opens a dialog whose open button starts the tunnel. The port the
    // viewer reports is also shown in the label.
    void tunnelEntryOpensTheDialogThenCloses() {
        choose("commandButton", "command101");
        QVERIFY(waitUntil([&] { return item("openButton") != nullptr && item("openButton")->isVisible(); },
                          3000));
        click("openButton");
        QVERIFY(waitUntil([&] { return (*viewer_)->tunnelOpen(); }, 3000));
        QCOMPARE((*viewer_)->tunnelPort(), 13389);
        QVERIFY(waitUntil([&] { return item("tunnelPortLabel") != nullptr; }, 3000));
        QCOMPARE(item("tunnelPortLabel")->property("text").toString(), QString("13389"));
        QVERIFY(waitUntil([&] { return find("tunnelDialog") == nullptr; }, 3000));
        // With a tunnel open the entry closes it without a dialog.
        choose("commandButton", "command101");
        QVERIFY(waitUntil([&] { return !(*viewer_)->tunnelOpen(); }, 3000));
        pump(200);
        QCOMPARE(find("tunnelDialog"), nullptr);
    }

    // A chat sent by the host raises the viewer's unread count, which the badge shows. Opening
    // chat resets the count at once, without waiting.
    void chatToggleClearsUnreadAndRecordingToggles() {
        (*host_)->sendChat("merhaba");
        QVERIFY(waitUntil([&] { return (*viewer_)->unreadChat() == 1; }));
        QVERIFY(item("chatBadge")->isVisible());
        QCOMPARE(item("chatBadgeText")->property("text").toString(), QString("1"));
        click("chatButton");
        QCOMPARE((*viewer_)->unreadChat(), 0);
        QVERIFY(!item("chatBadge")->isVisible());
        QVERIFY(screen_->property("chatOpen").toBool());
        click("chatButton");
        QVERIFY(!screen_->property("chatOpen").toBool());

        // The record button's tip changes with the recording state.
        QCOMPARE(item("recordButton")->property("tip").toString(), QString("Oturumu kaydet"));
        click("recordButton");
        QVERIFY(waitUntil([&] { return (*viewer_)->recording(); }, 3000));
        QCOMPARE(item("recordButton")->property("tip").toString(), QString("Kaydı durdur"));
        click("recordButton");
        QVERIFY(waitUntil([&] { return !(*viewer_)->recording(); }, 3000));
    }

    void clickGivesTheKeysBackToTheRemote() {
        // Moves focus away from the remote area to check that a click on the picture takes it
        // back.
        item("remoteControl")->setFocus(false);
        screen_->forceActiveFocus();
        QVERIFY(!item("remoteControl")->hasActiveFocus());
        mouse(QEvent::MouseButtonPress, QPointF(500, 500), Qt::LeftButton, Qt::LeftButton);
        mouse(QEvent::MouseButtonRelease, QPointF(500, 500), Qt::LeftButton, Qt::NoButton);
        QVERIFY(item("remoteControl")->hasActiveFocus());
        // Consumes the three events the click sent to the host, so they do not carry over into the
        // next case.
        hostEvents(3);
    }

    void newDeviceAsksForTheSecurityCode() {
        // This viewer has not seen the host before, so the identity status is new device. The tip
        // ends with the peer's device id.
        QCOMPARE(int((*viewer_)->peerIdentityStatus()), int(SC::PeerIdentityStatus::newDevice));
        QCOMPARE(item("identityButton")->property("tip").toString(),
                 QString("Yeni cihaz (ilk kez) — güvenlik kodunu doğrula  ") + (*viewer_)->peerDeviceId());
        click("identityButton");
        QVERIFY(waitUntil([&] { return item("sameButton") != nullptr && item("sameButton")->isVisible(); },
                          3000));
        QVERIFY(!(*viewer_)->sas().isEmpty());
        QCOMPARE(item("sasCode")->property("text").toString(), (*viewer_)->sas());
        // Confirming the code closes the dialog and keeps the session active, but the status is
        // expected to remain new device.
        click("sameButton");
        QVERIFY(waitUntil([&] { return find("sasConfirmDialog") == nullptr; }, 3000));
        pump(300);
        QCOMPARE((*viewer_)->state(), SC::SessionState::active);
        QCOMPARE(int((*viewer_)->peerIdentityStatus()), int(SC::PeerIdentityStatus::newDevice));
    }

    // Builds a toolbar on a controller with no session at all. Items that need a permission are
    // hidden or unusable, while the listed basic items stay usable.
    void withoutPermissionsOnlyTheSafeItemsWork() {
        auto idle = makeSide("remote-idle");
        // Owned by a unique_ptr, so the toolbar is deleted when the case ends instead of staying
        // in the window.
        std::unique_ptr<QQuickItem> bar(
            create("Toolbar {}", {{"controller", QVariant::fromValue<QObject*>(idle->controller.get())}}));
        QVERIFY(bar);
        const auto named = [&](const char* name) {
            return qobject_cast<QQuickItem*>(findNamed(bar.get(), name));
        };
        QVERIFY(!named("monitorButton")->isVisible());
        QVERIFY(!named("identityButton")->isVisible());
        QVERIFY(!named("fileButton")->property("usable").toBool());
        QCOMPARE(named("fileButton")->property("tip").toString(), QString("Dosya transferi izni verilmedi"));
        QVERIFY(!named("commandButton")->property("usable").toBool());
        QCOMPARE(named("commandButton")->property("tip").toString(),
                 QString("Uzak sistem komutu (yetki bekleniyor)"));
        for (const char* usable :
             {"minimizeButton", "qualityButton", "chatButton", "recordButton", "toolbarDisconnectButton"}) {
            QVERIFY2(named(usable)->property("usable").toBool(), usable);
        }
        QVERIFY(!named("chatBadge")->isVisible());
        QVERIFY(!named("fileProgress")->isVisible());
        // The menus' entries follow the missing bits too.
        for (const char* entry :
             {"command100", "command101", "command0", "command4", "command1", "command2", "command3"}) {
            // Every command menu entry, including privacy and tunnel, is disabled without the
            // needed permission.
            QVERIFY2(!findNamed(bar.get(), entry)->property("enabled").toBool(), entry);
        }
    }

    // Neither view gets a controller. The preview shows a placeholder, and both its expand button
    // and its expand area emit expandRequested.
    void previewAndMinimisedPlaceholder() {
        std::unique_ptr<QQuickItem> preview(create("ExpandableRemote { width: 400; height: 300 }", {}));
        QVERIFY(preview);
        QSignalSpy expand(preview.get(), SIGNAL(expandRequested()));
        QVERIFY(findNamed(preview.get(), "remotePlaceholder") != nullptr);
        auto* button = qobject_cast<QQuickItem*>(findNamed(preview.get(), "expandButton"));
        // Lifts the preview above the fullscreen screen, so the synthesized click reaches the
        // preview and not the screen below.
        preview->setZ(10);
        click(button);
        QCOMPARE(expand.count(), 1);
        click(qobject_cast<QQuickItem*>(findNamed(preview.get(), "expandArea")));
        QCOMPARE(expand.count(), 2);
        // Deleted before the next view is created, so the two views never overlap.
        preview.reset();

        std::unique_ptr<QQuickItem> minimised(create("MinimizedRemote { width: 400; height: 300 }", {}));
        QVERIFY(minimised);
        QCOMPARE(findNamed(minimised.get(), "minimizedText")->property("text").toString(),
                 QString("Tam ekranda görüntüleniyor"));
    }

    // After this, the shared screen has emitted closed(); later cases that need a working screen
    // create their own.
    void minimiseClosesTheScreen() {
        QSignalSpy closed(screen_, SIGNAL(closed()));
        click("minimizeButton");
        QCOMPARE(closed.count(), 1);
    }

    // Each row is a session state number, reconnect attempt and hosting flag, with the label text
    // and colour expected for them. An invalid colour means the label should use the theme's faint
    // text.
    void statusPillTexts() {
        struct Row {
            int state;
            int attempt;
            bool hosting;
            const char* text;
            QColor colour;
        };
        // In the reconnecting row, attempt 3 appears in the text along with a maximum of 6.
        const Row rows[] = {
            {1, 0, true, "Dinleniyor", QColor(0x10, 0xB9, 0x81)},
            {6, 3, false, "Yeniden bağlanıyor (3/6)", QColor(0xF5, 0x9E, 0x0B)},
            {5, 0, false, "Bağlı", QColor(0x10, 0xB9, 0x81)},
            {4, 0, false, "Onay bekleniyor", QColor(0xF5, 0x9E, 0x0B)},
            {0, 0, false, "Hazır", QColor()},
        };
        for (const Row& row : rows) {
            std::unique_ptr<QQuickItem> pill(create(
                "StatusPill {}",
                {{"sessionState", row.state}, {"reconnectAttempt", row.attempt}, {"hosting", row.hosting}}));
            QVERIFY(pill);
            QObject* label = findNamed(pill.get(), "statusPillLabel");
            QCOMPARE(label->property("text").toString(), QString::fromUtf8(row.text));
            const QColor colour = label->property("color").value<QColor>();
            // Colours are compared by rgb only, so alpha is ignored.
            if (row.colour.isValid()) {
                QCOMPARE(colour.rgb(), row.colour.rgb());
            } else {
                QVERIFY(colour.alphaF() < 0.5); // the theme's faint text
            }
        }
    }

    void disconnectItemEndsTheSessionAndLeaves() {
        // A fresh screen over the minimised one (each screen leaves once).
        std::unique_ptr<QQuickItem> fresh(
            create("FullscreenRemote { width: 1000; height: 1000 }",
                   {{"controller", QVariant::fromValue<QObject*>(viewer_->controller.get())},
                    {"handleAddress", (*viewer_)->handleAddress()}}));
        QVERIFY(fresh);
        // The spy is connected before the click so that the emission is counted.
        QSignalSpy closed(fresh.get(), SIGNAL(closed()));
        click(qobject_cast<QQuickItem*>(findNamed(fresh.get(), "toolbarDisconnectButton")));
        QCOMPARE(closed.count(), 1);
        // After the screen closes, the session is torn down, and the viewer loses its transport
        // within 5 s.
        QVERIFY(waitUntil([&] { return !(*viewer_)->hasTransport(); }, 5000));
    }

    void sessionEndClosesTheScreen() {
        // The host ends the session under an open screen: closed() comes once the viewer's session is over.
        auto host = makeSide("remote-host2");
        auto viewer = makeSide("remote-viewer2");
        // Ends the shared session first, so a new pair can host and connect.
        endSession(*host_, *viewer_);
        (*host)->setUnattendedPassword("pw");
        (*host)->startHost(false);
        (*viewer)->setReconnectDelayScale(1000);
        (*viewer)->connect(lanAddress(), "pw", "");
        QVERIFY(waitAdmitted(*host, *viewer));
        std::unique_ptr<QQuickItem> second(
            create("FullscreenRemote { width: 400; height: 300 }",
                   {{"controller", QVariant::fromValue<QObject*>(viewer->controller.get())},
                    {"handleAddress", (*viewer)->handleAddress()}}));
        QVERIFY(second);
        QSignalSpy closed(second.get(), SIGNAL(closed()));
        pump(200);
        // Nothing has ended yet, so closed() must not have fired.
        QCOMPARE(closed.count(), 0);
        endSession(*host, *viewer);
        QVERIFY(waitUntil([&] { return closed.count() == 1; }, 5000));
        second.reset();
        // Covers every QML warning logged since initTestCase, because this is the last case to
        // run.
        QCOMPARE(takeQmlWarnings(), QStringList());
    }

    void cleanupTestCase() {
        // The screen belongs to the window's content, so the pointer is cleared before the window
        // is destroyed.
        screen_ = nullptr;
        // The window and its views go first, so no QML item still uses a controller while the
        // sessions end.
        window_.reset();
        if (host_ && viewer_) {
            endSession(*host_, *viewer_);
        }
        viewer_.reset();
        host_.reset();
        RemoteSurfaceCalls::install(nullptr);
    }
};

int main(int argc, char** argv) {
    // The private home is set up before the application object is created.
    usePrivateHome(tempRoot());
    QGuiApplication app(argc, argv);
    RemoteViewTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "remote_view_test.moc"
