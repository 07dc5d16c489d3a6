/*
 * Connects a QML item's life to the view-model mixin: completion starts it, moves between parents
 * or windows refresh it, and destruction disposes it. Two connection lists, one for the ancestors
 * and one for the window, are dropped and rebuilt whenever what they follow changes. Changes
 * before completion are ignored, because completion reads the parent and window as they then are.
 */
#include "app/shell/screen_state.h"

#include <QQuickWindow>

namespace tl {

void RoutePageItem::setRoute(Route* route) {
    if (route_ == route) return;
    route_ = route;
    Q_EMIT routeChanged();
}

Remover ItemVisibilitySignal::listen(std::function<void()> listener) {
    // The connection lasts until the returned remover is called or the item is destroyed.
    const QMetaObject::Connection connection =
        QObject::connect(&item_, &QQuickItem::visibleChanged, std::move(listener));
    return [connection] { QObject::disconnect(connection); };
}

ScreenState::ScreenState(QQuickItem* parent) : QQuickItem(parent) {}

ScreenState::~ScreenState() {
    mounted_ = false;
    // These handlers use members that are destroyed before the QObject base would drop its
    // connections, so they are cut here.
    for (const auto& connection : pageConnections_ + windowConnections_) disconnect(connection);
    // A subclass's destructor may have disposed the binding already.
    if (!binding().isDisposed()) disposeBinding();
}

void ScreenState::requestRebuild() {
    propertyChanges_.emitAll(*this);
    Q_EMIT rebuilt();
}

void ScreenState::componentComplete() {
    QQuickItem::componentComplete();
    mounted_ = true;
    followWindow(window());
    registerPauseProviders();
    setUp();
    followPages();
    onDependenciesChanged();
}

void ScreenState::itemChange(ItemChange change, const ItemChangeData& value) {
    QQuickItem::itemChange(change, value);
    if (!mounted_) return;
    if (change == ItemSceneChange) followWindow(value.window);
    // followPages listens to ancestors only, so the screen's own change of parent is handled here.
    if (change == ItemParentHasChanged) {
        followPages();
        onDependenciesChanged();
    }
}

Route* ScreenState::enclosingRoute() {
    for (QQuickItem* item = parentItem(); item; item = item->parentItem())
        if (auto* page = qobject_cast<RoutePageItem*>(item)) return page->route();
    return nullptr;
}

// Runs the dependencies step again when an enclosing page gets its route or an ancestor moves.
void ScreenState::followPages() {
    // A move anywhere above can replace every ancestor beyond it, so the whole chain is followed
    // afresh.
    for (const auto& connection : std::exchange(pageConnections_, {})) disconnect(connection);
    for (QQuickItem* item = parentItem(); item; item = item->parentItem()) {
        pageConnections_.append(connect(item, &QQuickItem::parentChanged, this, [this] {
            followPages();
            onDependenciesChanged();
        }));
        if (auto* page = qobject_cast<RoutePageItem*>(item))
            pageConnections_.append(
                connect(page, &RoutePageItem::routeChanged, this, [this] { onDependenciesChanged(); }));
    }
}

// A frame is being made from the moment the window has advanced its animations (polish comes next) until
// its scene is synchronised.
void ScreenState::followWindow(QQuickWindow* window) {
    for (const auto& connection : std::exchange(windowConnections_, {})) disconnect(connection);
    // A window left in mid-frame would never clear the flag once its signals are disconnected.
    inFrame_ = false;
    if (!window) return;
    windowConnections_.append(connect(
        window, &QQuickWindow::afterAnimating, this, [this] { inFrame_ = true; }, Qt::DirectConnection));
    // With a threaded render loop this signal comes from the render thread. The direct connection
    // clears the flag there at once, which is why the flag is atomic.
    windowConnections_.append(connect(
        window, &QQuickWindow::afterSynchronizing, this, [this] { inFrame_ = false; }, Qt::DirectConnection));
}

void ScreenState::addPostFrameCallback(std::function<void()> callback) {
    if (QQuickWindow* shown = window(); shown && shown->isExposed()) {
        // The callback runs once, queued to this item's thread, after the next frame is presented.
        // It is dropped if the item is destroyed first.
        connect(shown, &QQuickWindow::frameSwapped, this, std::move(callback),
                Qt::ConnectionType(Qt::QueuedConnection | Qt::SingleShotConnection));
        return;
    }
    // Without a frame to follow, at the event loop's next turn.
    QMetaObject::invokeMethod(this, std::move(callback), Qt::QueuedConnection);
}

}  // namespace tl
