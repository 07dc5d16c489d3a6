#include "engine/engine_view.h"

#include "engine/engine_log.h"
#include "engine/threads/thread_affinity.h"

#include <QCloseEvent>

#include <algorithm>

namespace tl {

EngineView::EngineView(TextureRegistrar* textureRegistrar) : textureRegistrar_(textureRegistrar) {
    // Both come from the render thread, or from this one when the view renders here. A frame's scene
    // is synchronised while this thread waits, so the count read here is the frame the next sync starts.
    connect(
        this, &QQuickWindow::beforeSynchronizing, this, [this] { framesSynced_.fetch_add(1); }, Qt::DirectConnection);
    connect(
        this, &QQuickWindow::frameSwapped, this,
        [this] {
            const quint64 frame = framesSynced_.load();
            QMetaObject::invokeMethod(
                this, [this, frame] { frameDone(frame); }, Qt::QueuedConnection);
        },
        Qt::DirectConnection);
    // The window's size, which a window that was never shown has as well.
    connect(this, &QWindow::widthChanged, this, &EngineView::fitRoot);
    connect(this, &QWindow::heightChanged, this, &EngineView::fitRoot);
}

EngineView::~EngineView() { delete root_; }

void EngineView::setRootItem(QQuickItem* root) {
    TL_ASSERT_THREAD(this);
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
    TL_ASSERT_THREAD(this);
    // Only a frame whose scene is synchronised from now on shows what is set up now.
    frameCallbacks_.push_back({framesSynced_.load() + 1, std::move(callback)});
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
    QMetaObject::invokeMethod(this, &EngineView::drawHiddenFrame, Qt::QueuedConnection);
}

void EngineView::drawHiddenFrame() {
    hiddenFramePending_ = false;
    if (isExposed()) {
        update();
        return;
    }
    if (!root_ || frameCallbacks_.empty()) return;
    // Nothing renders a window that is not on screen; this frame is drawn off screen, in full.
    const quint64 before = framesSynced_.load();
    if (grabWindow().isNull()) {
        qCWarning(lcEngine) << "the hidden window could not draw a frame";
        return;
    }
    const quint64 frame = std::max(framesSynced_.load(), before + 1);
    framesSynced_.store(frame);
    frameDone(frame);
}

void EngineView::frameDone(quint64 frame) {
    framesDone_ = std::max(framesDone_, frame);
    const auto due = [this](const FrameCallback& waiting) { return waiting.frame <= framesDone_; };
    std::vector<FrameCallback> running;
    for (FrameCallback& waiting : frameCallbacks_) {
        if (due(waiting)) running.push_back(std::move(waiting));
    }
    if (running.empty()) return;
    std::erase_if(frameCallbacks_, due);
    qCDebug(lcEngine) << "frame drawn";
    for (const FrameCallback& waiting : running) waiting.callback();
}

}  // namespace tl
