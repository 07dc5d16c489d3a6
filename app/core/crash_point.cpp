/*
 * Holds the one armed set of names and runs its action when a point that matches is passed.
 * CrashPointArming fills a set, publishes it under armingMutex and raises the atomic flag;
 * crashPoint tests that flag and calls reached only when it is up. The destructor withdraws both.
 */
#include "app/core/crash_point.h"

#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace tl {
namespace {

struct ArmedPoints {
    std::vector<std::string> names;
    std::vector<std::string> prefixes;
    CrashPointAction action;

    bool matches(std::string_view name) const {
        for (const std::string& exact : names)
            if (name == exact) return true;
        for (const std::string& prefix : prefixes)
            if (name.starts_with(prefix)) return true;
        return false;
    }
};

// The action is called without the lock held: it may wait for work on other threads that pass points too.
std::mutex armingMutex;
std::shared_ptr<const ArmedPoints> armedPoints;

}  // namespace

namespace crash_point_detail {

std::atomic<bool> armed{false};

void reached(std::string_view name, QStringView detail) {
    // This copy keeps the set and its action alive if the arming ends during the call. It can be
    // null when the arming ended just after the flag was read.
    std::shared_ptr<const ArmedPoints> points;
    {
        const std::lock_guard lock(armingMutex);
        points = armedPoints;
    }
    if (points && points->matches(name)) points->action(name, detail);
}

}  // namespace crash_point_detail

CrashPointArming::CrashPointArming(const QStringList& names, CrashPointAction action) {
    auto points = std::make_shared<ArmedPoints>();
    for (const QString& name : names) {
        // "move.*" is kept as the prefix "move."; "*" alone becomes the empty prefix, which
        // matches every name.
        if (name.endsWith(QLatin1Char('*')))
            points->prefixes.push_back(name.chopped(1).toStdString());
        else
            points->names.push_back(name.toStdString());
    }
    points->action = std::move(action);
    const std::lock_guard lock(armingMutex);
    // Thrown before shared state changes, so the earlier arming stays in force; a constructor that
    // throws gets no destructor call to undo it.
    if (armedPoints) throw std::logic_error("crash points are armed already");
    armedPoints = std::move(points);
    crash_point_detail::armed.store(true, std::memory_order_release);
}

CrashPointArming::~CrashPointArming() {
    const std::lock_guard lock(armingMutex);
    armedPoints.reset();
    crash_point_detail::armed.store(false, std::memory_order_release);
}

}  // namespace tl
