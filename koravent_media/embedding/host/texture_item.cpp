/*
 * Connects the item to a HostTextureRegistry's frameAvailable and textureUnregistered signals and
 * schedules a repaint whenever either one names the item's current id. updatePaintNode then pulls
 * the latest picture through copyLatest, keeping a generation counter and the last QImage. It
 * turns the result into an image node: the node is deleted for an unknown texture or when there is
 * no picture, and it gets a new texture only after a copy.
 */
#include "texture_item.h"

#include "embedder_host.h"

#include <QQuickWindow>
#include <QSGImageNode>

namespace koravent::embedding {

TextureItem::TextureItem(QQuickItem* parent) : QQuickItem(parent) {
    setFlag(ItemHasContents, true);
    if (EmbedderHost* host = EmbedderHost::instance()) {
        setTextureRegistry(&host->textures());
    }
}

void TextureItem::setTextureRegistry(HostTextureRegistry* registry) {
    // Dropping the old connections first keeps a replaced registry from triggering updates.
    disconnect(frameConnection_);
    disconnect(unregisterConnection_);
    registry_ = registry;
    if (registry != nullptr) {
        frameConnection_ =
            connect(registry, &HostTextureRegistry::frameAvailable, this, &TextureItem::onTextureEvent);
        unregisterConnection_ =
            connect(registry, &HostTextureRegistry::textureUnregistered, this, &TextureItem::onTextureEvent);
    }
    update();
}

void TextureItem::setTextureId(qint64 textureId) {
    if (textureId == textureId_) {
        return;
    }
    textureId_ = textureId;
    emit textureIdChanged();
    update();
}

void TextureItem::onTextureEvent(qint64 textureId) {
    if (textureId == textureId_) {
        update();
    }
}

QSGNode* TextureItem::updatePaintNode(QSGNode* oldNode, UpdatePaintNodeData* /*data*/) {
    auto* node = static_cast<QSGImageNode*>(oldNode);
    // A new id resets the generation to 0 and drops the old picture, so the new texture's first
    // marked frame (generation 1) is copied.
    if (shownTextureId_ != textureId_) {
        shownTextureId_ = textureId_;
        generation_ = 0;
        picture_ = QImage();
    }
    HostTextureRegistry::CopyResult result = HostTextureRegistry::CopyResult::Unknown;
    if (registry_ != nullptr) {
        result = registry_->copyLatest(textureId_, generation_, picture_);
    }
    if (result == HostTextureRegistry::CopyResult::Unknown) {
        picture_ = QImage();
        delete node; // scene-graph nodes are handed back and forth as raw pointers by Qt's API
        return nullptr;
    }
    if (picture_.isNull() || width() <= 0 || height() <= 0) {
        delete node;
        return nullptr;
    }
    if (node == nullptr) {
        node = window()->createImageNode();
        node->setOwnsTexture(true);
        node->setFiltering(QSGTexture::Linear);
        // A fresh node has no texture yet, so an Unchanged result is treated as Copied to upload
        // the picture that was kept.
        result = HostTextureRegistry::CopyResult::Copied;
    }
    if (result == HostTextureRegistry::CopyResult::Copied) {
        node->setTexture(window()->createTextureFromImage(picture_));
    }
    node->setRect(boundingRect());
    return node;
}

} // namespace koravent::embedding
