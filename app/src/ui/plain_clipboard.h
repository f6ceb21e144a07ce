// PlainClipboard (QML singleton): plain text onto the system clipboard, for the views' copy buttons.
#pragma once

#include <QClipboard>
#include <QGuiApplication>
#include <QObject>
#include <QQmlEngine>

class PlainClipboard : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    explicit PlainClipboard(QObject* parent = nullptr) : QObject(parent) {}

    Q_INVOKABLE static void setText(const QString& text) { QGuiApplication::clipboard()->setText(text); }
    Q_INVOKABLE static QString text() { return QGuiApplication::clipboard()->text(); }
};
