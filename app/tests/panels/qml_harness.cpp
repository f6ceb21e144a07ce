/*
 * Drives QML panel tests from C++: a message handler copies each warning, critical and fatal
 * message into a mutex-guarded list that takeWarnings empties, while QmlHarness owns one engine
 * and the window of its latest successful load. load wraps a QML body in an ApplicationWindow and
 * waits for it to be exposed; find and visibleItems walk both the QObject tree and the visual item
 * tree to find objects by objectName. click, type and pressKey send real input through QTest, then
 * drain the event queue so QML handlers have run before the caller checks results.
 */
#include "qml_harness.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMutex>
#include <QQmlComponent>
#include <QQuickItem>
#include <QSet>
#include <QTest>
#include <QtQuickTest/quicktest.h>

namespace panels_test {
namespace {

QMutex g_mutex;
QStringList g_warnings;
// The handler that was active before installation; collect passes every message on to it, so
// normal output is kept.
QtMessageHandler g_previous = nullptr;

void collect(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtWarningMsg || type == QtCriticalMsg || type == QtFatalMsg) {
        QMutexLocker lock(&g_mutex);
        g_warnings.append(message);
    }
    if (g_previous != nullptr) {
        g_previous(type, context, message);
    }
}

// Depth-first, pre-order walk that appends each object whose objectName equals name; seen stops an
// object reachable through both its QObject parent and its visual parent from being visited or
// reported twice.
void collectObjects(QObject* root, const QString& name, QList<QObject*>& out, QSet<QObject*>& seen) {
    if (root == nullptr || seen.contains(root)) {
        return;
    }
    seen.insert(root);
    if (root->objectName() == name) {
        out.append(root);
    }
    // Items hang below their visual parent; popups and their contents only below their QObject parent.
    QList<QObject*> next = root->children();
    if (auto* item = qobject_cast<QQuickItem*>(root)) {
        for (QQuickItem* child : item->childItems()) {
            if (!next.contains(child)) {
                next.append(child);
            }
        }
    }
    for (QObject* child : next) {
        collectObjects(child, name, out, seen);
    }
}

// isVisible already reflects hidden ancestors, but opacity is only the item's own, so an item
// under a fully transparent parent still counts here.
bool effectivelyVisible(QQuickItem* item) {
    return item != nullptr && item->isVisible() && item->opacity() > 0;
}

// Follows only visual children and stops at the first hidden or zero-opacity item; only
// Text-derived items count, so a text field's content is left out.
void collectTexts(QQuickItem* item, QStringList& out) {
    if (!effectivelyVisible(item)) {
        return;
    }
    const QVariant text = item->property("text");
    if (text.isValid() && item->inherits("QQuickText")) {
        out.append(text.toString());
    }
    for (QQuickItem* child : item->childItems()) {
        collectTexts(child, out);
    }
}

} // namespace

void installWarningCollector() {
    g_previous = qInstallMessageHandler(collect);
}

QStringList takeWarnings() {
    QMutexLocker lock(&g_mutex);
    QStringList out;
    out.swap(g_warnings);
    return out;
}

// Checks done before each wait, so a condition that already holds returns true at once; otherwise
// events run in slices of up to 10 ms until more than timeoutMs has passed.
bool waitUntil(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

QmlHarness::QmlHarness() : engine_(std::make_unique<QQmlEngine>()) {
    // The module's files live under qrc:/Koravent.
    engine_->addImportPath(QStringLiteral("qrc:/"));
}

// The window is destroyed while the engine that created it still exists; if it is already gone the
// QPointer yields null and the delete does nothing.
QmlHarness::~QmlHarness() {
    delete window_.data();
    engine_.reset();
}

// Failures are reported through qWarning, so with the collector installed they also become
// collected warnings.
QQuickWindow* QmlHarness::load(const QByteArray& body, const QVariantMap& properties) {
    QQmlComponent component(engine_.get());
    component.setData("import QtQuick\nimport QtQuick.Controls\nimport QtQuick.Layouts\nimport Koravent\n"
                      "ApplicationWindow {\n  width: 900; height: 800; visible: true\n" +
                          body + "\n}\n",
                      QUrl(QStringLiteral("qrc:/panels_test/Harness.qml")));
    if (!component.isReady()) {
        qWarning("%s", qPrintable(component.errorString()));
        return nullptr;
    }
    QObject* object = component.createWithInitialProperties(properties);
    if (object == nullptr) {
        qWarning("%s", qPrintable(component.errorString()));
        return nullptr;
    }
    window_ = qobject_cast<QQuickWindow*>(object);
    if (window_ == nullptr) {
        delete object;
        return nullptr;
    }
    if (!QTest::qWaitForWindowExposed(window_)) {
        qWarning("panels test: the window was not exposed");
    }
    return window_;
}

QObject* QmlHarness::find(const QString& name) const {
    QList<QObject*> out;
    QSet<QObject*> seen;
    collectObjects(window_, name, out, seen);
    return out.isEmpty() ? nullptr : out.first();
}

QList<QQuickItem*> QmlHarness::visibleItems(const QString& name) const {
    QList<QObject*> all;
    QSet<QObject*> seen;
    collectObjects(window_, name, all, seen);
    QList<QQuickItem*> out;
    for (QObject* o : all) {
        auto* item = qobject_cast<QQuickItem*>(o);
        if (effectivelyVisible(item)) {
            out.append(item);
        }
    }
    return out;
}

// Returns false without sending anything when the item is null, hidden, fully transparent or
// disabled, or when no window is loaded.
bool QmlHarness::click(QQuickItem* item) {
    if (item == nullptr || !effectivelyVisible(item) || !item->isEnabled() || window_ == nullptr) {
        return false;
    }
    // Rows a Repeater just made are placed by their layout at the next polish; before it, the centre
    // would be a stale spot.
    if (!QQuickTest::qWaitForPolish(window_.data())) {
        qWarning("panels test: the window was not polished");
    }
    // Example: a 100 x 40 item whose top-left lies at scene point (10, 20) is clicked at (60, 40).
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(window_, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    QCoreApplication::processEvents();
    return true;
}

// Activation is awaited because key clicks reach only the active window's focus item; each
// character is then sent as its own key click.
void QmlHarness::type(QQuickItem* field, const QString& text, bool replace) {
    if (field == nullptr) {
        return;
    }
    // Key events go to the active window's focus item.
    window_->requestActivate();
    if (!QTest::qWaitForWindowActive(window_)) {
        qWarning("panels test: the window did not become active");
    }
    field->forceActiveFocus();
    if (replace) {
        field->setProperty("text", QString());
    }
    for (const QChar c : text) {
        QTest::keyClick(window_, c.toLatin1());
    }
    QCoreApplication::processEvents();
}

void QmlHarness::pressKey(Qt::Key key) {
    QTest::keyClick(window_, key);
    QCoreApplication::processEvents();
}

QStringList QmlHarness::visibleTexts(QQuickItem* root) const {
    QStringList out;
    collectTexts(root != nullptr ? root : window_->contentItem(), out);
    return out;
}

} // namespace panels_test
