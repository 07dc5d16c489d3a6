/*
 * Draws an external texture as one textured rectangle in a Qt Quick scene. A new id, a new window
 * or a frame signal for the current id sets frameDirty_, and the next updatePaintNode then copies
 * the picture and uploads it. That method runs on the render thread while the main thread is
 * blocked, so the two can share frameDirty_ and textureId_ without a lock.
 */
#include "engine/texture_view.h"

#include "engine/engine_view.h"

#include <QtQml/qqml.h>
#include <QQuickWindow>
#include <QSGSimpleTextureNode>

namespace tl {

TextureView::TextureView(QQuickItem* parent) : QQuickItem(parent) { setFlag(ItemHasContents, true); }

void TextureView::registerQmlType() { qmlRegisterType<TextureView>("Tl.Engine", 1, 0, "TextureView"); }

void TextureView::setTextureId(qint64 id) {
    if (id == textureId_) return;
    textureId_ = id;
    frameDirty_ = true;
    update();
    Q_EMIT textureIdChanged();
}

void TextureView::itemChange(ItemChange change, const ItemChangeData& value) {
    if (change == ItemSceneChange) attach(value.window);
    QQuickItem::itemChange(change, value);
}

void TextureView::attach(QQuickWindow* window) {
    disconnect(frameConnection_);
    // Leaving a scene passes a null window, and the cast then leaves registrar_ null.
    auto* view = qobject_cast<EngineView*>(window);
    registrar_ = view ? view->textureRegistrar() : nullptr;
    if (registrar_) {
        frameConnection_ = connect(registrar_, &TextureRegistrar::frameAvailable, this, &TextureView::onFrameAvailable);
    }
    frameDirty_ = true;
}

void TextureView::onFrameAvailable(qint64 id) {
    if (id != textureId_) return;
    frameDirty_ = true;
    update();
}

QSGNode* TextureView::updatePaintNode(QSGNode* oldNode, UpdatePaintNodeData*) {
    auto* node = static_cast<QSGSimpleTextureNode*>(oldNode);
    if (frameDirty_) {
        frameDirty_ = false;
        const QImage frame = registrar_ && textureId_ >= 0 ? registrar_->copyFrame(textureId_) : QImage();
        if (frame.isNull()) {
            delete node;
            return nullptr;
        }
        if (!node) {
            node = new QSGSimpleTextureNode;
            // An owning node deletes its previous texture in setTexture, so successive frames do
            // not pile up.
            node->setOwnsTexture(true);
        }
        node->setTexture(window()->createTextureFromImage(frame));
    }
    if (node) node->setRect(boundingRect());
    return node;
}

}  // namespace tl
