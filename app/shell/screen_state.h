#pragma once

#include "app/core/view_model/route_pause_provider.h"
#include "app/core/view_model/view_model_state_mixin.h"

#include <QPointer>
#include <QQuickItem>

#include <atomic>

namespace tl {

// The view item of one routed page: screens inside it are paused while another page covers it.
class RoutePageItem : public QQuickItem {
    Q_OBJECT
    Q_PROPERTY(tl::Route* route READ route WRITE setRoute NOTIFY routeChanged)

public:
    using QQuickItem::QQuickItem;
    Route* route() const { return route_; }
    void setRoute(Route* route);

Q_SIGNALS:
    void routeChanged();

private:
    QPointer<Route> route_;
};

// The effective visibility of an item: off while the item or one of its ancestors is hidden, as a branch or
// page that is not shown is.
class ItemVisibilitySignal : public SubtreeSignal {
public:
    explicit ItemVisibilitySignal(QQuickItem& item) : item_(item) {}
    std::optional<bool> value() const override { return item_.isVisible(); }
    Remover listen(std::function<void()> listener) override;

private:
    QQuickItem& item_;
};

// The base of every screen view that reads view models: a QML item that carries the screen mixin. When the
// QML engine has completed it, the mixin's set-up runs, then the subclass's own set-up, then the
// dependencies step; that step runs again whenever the screen moves to another page or window. Its disposal
// runs when it is destroyed (after the subclass's own dispose steps, which run in the subclass's
// destructor). A rebuild emits `rebuilt`, which re-evaluates the QML that shows the screen's view models.
class ScreenState : public QQuickItem, public ViewModelStateMixin {
    Q_OBJECT

public:
    explicit ScreenState(QQuickItem* parent = nullptr);
    ~ScreenState() override;

Q_SIGNALS:
    void rebuilt();

protected:
    void componentComplete() override;
    void itemChange(ItemChange change, const ItemChangeData& value) override;
    // The subclass's own set-up, after the mixin's and before the first dependencies step.
    virtual void setUp() {}

    SubtreeSignal& subtreeSignal() override { return visibility_; }
    Route* enclosingRoute() override;
    bool isMounted() const override { return mounted_; }
    bool isInFramePhase() const override { return inFrame_; }
    void addPostFrameCallback(std::function<void()> callback) override;
    void requestRebuild() override { Q_EMIT rebuilt(); }

private:
    void followWindow(QQuickWindow* window);
    void followPages();

    ItemVisibilitySignal visibility_{*this};
    bool mounted_ = false;
    std::atomic<bool> inFrame_ = false;
    QList<QMetaObject::Connection> pageConnections_;
    QList<QMetaObject::Connection> windowConnections_;
};

}  // namespace tl
