// A Qt Quick item that draws the latest picture of a registered pixel-buffer texture, scaled to the
// item. The picture is copied out of the texture during the scene graph's sync (render thread, UI thread
// blocked), so the plugin's buffer is released before the frame is drawn. Nothing is drawn for an
// unknown or unregistered id, or before the first picture.
#pragma once

#include "host_texture_registry.h"

#include <QImage>
#include <QPointer>
#include <QQuickItem>

namespace koravent::embedding {

class TextureItem : public QQuickItem {
    Q_OBJECT
    // A number in QML (exact up to 2^53, far above any id the registry hands out); -1 shows nothing.
    Q_PROPERTY(double textureId READ textureIdNumber WRITE setTextureIdNumber NOTIFY textureIdChanged)
public:
    explicit TextureItem(QQuickItem* parent = nullptr);

    qint64 textureId() const { return textureId_; }
    void setTextureId(qint64 textureId);
    double textureIdNumber() const { return static_cast<double>(textureId_); }
    void setTextureIdNumber(double textureId) { setTextureId(static_cast<qint64>(textureId)); }

    // Defaults to the textures of EmbedderHost::instance() when the item is created.
    void setTextureRegistry(HostTextureRegistry* registry);

signals:
    void textureIdChanged();

protected:
    QSGNode* updatePaintNode(QSGNode* oldNode, UpdatePaintNodeData* data) override;

private:
    void onTextureEvent(qint64 textureId);

    QPointer<HostTextureRegistry> registry_;
    QMetaObject::Connection frameConnection_;
    QMetaObject::Connection unregisterConnection_;
    qint64 textureId_ = -1;
    // Render-thread state, touched only in updatePaintNode.
    qint64 shownTextureId_ = -1;
    uint64_t generation_ = 0;
    QImage picture_;
};

} // namespace koravent::embedding
