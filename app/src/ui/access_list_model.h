// AccessListModel: the access list panel's view of AccessPolicyStore — the block list (mode 0) or the
// allow list (mode 1). Loads the current mode's list on creation and after every change made here. A
// load that fails reads as an empty list.
#pragma once

#include "identity/access_policy.h"

#include <QObject>
#include <QQmlEngine>
#include <QStringList>

#include <memory>

class AccessListModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(int mode READ mode WRITE setMode NOTIFY changed)
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(QStringList ids READ ids NOTIFY changed)
public:
    static constexpr int kBlockMode = 0;
    static constexpr int kAllowMode = 1;

    // The current user's store.
    explicit AccessListModel(QObject* parent = nullptr);
    AccessListModel(std::shared_ptr<SecureStore> store, QObject* parent);

    int mode() const { return mode_; }
    // Switches to the other list and loads it; the current mode (or an unknown one) changes nothing.
    void setMode(int mode);
    bool loading() const { return loading_; }
    QStringList ids() const { return ids_; }

    // The field's text trimmed with every blank removed.
    static QString normalizedId(const QString& text);
    // Blocks (mode 0) or allows (mode 1) the normalized ID and reloads; false when nothing remains.
    Q_INVOKABLE bool add(const QString& text);
    // Unblocks or disallows the ID in the current mode's list and reloads.
    Q_INVOKABLE void remove(const QString& deviceId);
    Q_INVOKABLE void reload();

signals:
    void changed();

private:
    AccessPolicyStore store_;
    int mode_ = kBlockMode;
    bool loading_ = false;
    int generation_ = 0; // only the newest load may publish
    QStringList ids_;
};
