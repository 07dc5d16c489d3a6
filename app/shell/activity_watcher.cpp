/*
 * Turns user input on the item, and keys pressed in its window, into one signal without consuming
 * any of it. Pointer events bound for children are seen through the child filter, hover and
 * unclaimed wheel events through the item's own handlers, and keys through an event filter that
 * follows the item from window to window.
 */
#include "app/shell/activity_watcher.h"

#include <QKeyEvent>
#include <QWheelEvent>

namespace tl {

ActivityWatcher::ActivityWatcher(QQuickItem* parent) : QQuickItem(parent) {
    // Without this flag childMouseEventFilter() is never called.
    setFiltersChildMouseEvents(true);
    setAcceptHoverEvents(true);
}

bool ActivityWatcher::childMouseEventFilter(QQuickItem* item, QEvent* event) {
    switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::Wheel:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
            Q_EMIT activity();
            break;
        default:
            break;
    }
    return QQuickItem::childMouseEventFilter(item, event);
}

void ActivityWatcher::hoverMoveEvent(QHoverEvent* event) {
    Q_EMIT activity();
    // Ignoring the event lets it go on to the items beneath.
    event->ignore();
}

// A wheel turned over an item that takes no wheel comes to the watcher itself.
void ActivityWatcher::wheelEvent(QWheelEvent* event) {
    Q_EMIT activity();
    event->ignore();
}

void ActivityWatcher::itemChange(ItemChange change, const ItemChangeData& value) {
    QQuickItem::itemChange(change, value);
    if (change != ItemSceneChange) return;
    // The old window's filter goes first, so that its keys no longer count; `value.window` is null
    // when the item leaves a scene.
    if (window_) window_->removeEventFilter(this);
    window_ = value.window;
    if (window_) window_->installEventFilter(this);
}

bool ActivityWatcher::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) Q_EMIT activity();
    return QQuickItem::eventFilter(watched, event);
}

}  // namespace tl
