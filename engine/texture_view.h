#pragma once

#include "engine/texture_registrar.h"

#include <QPointer>
#include <QQuickItem>

namespace tl {

// A Qt Quick item that shows the registered external texture `textureId`, stretched over the item.
// In QML: `import Tl.Engine` and `TextureView { textureId: ... }`. It shows nothing while the id is not
// registered or the item is not in an engine's view.
class TextureView : public QQuickItem {
    Q_OBJECT
    Q_PROPERTY(qint64 textureId READ textureId WRITE setTextureId NOTIFY textureIdChanged)

public:
    explicit TextureView(QQuickItem* parent = nullptr);

    qint64 textureId() const { return textureId_; }
    void setTextureId(qint64 id);

    // Makes the type known to QML as Tl.Engine 1.0 TextureView.
    static void registerQmlType();

Q_SIGNALS:
    void textureIdChanged();

protected:
    QSGNode* updatePaintNode(QSGNode* oldNode, UpdatePaintNodeData* data) override;
    void itemChange(ItemChange change, const ItemChangeData& value) override;

private:
    void attach(QQuickWindow* window);
    void onFrameAvailable(qint64 id);

    QPointer<TextureRegistrar> registrar_;
    QMetaObject::Connection frameConnection_;
    qint64 textureId_ = -1;
    bool frameDirty_ = true;
};

}  // namespace tl
