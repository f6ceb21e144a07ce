// ErrorBoundary: builds one UI element from a QML component; when that build fails (a component error
// or an exception thrown while the element is created) it shows the error view with the exception text
// in its place, and the rest of the window keeps running.
#pragma once

#include <QPointer>
#include <QQuickItem>
#include <QUrl>
#include <QVariantMap>

class ErrorBoundary : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QUrl source READ source WRITE setSource NOTIFY sourceChanged)
    Q_PROPERTY(QVariantMap properties READ properties WRITE setProperties NOTIFY propertiesChanged)
    Q_PROPERTY(QString errorText READ errorText NOTIFY errorTextChanged)
    Q_PROPERTY(QQuickItem* item READ item NOTIFY itemChanged)
public:
    explicit ErrorBoundary(QQuickItem* parent = nullptr);
    ~ErrorBoundary() override;

    QUrl source() const { return source_; }
    void setSource(const QUrl& source);
    QVariantMap properties() const { return properties_; }
    void setProperties(const QVariantMap& properties);
    QString errorText() const { return errorText_; }
    QQuickItem* item() const { return item_; }

signals:
    void sourceChanged();
    void propertiesChanged();
    void errorTextChanged();
    void itemChanged();

protected:
    void componentComplete() override;
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;

private:
    void rebuild();
    void showError(const QString& text);
    void adopt(QObject* object);

    QUrl source_;
    QVariantMap properties_;
    QString errorText_;
    QPointer<QQuickItem> item_;
};
