/*
 * Keeps the panel's copy of one AccessPolicyStore list. Each reload bumps a generation number and
 * sets loading, and only the answer to the newest reload publishes ids, or clears them on failure.
 * Adds and removes go to the store and reload whether they succeed or fail.
 */
#include "access_list_model.h"

AccessListModel::AccessListModel(QObject* parent) : AccessListModel(SecureStore::forCurrentUser(), parent) {}

AccessListModel::AccessListModel(std::shared_ptr<SecureStore> store, QObject* parent)
    : QObject(parent), store_(std::move(store)) {
    reload();
}

void AccessListModel::setMode(int mode) {
    if (mode == mode_ || (mode != kBlockMode && mode != kAllowMode)) {
        return;
    }
    mode_ = mode;
    // Cleared before reloading so the other mode's IDs never show under the new mode.
    ids_.clear();
    reload();
}

QString AccessListModel::normalizedId(const QString& text) {
    QString out;
    // Every whitespace character is removed, not just those at the ends: " ab c\t" becomes "abc".
    for (const QChar c : text) {
        if (!c.isSpace()) {
            out.append(c);
        }
    }
    return out;
}

bool AccessListModel::add(const QString& text) {
    const QString id = normalizedId(text);
    if (id.isEmpty()) {
        return false;
    }
    QFuture<void> done = mode_ == kBlockMode ? store_.block(id) : store_.allow(id);
    done.then(this, [this] { reload(); }).onFailed(this, [this] { reload(); });
    return true;
}

void AccessListModel::remove(const QString& deviceId) {
    QFuture<void> done = mode_ == kBlockMode ? store_.unblock(deviceId) : store_.disallow(deviceId);
    done.then(this, [this] { reload(); }).onFailed(this, [this] { reload(); });
}

void AccessListModel::reload() {
    // Example: two quick reloads take generations 3 and 4; if generation 3's answer arrives last,
    // it is dropped, so an older, slower load cannot overwrite the newer list.
    const int generation = ++generation_;
    loading_ = true;
    emit changed();
    QFuture<QStringList> list = mode_ == kBlockMode ? store_.blocklist() : store_.allowlist();
    list.then(this,
              [this, generation](const QStringList& ids) {
                  if (generation != generation_) {
                      return;
                  }
                  ids_ = ids;
                  loading_ = false;
                  emit changed();
              })
        .onFailed(this, [this, generation] {
            if (generation != generation_) {
                return;
            }
            ids_.clear();
            loading_ = false;
            emit changed();
        });
}
