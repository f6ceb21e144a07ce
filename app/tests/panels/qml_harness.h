// Shared by the panel tests: one QML engine with the Koravent module, a window per test, the objects
// inside it by objectName, real mouse clicks and typing, and every QML warning collected as a failure.
#pragma once

#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStringList>
#include <QVariant>

#include <memory>

namespace panels_test {

// Warnings and criticals logged since the last take (QML load errors and binding warnings among them).
QStringList takeWarnings();
void installWarningCollector();

class QmlHarness {
public:
    QmlHarness();
    ~QmlHarness();

    QQmlEngine& engine() { return *engine_; }
    // Loads `body` (QML object declarations, `import`s excluded) into an ApplicationWindow with the
    // initial properties; null (with the errors in the warnings) when it does not load.
    QQuickWindow* load(const QByteArray& body, const QVariantMap& properties = {});
    QQuickWindow* window() const { return window_; }

    // The object with that objectName anywhere under the window (popups included).
    QObject* find(const QString& name) const;
    QQuickItem* item(const QString& name) const { return qobject_cast<QQuickItem*>(find(name)); }
    // All objects with that objectName, in tree order, that are visible items.
    QList<QQuickItem*> visibleItems(const QString& name) const;

    // A left click in the middle of the item; false when the item is hidden or disabled.
    bool click(QQuickItem* item);
    bool click(const QString& name) { return click(item(name)); }
    // Focuses the item and types `text` (replacing what it held when `replace`).
    void type(QQuickItem* field, const QString& text, bool replace = true);
    void pressKey(Qt::Key key);

    // Text of every visible Label/Text under `root` (or the window), in tree order.
    QStringList visibleTexts(QQuickItem* root = nullptr) const;

private:
    std::unique_ptr<QQmlEngine> engine_;
    QPointer<QQuickWindow> window_;
};

// Runs the event loop until `done` holds or the time is up.
bool waitUntil(const std::function<bool()>& done, int timeoutMs = 10000);

} // namespace panels_test
