/*
 * Implements the QML item that builds its child from source_ and properties_ and falls back to the
 * error view when that fails. Building happens in rebuild, first at componentComplete and later on
 * each change of source. Each build deletes the previous child, clears errorText and ends in
 * adopt, which parents the result; geometryChange then keeps it the boundary's size.
 */
#include "shell/error_boundary.h"

#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>

#include <exception>

namespace {
const QUrl kErrorViewUrl(QStringLiteral("qrc:/Koravent/ErrorView.qml"));
}

ErrorBoundary::ErrorBoundary(QQuickItem* parent) : QQuickItem(parent) {}

ErrorBoundary::~ErrorBoundary() { delete item_.data(); }

void ErrorBoundary::setSource(const QUrl& source) {
    if (source_ == source) {
        return;
    }
    source_ = source;
    emit sourceChanged();
    if (isComponentComplete()) {
        rebuild();
    }
}

// Setting properties does not rebuild; new values take effect only at the next source change.
void ErrorBoundary::setProperties(const QVariantMap& properties) {
    properties_ = properties;
    emit propertiesChanged();
}

void ErrorBoundary::componentComplete() {
    QQuickItem::componentComplete();
    rebuild();
}

// With no engine or no source the boundary stays empty. A component error, a thrown exception and
// a null result each go to showError.
void ErrorBoundary::rebuild() {
    delete item_.data();
    item_ = nullptr;
    if (!errorText_.isEmpty()) {
        errorText_.clear();
        emit errorTextChanged();
    }
    QQmlEngine* engine = qmlEngine(this);
    if (engine == nullptr || source_.isEmpty()) {
        emit itemChanged();
        return;
    }
    QQmlComponent component(engine, source_);
    if (component.isError()) {
        showError(component.errorString().trimmed());
        return;
    }
    QObject* object = nullptr;
    try {
        object = component.createWithInitialProperties(properties_, qmlContext(this));
    } catch (const std::exception& e) {
        showError(QString::fromUtf8(e.what()));
        return;
    } catch (...) {
        showError(QStringLiteral("unknown exception"));
        return;
    }
    if (object == nullptr) {
        showError(component.errorString().trimmed());
        return;
    }
    adopt(object);
}

void ErrorBoundary::showError(const QString& text) {
    errorText_ = text;
    emit errorTextChanged();
    QQmlComponent view(qmlEngine(this), kErrorViewUrl);
    adopt(view.createWithInitialProperties({{QStringLiteral("errorText"), text}}, qmlContext(this)));
}

// An object that is not a QQuickItem is deleted, which leaves the boundary without a child.
void ErrorBoundary::adopt(QObject* object) {
    auto* item = qobject_cast<QQuickItem*>(object);
    if (item == nullptr) {
        delete object;
        emit itemChanged();
        return;
    }
    item->setParentItem(this);
    item->setParent(this);
    item->setSize(size());
    item_ = item;
    emit itemChanged();
}

void ErrorBoundary::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    if (item_) {
        item_->setSize(newGeometry.size());
    }
}
