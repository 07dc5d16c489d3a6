#pragma once

#include <QStringList>
#include <QStringView>

#include <atomic>
#include <functional>
#include <string_view>

namespace tl {

// Named points in the program where a test can step in. The kill tests end a child process at one (SIGKILL, as a
// power cut or a kill would end the program there) and check that what was written so far holds together at the
// next start; other tests run something of their own there, or throw. A point that no test armed does nothing
// and costs one atomic load.
//
// Names are "<area>.<step>" ("move.renamed"); a point may pass a detail along (a statement's text). A point runs
// its action on whichever thread reaches it.
inline void crashPoint(std::string_view name, QStringView detail = {});

// What a test runs at a point it armed: the point's name and its detail.
using CrashPointAction = std::function<void(std::string_view name, QStringView detail)>;

// Test seam: while it lives, `action` runs at every point whose name is in `names`; a name that ends in "*" stands
// for every point whose name begins with what comes before it ("move.*"). One arming at a time: a second one made
// while another lives throws std::logic_error.
class CrashPointArming {
public:
    CrashPointArming(const QStringList& names, CrashPointAction action);
    ~CrashPointArming();
    CrashPointArming(const CrashPointArming&) = delete;
    CrashPointArming& operator=(const CrashPointArming&) = delete;
};

namespace crash_point_detail {
extern std::atomic<bool> armed;
void reached(std::string_view name, QStringView detail);
}  // namespace crash_point_detail

inline void crashPoint(std::string_view name, QStringView detail) {
    if (crash_point_detail::armed.load(std::memory_order_acquire)) [[unlikely]]
        crash_point_detail::reached(name, detail);
}

}  // namespace tl
