// TextInputModel: the text behind one input field, owned by a controller and shared with the views that
// edit it, so the controller reads what the user typed and can fill the field itself.
#pragma once

#include <QObject>
#include <QQmlEngine>
#include <QString>

class TextInputModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
public:
    explicit TextInputModel(QObject* parent = nullptr, QString text = {})
        : QObject(parent), text_(std::move(text)) {}

    QString text() const { return text_; }
    void setText(const QString& text) {
        if (text == text_) {
            return;
        }
        text_ = text;
        emit textChanged();
    }
    Q_INVOKABLE void clear() { setText({}); }

signals:
    void textChanged();

private:
    QString text_;
};
