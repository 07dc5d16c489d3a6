#pragma once

#include "app/core/view_model/property_changes.h"
#include "app/core/view_model/route_pause_provider.h"
#include "app/core/view_model/view_model_state_mixin.h"

#include <QtQml/qqmlregistration.h>
#include <QPointer>
#include <QQuickItem>

#include <atomic>

namespace tl {

// The view item of one routed page: screens inside it are paused while another page covers it.
class RoutePageItem : public QQuickItem {
    Q_OBJECT
    QML_NAMED_ELEMENT(RoutePage)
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
// destructor). A rebuild sends the change signals of the properties that the subclass set with updateProperty
// (or marked) while it rebuilt, each property's own, so that QML re-evaluates the bindings of those
// properties only; then it emits `rebuilt`.
class ScreenState : public QQuickItem, public ViewModelStateMixin {
    Q_OBJECT
    QML_ANONYMOUS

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
    void requestRebuild() override;

    // Sets a property's field; when that changed it, the property's change signal `signal` goes out with the
    // rebuild. Gives whether it changed.
    template <typename Owner, typename T, typename U>
    bool updateProperty(T& field, U&& value, void (Owner::*signal)()) {
        return propertyChanges_.update(field, std::forward<U>(value), signal);
    }
    // Notes that a property worked out from others changed: its change signal goes out with the rebuild.
    template <typename Owner>
    void markPropertyChanged(void (Owner::*signal)()) {
        propertyChanges_.mark(signal);
    }

private:
    void followWindow(QQuickWindow* window);
    void followPages();

    ItemVisibilitySignal visibility_{*this};
    PropertyChanges propertyChanges_;
    bool mounted_ = false;
    std::atomic<bool> inFrame_ = false;
    QList<QMetaObject::Connection> pageConnections_;
    QList<QMetaObject::Connection> windowConnections_;
};

}  // namespace tl
