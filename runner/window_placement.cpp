/*
 * Turns a screen's work area into the main window's opening size and position in logical pixels.
 * The screen lookup hands its result to the plain calculation, so the same limits apply either
 * way.
 */
#include "runner/window_placement.h"

#include <QGuiApplication>
#include <QScreen>

#include <algorithm>
#include <cmath>

namespace tl {

WindowPlacement WindowPlacement::forWorkArea(const QRect& workArea, double scale) {
    // Each division by the scale is truncated toward zero, the halving is an integer division.
    const auto logical = [scale](int physical) { return static_cast<int>(physical / scale); };
    const int areaWidth = logical(workArea.width());
    const int areaHeight = logical(workArea.height());
    WindowPlacement placement;
    // A 1920 x 1080 area at (0, 0) with scale 1.5 is 1280 x 720 logical, which gives 1200 x 640 at
    // (40, 40).
    placement.width = std::max(std::min(areaWidth - 80, 1280), 820);
    placement.height = std::max(std::min(areaHeight - 80, 840), 560);
    // In an area 800 wide the minimum width of 820 makes the offset -10, which is raised to 0.
    placement.x = std::max(0, logical(workArea.left()) + (areaWidth - placement.width) / 2);
    placement.y = std::max(0, logical(workArea.top()) + (areaHeight - placement.height) / 2);
    return placement;
}

WindowPlacement WindowPlacement::onPrimaryScreen() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return forWorkArea(QRect(0, 0, 1440, 900), 1.0);
    const double scale = screen->devicePixelRatio();
    const QRect area = screen->availableGeometry();
    // Qt gives the geometry in logical pixels, while `forWorkArea` expects physical ones and
    // divides by the scale itself.
    const auto physical = [scale](int logical) { return static_cast<int>(std::lround(logical * scale)); };
    return forWorkArea(QRect(physical(area.x()), physical(area.y()), physical(area.width()), physical(area.height())),
                       scale);
}

QString WindowPlacement::toString() const {
    return QStringLiteral("WindowPlacement(x: %1, y: %2, width: %3, height: %4)").arg(x).arg(y).arg(width).arg(height);
}

}  // namespace tl
