// QML type RemoteSurfaceTexture { textureId: … }: shows the picture of a remote surface's texture.
#pragma once

#include "texture_item.h"

#include <QtQml/qqmlregistration.h>

class RemoteSurfaceTexture : public koravent::embedding::TextureItem {
    Q_OBJECT
    QML_ELEMENT
public:
    explicit RemoteSurfaceTexture(QQuickItem* parent = nullptr) : TextureItem(parent) {}
};
