#pragma once

#include "app/core/crash_point.h"

#include <QStringList>

#include <atomic>
#include <memory>
#include <optional>

namespace tl::test {

// How a kill test tells a child program which crash points to arm: their names, separated by ","; the passage at
// which the child dies (0: it only counts them); and the file where a child that got to its end writes how many
// it passed.
inline constexpr char kCrashPointsVariable[] = "TL_CRASH_POINTS";
inline constexpr char kCrashAtVariable[] = "TL_CRASH_AT";
inline constexpr char kCrashCountFileVariable[] = "TL_CRASH_COUNT_FILE";

// Arms `points` (names as CrashPointArming takes them) so that the process dies at once (SIGKILL) as it passes the
// at-th of them, on whichever thread; with `at` 0 they are only counted.
class CrashPointKiller {
public:
    CrashPointKiller(const QStringList& points, int at);
    // How many of the points the process has passed.
    int passed() const { return passed_->load(); }

private:
    std::shared_ptr<std::atomic<int>> passed_;
    CrashPointArming arming_;
};

// For the main() of a child program: from its making on, arms the points that the environment names, if any; as it
// goes, writes how many of them were passed to the count file the environment names. Make it right before the work
// that the test kills, so that setting up counts no points.
class CrashPointsFromEnvironment {
public:
    CrashPointsFromEnvironment();
    ~CrashPointsFromEnvironment();
    CrashPointsFromEnvironment(const CrashPointsFromEnvironment&) = delete;
    CrashPointsFromEnvironment& operator=(const CrashPointsFromEnvironment&) = delete;

private:
    std::optional<CrashPointKiller> killer_;
};

}  // namespace tl::test
