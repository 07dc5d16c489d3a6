#pragma once

#include "app/core/view_model/pause_provider.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>

#include <vector>

namespace tl {

class RoutePauseProvider;

// One entry of a navigator's stack. A page route fills the navigator; dialogs and popups are routes that
// are not pages. The navigator that owns a route tells the route observer about its pushes and pops.
class Route : public QObject {
    Q_OBJECT

public:
    explicit Route(bool pageRoute = true, QObject* parent = nullptr);
    ~Route() override;
    bool isPageRoute() const { return pageRoute_; }

private:
    const bool pageRoute_;
};

// The one observer of the application's navigators: pauses the screens of a page route while another page
// route covers it. Only pushes and pops between two page routes post anything.
class GlobalRouteObserver {
public:
    // `route` was pushed on top of `previous`: the screens of `previous` are paused.
    void didPush(Route& route, Route* previous);
    // `route` was popped and `previous` is on top again: `previous` resumes, `route` is paused.
    void didPop(Route& route, Route* previous);

    void subscribe(Route& route, RoutePauseProvider& provider);
    // Removes the provider from every route's set; a route whose set becomes empty is dropped.
    void unsubscribe(RoutePauseProvider& provider);
    // How many providers are subscribed for `route`.
    int subscriberCount(const Route& route) const;

private:
    friend class Route;
    void post(const Route* route, bool paused) const;
    void forget(const Route* route) { subscribers_.remove(route); }

    QHash<const Route*, QSet<RoutePauseProvider*>> subscribers_;
};

// The process's route observer, made on first use.
GlobalRouteObserver& globalRouteObserver();

// Reports paused while another page route covers the watched page route.
class RoutePauseProvider : public PauseProvider {
public:
    RoutePauseProvider() = default;
    ~RoutePauseProvider() override;

    // Watches `route` instead of the route watched so far; watching the same route again changes nothing.
    // Posts nothing by itself.
    void watchRoute(Route& route);
    // Leaves the route observer and forgets the watched route.
    void unsubscribe();
    void dispose() override;

    Route* watchedRoute() const { return watchedRoutes_.empty() ? nullptr : watchedRoutes_.front().data(); }

private:
    std::vector<QPointer<Route>> watchedRoutes_;  // at most one
};

}  // namespace tl
