/*
 * Checks the window's size and offsets computed for given work areas and scales, and that the
 * primary screen's own work area goes through the same computation.
 */
#include "runner/window_placement.h"

#include <QGuiApplication>
#include <QScreen>

#include <gmock/gmock.h>

namespace tl {

// GoogleTest finds this through the argument's namespace, so it has to stay outside the unnamed
// one.
void PrintTo(const WindowPlacement& placement, std::ostream* out) { *out << placement.toString().toStdString(); }

namespace {

TEST(WindowPlacementTest, fitsAndCentresTheWindowInTheWorkArea) {
    const struct {
        const char* name;
        QRect workArea;  // physical pixels
        double scale;
        // At 150 %, 2560 / 1.5 is 1706.67, which leaves 426.67 beside a width of 1280; half of
        // that is cut to 213.
        WindowPlacement expected;
    } cases[] = {
        {"full HD", QRect(0, 0, 1920, 1040), 1.0, {320, 100, 1280, 840}},
        {"small screen", QRect(0, 0, 1024, 600), 1.0, {40, 20, 944, 560}},
        {"smaller than the minimum: offsets clamped to 0", QRect(0, 0, 800, 500), 1.0, {0, 0, 820, 560}},
        {"150 %", QRect(0, 0, 2560, 1400), 1.5, {213, 46, 1280, 840}},
        {"task bar on the left", QRect(60, 0, 1860, 1040), 1.0, {350, 100, 1280, 840}},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        EXPECT_EQ(WindowPlacement::forWorkArea(entry.workArea, entry.scale), entry.expected);
    }
}

TEST(WindowPlacementTest, usesThePrimaryScreensWorkArea) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    const QRect area = screen->availableGeometry();
    // At ratio 1 the screen's logical geometry equals the physical pixels that forWorkArea takes.
    ASSERT_EQ(screen->devicePixelRatio(), 1.0);
    EXPECT_EQ(WindowPlacement::onPrimaryScreen(), WindowPlacement::forWorkArea(area, 1.0));
}

}  // namespace
}  // namespace tl
