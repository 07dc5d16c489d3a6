/*
 * Maps each route to the providers that watch it and turns pushes and pops between page routes
 * into pause and resume posts on those providers. A provider watches one route at a time and moves
 * by leaving the old one first. The map holds plain pointers, so routes and providers both take
 * themselves out in their destructors.
 */
#include "app/core/view_model/route_pause_provider.h"

#include <algorithm>

namespace tl {

Route::Route(bool pageRoute, QObject* parent) : QObject(parent), pageRoute_(pageRoute) {}

Route::~Route() { globalRouteObserver().forget(this); }

void GlobalRouteObserver::didPush(Route& route, Route* previous) {
    if (!previous || !route.isPageRoute() || !previous->isPageRoute()) return;
    post(previous, true);
}

void GlobalRouteObserver::didPop(Route& route, Route* previous) {
    if (!previous || !route.isPageRoute() || !previous->isPageRoute()) return;
    post(previous, false);
    post(&route, true);
}

void GlobalRouteObserver::post(const Route* route, bool paused) const {
    const auto found = subscribers_.constFind(route);
    if (found == subscribers_.constEnd()) return;
    // A copy: posting only queues the value, but a subscriber set may change before the loop returns here.
    const QSet<RoutePauseProvider*> providers = *found;
    for (RoutePauseProvider* provider : providers) paused ? provider->pause() : provider->resume();
}

void GlobalRouteObserver::subscribe(Route& route, RoutePauseProvider& provider) {
    subscribers_[&route].insert(&provider);
}

void GlobalRouteObserver::unsubscribe(RoutePauseProvider& provider) {
    // Goes through every route, since a provider does not tell which one it is under. Erasing
    // gives the next iterator, so the loop must not advance again.
    for (auto it = subscribers_.begin(); it != subscribers_.end();) {
        it->remove(&provider);
        it = it->isEmpty() ? subscribers_.erase(it) : std::next(it);
    }
}

int GlobalRouteObserver::subscriberCount(const Route& route) const { return int(subscribers_.value(&route).size()); }

GlobalRouteObserver& globalRouteObserver() {
    static GlobalRouteObserver observer;
    return observer;
}

RoutePauseProvider::~RoutePauseProvider() { unsubscribe(); }

void RoutePauseProvider::watchRoute(Route& route) {
    // A watched route that was destroyed reads as null here, so a new route at the same address
    // still counts as different and gets subscribed.
    if (std::any_of(watchedRoutes_.begin(), watchedRoutes_.end(),
                    [&route](const QPointer<Route>& watched) { return watched == &route; }))
        return;
    // Without this, the old route's pushes and pops would keep posting on this provider's stream.
    if (!watchedRoutes_.empty()) unsubscribe();
    watchedRoutes_.emplace_back(&route);
    globalRouteObserver().subscribe(route, *this);
}

void RoutePauseProvider::unsubscribe() {
    globalRouteObserver().unsubscribe(*this);
    watchedRoutes_.clear();
}

void RoutePauseProvider::dispose() {
    unsubscribe();
    close();
}

}  // namespace tl
