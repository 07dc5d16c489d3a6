#include "engine/engine_view.h"

#include "engine/engine_log.h"

#include <QCloseEvent>

namespace tl {

EngineView::EngineView(TextureRegistrar* textureRegistrar) : textureRegistrar_(textureRegistrar) {
    // frameSwapped comes from the render thread; the callbacks run on this one.
    connect(this, &QQuickWindow::frameSwapped, this, &EngineView::runFrameCallbacks, Qt::QueuedConnection);
    // The window's size, which a window that was never shown has as well.
    connect(this, &QWindow::widthChanged, this, &EngineView::fitRoot);
    connect(this, &QWindow::heightChanged, this, &EngineView::fitRoot);
}

EngineView::~EngineView() { delete root_; }

void EngineView::setRootItem(QQuickItem* root) {
    if (root == root_) return;
    delete root_;
    root_ = root;
    if (root_) {
        root_->setParent(this);
        root_->setParentItem(contentItem());
        fitRoot();
        qCDebug(lcEngine) << "root view set";
    }
    scheduleFrame();
}

void EngineView::setPreventClose(bool prevent) { preventClose_ = prevent; }

void EngineView::setNextFrameCallback(std::function<void()> callback) {
    frameCallbacks_.push_back(std::move(callback));
    scheduleFrame();
}

void EngineView::forceRedraw() { scheduleFrame(); }

bool EngineView::event(QEvent* event) {
    if (event->type() != QEvent::Close) return QQuickWindow::event(event);
    if (preventClose_) {
        event->ignore();
        qCDebug(lcEngine) << "close held back";
        Q_EMIT closeRequested();
        return true;
    }
    const bool handled = QQuickWindow::event(event);
    if (event->isAccepted()) {
        qCDebug(lcEngine) << "view closed";
        Q_EMIT closed();
    }
    return handled;
}

void EngineView::fitRoot() {
    if (root_) root_->setSize(size());
}

void EngineView::scheduleFrame() {
    if (isExposed()) {
        update();
        return;
    }
    if (!root_ || frameCallbacks_.empty() || hiddenFramePending_) return;
    hiddenFramePending_ = true;
    QMetaObject::invokeMethod(this, &EngineView::runFrameCallbacks, Qt::QueuedConnection);
}

void EngineView::runFrameCallbacks() {
    hiddenFramePending_ = false;
    if (frameCallbacks_.empty()) return;
    qCDebug(lcEngine) << "frame drawn";
    const std::vector<std::function<void()>> callbacks = std::exchange(frameCallbacks_, {});
    for (const auto& callback : callbacks) callback();
}

}  // namespace tl
