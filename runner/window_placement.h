#pragma once

#include <QRect>
#include <QString>

namespace tl {

// Where the main window opens, in logical pixels.
struct WindowPlacement {
    int x = 10;
    int y = 10;
    int width = 1280;
    int height = 840;

    // The placement for a work area given in physical pixels on a screen of `scale` physical pixels per
    // logical pixel: at most 1280 x 840 and at least 820 x 560, 80 pixels smaller than the work area
    // where that fits between the two, centred in it and never left of or above the origin.
    static WindowPlacement forWorkArea(const QRect& workArea, double scale);
    // The placement on the primary screen's work area; a 1440 x 900 area at (0, 0) when there is no screen.
    static WindowPlacement onPrimaryScreen();

    QString toString() const;
    bool operator==(const WindowPlacement&) const = default;
};

}  // namespace tl
